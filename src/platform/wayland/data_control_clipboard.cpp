#include "data_control_clipboard.h"

#include "background_thread.h"
#include "wayland_session.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "x11/x11_clipboard_holder.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

namespace talvoro::wayland {
namespace {

// The names a text goes by: the one of the MIME standard first, then those of X clients (under
// XWayland) and of older toolkits.
const char* const TEXT_TYPES[] = {CLIPBOARD_TEXT_FORMAT, "text/plain", "UTF8_STRING", "TEXT", "STRING"};
// Clipboard histories leave out a text marked so (the convention that Klipper started).
const char* const SECRET_HINT = "x-kde-passwordManagerHint";
// The owner has this long to hand over everything it offers.
constexpr int READ_MS = 1000;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Transfer {
    std::string type;
    Fd from;
};

// Writes `data` into `fd` and closes it, on a thread of its own: a reader that is slow (or is
// this process, reading back) must not hold up the session's thread.
void send_data(std::shared_ptr<const std::string> data, int fd)
{
    start_background_thread([data = std::move(data), fd] {
        // A reader that left early is a failed write here, not the end of the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::size_t done = 0;
        while (done < data->size()) {
            const ssize_t n = ::write(fd, data->data() + done, data->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
}

class DataControlClipboard : public ClipboardText {
public:
    explicit DataControlClipboard(std::shared_ptr<Session> session) : _session(std::move(session)) {}

    ~DataControlClipboard() override
    {
        try {
            _session->run([this] {
                for (auto& [source, data] : _sources)
                    zwlr_data_control_source_v1_destroy(source);
                _sources.clear();
                _drop_offers();
                if (_device)
                    zwlr_data_control_device_v1_destroy(_device);
                wl_display_flush(_session->display());
            });
        } catch (const std::exception&) {
        }
    }

    std::string read() override
    {
        std::vector<Transfer> transfers = _receive([](const std::vector<std::string>& types) {
            for (const char* wanted : TEXT_TYPES)
                if (std::find(types.begin(), types.end(), wanted) != types.end())
                    return std::vector<std::string>{wanted};
            return std::vector<std::string>{};
        });
        if (transfers.empty())
            return {};
        std::optional<ClipboardContents> got = _read(std::move(transfers), std::string::npos);
        return got && !got->empty() ? (*got)[0].data : std::string();
    }

    std::optional<ClipboardContents> read_all(std::size_t limit_bytes) override
    {
        return _read(_receive([](const std::vector<std::string>& types) { return types; }), limit_bytes);
    }

    void write(const std::string& utf8) override
    {
        ClipboardContents contents;
        for (const char* type : TEXT_TYPES)
            contents.push_back({type, type, 8, utf8});
        contents.push_back({SECRET_HINT, SECRET_HINT, 8, "secret"});
        write_all(contents);
    }

    void write_all(const ClipboardContents& contents) override
    {
        if (contents.empty()) {
            write({});
            return;
        }
        _session->run([this, &contents] {
            zwlr_data_control_device_v1* device = _ensure_device();
            zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(_session->data_control());
            static const zwlr_data_control_source_v1_listener listener = {&DataControlClipboard::_on_send,
                                                                          &DataControlClipboard::_on_cancelled};
            zwlr_data_control_source_v1_add_listener(source, &listener, this);
            std::map<std::string, std::shared_ptr<const std::string>>& data = _sources[source];
            for (const ClipboardFormat& f : contents) {
                if (data.emplace(f.name, std::make_shared<const std::string>(f.data)).second)
                    zwlr_data_control_source_v1_offer(source, f.name.c_str());
            }
            zwlr_data_control_device_v1_set_selection(device, source);
            _count_held();
            // Once this returns the compositor has made it the selection, and a read sees it.
            _session->roundtrip();
        });
    }

    // What we hold would end with us: a holder process of the program's serves it instead, as
    // on X11 where no clipboard keeper takes it.
    void keep_after_exit() override
    {
        try {
            const std::optional<ClipboardContents> held = _session->run([this]() -> std::optional<ClipboardContents> {
                _session->roundtrip();  // a source that another client's copy replaced is cancelled by now
                if (_sources.size() != 1)
                    return std::nullopt;
                ClipboardContents contents;
                for (const auto& [type, data] : _sources.begin()->second)
                    contents.push_back({type, type, 8, *data});
                return contents;
            });
            if (held)
                x11::start_clipboard_holder(*held, x11::HeldClipboard::Wayland);
        } catch (const std::exception&) {
            // The compositor is gone: so is the clipboard.
        }
    }

    // Until another client has replaced what we set; true then, false when the connection broke.
    bool wait_until_replaced()
    {
        std::unique_lock lock(_replaced_lock);
        for (;;) {
            if (_replaced.wait_for(lock, std::chrono::seconds(5), [this] { return _held == 0; }))
                return true;
            lock.unlock();
            try {
                _session->run([this] { _session->roundtrip(); });
            } catch (const std::exception&) {
                return false;
            }
            lock.lock();
        }
    }

private:
    using Pick = std::vector<std::string> (*)(const std::vector<std::string>&);

    // On the session's thread: the data device, made at first use.
    zwlr_data_control_device_v1* _ensure_device()
    {
        if (!_device) {
            if (!_session->seat())
                throw std::runtime_error("the Wayland compositor offers no seat");
            _device = zwlr_data_control_manager_v1_get_data_device(_session->data_control(), _session->seat());
            static const zwlr_data_control_device_v1_listener listener = {
                &DataControlClipboard::_on_data_offer, &DataControlClipboard::_on_selection,
                &DataControlClipboard::_on_finished, &DataControlClipboard::_on_primary_selection};
            zwlr_data_control_device_v1_add_listener(_device, &listener, this);
        }
        return _device;
    }

    // Asks the selection's owner for the types `pick` chooses of those it offers; the data is
    // read off the session's thread, which meanwhile serves our own selection if it is ours.
    std::vector<Transfer> _receive(Pick pick)
    {
        return _session->run([this, pick] {
            _ensure_device();
            _session->roundtrip();  // the current selection's offer and its types
            std::vector<Transfer> transfers;
            if (!_selection)
                return transfers;
            for (const std::string& type : pick(_offers[_selection])) {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0)
                    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
                zwlr_data_control_offer_v1_receive(_selection, type.c_str(), ends[1]);
                ::close(ends[1]);
                transfers.push_back({type, Fd(ends[0])});
            }
            _session->flush();
            return transfers;
        });
    }

    // Reads every transfer to its end; none when together they pass `limit_bytes`.
    static std::optional<ClipboardContents> _read(std::vector<Transfer> transfers, std::size_t limit_bytes)
    {
        ClipboardContents contents;
        std::size_t total = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(READ_MS);
        for (Transfer& t : transfers) {
            std::string data;
            char buffer[65536];
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd p{t.from.fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0)
                    throw std::runtime_error("the clipboard's owner did not hand over '" + t.type + "' in time");
                const ssize_t n = ::read(t.from.fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw std::runtime_error(std::string("reading the clipboard: ") + std::strerror(errno));
                if (n == 0)
                    break;
                total += static_cast<std::size_t>(n);
                if (total > limit_bytes)
                    return std::nullopt;
                data.append(buffer, static_cast<std::size_t>(n));
            }
            contents.push_back({t.type, t.type, 8, std::move(data)});
        }
        return contents;
    }

    void _drop_offers()
    {
        for (auto& [offer, types] : _offers)
            zwlr_data_control_offer_v1_destroy(offer);
        _offers.clear();
        _selection = nullptr;
    }

    static void _on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
    {
        auto* self = static_cast<DataControlClipboard*>(data);
        self->_offers[offer];
        static const zwlr_data_control_offer_v1_listener listener = {&DataControlClipboard::_on_offer};
        zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
    }
    static void _on_offer(void* data, zwlr_data_control_offer_v1* offer, const char* type)
    {
        static_cast<DataControlClipboard*>(data)->_offers[offer].emplace_back(type);
    }
    static void _on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
    {
        auto* self = static_cast<DataControlClipboard*>(data);
        // The offers before this one are over (a primary selection's among them: not used).
        for (auto it = self->_offers.begin(); it != self->_offers.end();) {
            if (it->first == offer) {
                ++it;
                continue;
            }
            zwlr_data_control_offer_v1_destroy(it->first);
            it = self->_offers.erase(it);
        }
        self->_selection = offer;
    }
    static void _on_primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
    {
        auto* self = static_cast<DataControlClipboard*>(data);
        if (offer && offer != self->_selection && self->_offers.count(offer)) {
            zwlr_data_control_offer_v1_destroy(offer);
            self->_offers.erase(offer);
        }
    }
    static void _on_finished(void* data, zwlr_data_control_device_v1* device)
    {
        auto* self = static_cast<DataControlClipboard*>(data);
        self->_drop_offers();
        zwlr_data_control_device_v1_destroy(device);
        self->_device = nullptr;  // made again at the next use
    }
    static void _on_send(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd)
    {
        auto* self = static_cast<DataControlClipboard*>(data);
        const auto found = self->_sources.find(source);
        if (found == self->_sources.end() || !found->second.count(type)) {
            ::close(fd);
            return;
        }
        send_data(found->second.at(type), fd);
    }
    static void _on_cancelled(void* data, zwlr_data_control_source_v1* source)
    {
        auto* self = static_cast<DataControlClipboard*>(data);
        self->_sources.erase(source);
        zwlr_data_control_source_v1_destroy(source);
        self->_count_held();
    }

    void _count_held()
    {
        {
            std::lock_guard lock(_replaced_lock);
            _held = _sources.size();
        }
        _replaced.notify_all();
    }

    std::shared_ptr<Session> _session;
    // Only on the session's thread:
    zwlr_data_control_device_v1* _device = nullptr;
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> _offers;  // with their types
    zwlr_data_control_offer_v1* _selection = nullptr;
    std::map<zwlr_data_control_source_v1*, std::map<std::string, std::shared_ptr<const std::string>>> _sources;
    // How many of them are still the selection's or on their way out, for the holder's wait.
    std::mutex _replaced_lock;
    std::condition_variable _replaced;
    std::size_t _held = 0;
};

}  // namespace

std::shared_ptr<ClipboardText> make_data_control_clipboard(std::shared_ptr<Session> session)
{
    if (!session->run([&] { return session->data_control() != nullptr; }))
        return nullptr;
    return std::make_shared<DataControlClipboard>(std::move(session));
}

int hold_data_control_clipboard(const ClipboardContents& contents)
{
    try {
        auto session = std::make_shared<Session>();
        if (!session->run([&] { return session->data_control() != nullptr; }))
            return 1;
        DataControlClipboard clipboard(session);
        clipboard.write_all(contents);
        x11::tell_holder_ready();
        return clipboard.wait_until_replaced() ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace talvoro::wayland
