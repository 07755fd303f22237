#include "wayland_session.h"

#include "thread_name.h"
#include "typing_keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace talvoro::wayland {
namespace {

constexpr uint32_t SEAT_VERSION = 5;
constexpr uint32_t DATA_CONTROL_VERSION = 1;

bool names(const std::string& list, const char* item)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        if (list.compare(start, end - start, item) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The keymap's text from the descriptor the compositor sent; empty when it cannot be read.
std::string read_keymap(int fd, uint32_t size)
{
    if (size == 0)
        return {};
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return {};
    std::string text(static_cast<const char*>(map), ::strnlen(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return text;
}

}  // namespace

Skipped Skipped::from_environment()
{
    const char* value = std::getenv("TALVORO_WAYLAND_SKIP");
    const std::string list = value ? value : "";
    return {names(list, "data-control"), names(list, "virtual-keyboard")};
}

void Session::DisplayDeleter::operator()(wl_display* d) const { wl_display_disconnect(d); }

Session::Session(Skipped skipped) : _skipped(skipped), _display(wl_display_connect(nullptr))
{
    if (!_display)
        throw std::runtime_error("no Wayland compositor answers");
    _registry = wl_display_get_registry(_display.get());
    static const wl_registry_listener registry_listener = {&Session::_on_global, &Session::_on_global_remove};
    wl_registry_add_listener(_registry, &registry_listener, this);
    // The globals, then what binding them sent (the seat's capabilities, then its keymap).
    for (int i = 0; i < 3; ++i) {
        if (wl_display_roundtrip(_display.get()) < 0)
            throw std::runtime_error("the Wayland compositor broke the connection at the start");
    }
    _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wake < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    _thread = std::thread([this] { _loop(); });
}

Session::~Session()
{
    {
        std::lock_guard lock(_lock);
        _stopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(_wake, &one, sizeof one);
    if (_thread.joinable())
        _thread.join();
    if (_keyboard)
        wl_keyboard_destroy(_keyboard);
    if (_data_control)
        zwlr_data_control_manager_v1_destroy(_data_control);
    if (_virtual_keyboard)
        zwp_virtual_keyboard_manager_v1_destroy(_virtual_keyboard);
    if (_seat)
        wl_seat_destroy(_seat);
    if (_registry)
        wl_registry_destroy(_registry);
    ::close(_wake);
}

void Session::_on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* self = static_cast<Session*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->_seat) {
        // The first seat: where the user's keyboard and clipboard are.
        self->_seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, SEAT_VERSION)));
        static const wl_seat_listener seat_listener = {&Session::_on_capabilities, [](void*, wl_seat*, const char*) {}};
        wl_seat_add_listener(self->_seat, &seat_listener, self);
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->_skipped.data_control) {
        self->_data_control = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, DATA_CONTROL_VERSION));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
               !self->_skipped.virtual_keyboard) {
        self->_virtual_keyboard = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void Session::_on_capabilities(void* data, wl_seat* seat, uint32_t caps)
{
    auto* self = static_cast<Session*>(data);
    const bool has_keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (has_keyboard && !self->_keyboard) {
        // Only for its keymap: a keyboard of a client without a surface never gets key events.
        self->_keyboard = wl_seat_get_keyboard(seat);
        static const wl_keyboard_listener keyboard_listener = {
            &Session::_on_keymap,
            [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
            [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
            [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},
            [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
            [](void*, wl_keyboard*, int32_t, int32_t) {},
        };
        wl_keyboard_add_listener(self->_keyboard, &keyboard_listener, self);
    } else if (!has_keyboard && self->_keyboard) {
        // Release is a request from version 3 on; before it the object is only forgotten.
        if (wl_keyboard_get_version(self->_keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(self->_keyboard);
        else
            wl_keyboard_destroy(self->_keyboard);
        self->_keyboard = nullptr;
    }
}

void Session::_on_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
{
    auto* self = static_cast<Session*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        std::string text = read_keymap(fd, size);
        // Our own typing keyboard's keymap, when it was the last one used, is not the user's.
        if (!text.empty() && text.find(OWN_KEYMAP_MARK) == std::string::npos)
            self->_seat_keymap = std::move(text);
    }
    ::close(fd);
}

void Session::flush()
{
    // A long text is more than the socket holds at once: what does not fit waits for room.
    while (wl_display_flush(_display.get()) < 0) {
        if (errno != EAGAIN) {
            _broken = true;
            throw std::runtime_error("the connection to the Wayland compositor is broken");
        }
        pollfd p{wl_display_get_fd(_display.get()), POLLOUT, 0};
        if (::poll(&p, 1, 5000) == 0)
            throw std::runtime_error("the Wayland compositor takes no more requests");
    }
}

void Session::roundtrip()
{
    if (wl_display_roundtrip(_display.get()) < 0) {
        _broken = true;
        throw std::runtime_error("the connection to the Wayland compositor is broken");
    }
}

void Session::_post(std::function<void()> task)
{
    {
        std::lock_guard lock(_lock);
        if (_broken || _stopping)
            throw std::runtime_error("the connection to the Wayland compositor is broken");
        _tasks.push_back(std::move(task));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(_wake, &one, sizeof one);
}

void Session::_run_tasks()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(_lock);
            if (_tasks.empty())
                return;
            task = std::move(_tasks.front());
            _tasks.pop_front();
        }
        task();  // a packaged task: what it throws goes to its caller
    }
}

void Session::_loop()
{
    set_thread_name("wayland");
    wl_display* d = _display.get();
    for (;;) {
        {
            std::lock_guard lock(_lock);
            if (_stopping)
                break;
        }
        _run_tasks();
        while (wl_display_prepare_read(d) != 0)
            wl_display_dispatch_pending(d);
        wl_display_flush(d);
        pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {_wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(d);
            break;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(d) < 0)
                _broken = true;
        } else {
            wl_display_cancel_read(d);
        }
        if (wl_display_dispatch_pending(d) < 0 || (fds[0].revents & (POLLERR | POLLHUP)))
            _broken = true;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(_wake, &count, sizeof count);
        }
        if (_broken)
            break;
    }
    // Work handed over after the end is refused by _post; work already queued still runs (its
    // requests fail on the broken connection and say so).
    {
        std::lock_guard lock(_lock);
        _broken = true;
    }
    _run_tasks();
}

}  // namespace talvoro::wayland
