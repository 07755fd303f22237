// The listening pill on Wayland: a wl_surface of its own on a connection of its own, in the
// compositor's overlay layer, with no keyboard interactivity and an empty input region, so it
// floats above every window and never takes the focus. Qt 6.4 has no layer-shell integration,
// so the pill's pixels are copied into shared-memory buffers here. Used on the UI thread only.
#include "pill_surface.h"

#include <wayland-client.h>
// The protocol names an argument "namespace", a C++ keyword, in its generated C header.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

// The layer shell names xdg_popup for a request the pill never makes; a build that has the
// xdg-shell protocol's code has the full interface instead of this stand-in for its name.
extern "C" __attribute__((weak)) const struct wl_interface xdg_popup_interface = {"xdg_popup", 1, 0, nullptr, 0,
                                                                                   nullptr};

namespace talvoro {
namespace {

template <class T, void (*destroy)(T*)>
struct Deleter {
    void operator()(T* p) const
    {
        if (p)
            destroy(p);
    }
};
template <class T, void (*destroy)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, destroy>>;

using Display = Owned<wl_display, wl_display_disconnect>;
using Registry = Owned<wl_registry, wl_registry_destroy>;
using Compositor = Owned<wl_compositor, wl_compositor_destroy>;
using Shm = Owned<wl_shm, wl_shm_destroy>;
using LayerShell = Owned<zwlr_layer_shell_v1, zwlr_layer_shell_v1_destroy>;
using Surface = Owned<wl_surface, wl_surface_destroy>;
using LayerSurface = Owned<zwlr_layer_surface_v1, zwlr_layer_surface_v1_destroy>;
using Region = Owned<wl_region, wl_region_destroy>;
using Pool = Owned<wl_shm_pool, wl_shm_pool_destroy>;
using Buffer = Owned<wl_buffer, wl_buffer_destroy>;

// The versions used: none of the later additions is needed.
constexpr std::uint32_t COMPOSITOR_VERSION = 4;
constexpr std::uint32_t LAYER_SHELL_VERSION = 3;

// One shared-memory buffer of the pill's size; busy from its attach until the compositor
// releases it.
struct Frame {
    Buffer buffer;
    std::uint8_t* pixels = nullptr;
    bool busy = false;
};

class Mapping {
public:
    Mapping() = default;
    Mapping(void* data, std::size_t size) : _data(data), _size(size) {}
    Mapping(Mapping&& other) noexcept : _data(std::exchange(other._data, MAP_FAILED)), _size(other._size) {}
    Mapping& operator=(Mapping&& other) noexcept
    {
        std::swap(_data, other._data);
        std::swap(_size, other._size);
        return *this;
    }
    ~Mapping()
    {
        if (_data != MAP_FAILED)
            munmap(_data, _size);
    }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(_data); }
    bool valid() const { return _data != MAP_FAILED; }

private:
    void* _data = MAP_FAILED;
    std::size_t _size = 0;
};

class LayerPill : public PillSurface {
public:
    // False when the compositor lacks what the pill needs.
    bool connect()
    {
        _display.reset(wl_display_connect(nullptr));
        if (!_display)
            return false;
        _registry.reset(wl_display_get_registry(_display.get()));
        if (!_registry)
            return false;
        static const wl_registry_listener listener = {&LayerPill::_global, &LayerPill::_global_remove};
        wl_registry_add_listener(_registry.get(), &listener, this);
        if (wl_display_roundtrip(_display.get()) < 0 || !_compositor || !_shm || !_layer_shell)
            return false;
        _events = std::make_unique<QSocketNotifier>(wl_display_get_fd(_display.get()), QSocketNotifier::Read);
        QObject::connect(_events.get(), &QSocketNotifier::activated, [this] { _read_events(); });
        return true;
    }

    bool show(const std::uint8_t* pixels, int width, int height, int stride, int bottom_gap) override
    {
        if (!_display || wl_display_get_error(_display.get()) != 0)
            return false;
        wl_display_dispatch_pending(_display.get());
        if (_closed)
            _unmap();
        if (!_layer && !_map(width, height, bottom_gap))
            return false;
        Frame* frame = _free_frame(width, height);
        if (!frame)
            return true;  // both still on screen: this frame is dropped, the next comes soon
        for (int row = 0; row < height; ++row)
            std::memcpy(frame->pixels + static_cast<std::size_t>(row) * _stride, pixels + static_cast<std::size_t>(row) * stride,
                        static_cast<std::size_t>(width) * 4);
        frame->busy = true;
        wl_surface_attach(_surface.get(), frame->buffer.get(), 0, 0);
        wl_surface_damage_buffer(_surface.get(), 0, 0, width, height);
        wl_surface_commit(_surface.get());
        _has_frame = true;
        return wl_display_flush(_display.get()) >= 0 || errno == EAGAIN;
    }

    void hide() override
    {
        _unmap();
        if (_display)
            wl_display_flush(_display.get());
    }

    bool on_screen() override
    {
        if (_display)
            wl_display_roundtrip(_display.get());
        return _layer && _configured && !_closed && _has_frame;
    }

private:
    bool _map(int width, int height, int bottom_gap)
    {
        _surface.reset(wl_compositor_create_surface(_compositor.get()));
        if (!_surface)
            return false;
        // Clicks and touches go through to the window beneath.
        Region nothing(wl_compositor_create_region(_compositor.get()));
        wl_surface_set_input_region(_surface.get(), nothing.get());
        _layer.reset(zwlr_layer_shell_v1_get_layer_surface(_layer_shell.get(), _surface.get(), nullptr,
                                                            ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "talvoro-pill"));
        if (!_layer)
            return false;
        static const zwlr_layer_surface_v1_listener layer_listener = {
            [](void* self, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t, std::uint32_t) {
                zwlr_layer_surface_v1_ack_configure(layer, serial);
                static_cast<LayerPill*>(self)->_configured = true;
            },
            [](void* self, zwlr_layer_surface_v1*) { static_cast<LayerPill*>(self)->_closed = true; },
        };
        zwlr_layer_surface_v1_add_listener(_layer.get(), &layer_listener, this);
        zwlr_layer_surface_v1_set_size(_layer.get(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        zwlr_layer_surface_v1_set_anchor(_layer.get(), ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM);
        zwlr_layer_surface_v1_set_margin(_layer.get(), 0, 0, bottom_gap, 0);
        zwlr_layer_surface_v1_set_exclusive_zone(_layer.get(), -1);  // over panels, never pushing windows
        zwlr_layer_surface_v1_set_keyboard_interactivity(_layer.get(),
                                                          ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        _configured = false;
        _closed = false;
        wl_surface_commit(_surface.get());
        // The first buffer may follow only the compositor's configure.
        while (!_configured && !_closed)
            if (wl_display_roundtrip(_display.get()) < 0)
                return false;
        if (_closed) {
            _unmap();
            return false;
        }
        return true;
    }

    void _unmap()
    {
        _layer.reset();
        _surface.reset();
        _has_frame = false;
        _closed = false;
    }

    // A buffer that the compositor is not reading, made on first use for the pill's size.
    Frame* _free_frame(int width, int height)
    {
        if (width != _width || height != _height) {
            for (Frame& f : _frames)
                f = Frame{};
            _pool.reset();
            _memory = Mapping{};
            _width = width;
            _height = height;
            _stride = width * 4;
            const std::size_t frame_size = static_cast<std::size_t>(_stride) * static_cast<std::size_t>(height);
            const int fd = memfd_create("talvoro-pill", MFD_CLOEXEC);
            if (fd < 0)
                return nullptr;
            const std::size_t size = frame_size * _frames.size();
            if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
                close(fd);
                return nullptr;
            }
            _memory = Mapping(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), size);
            _pool.reset(_memory.valid() ? wl_shm_create_pool(_shm.get(), fd, static_cast<std::int32_t>(size)) : nullptr);
            close(fd);
            if (!_pool)
                return nullptr;
            static const wl_buffer_listener release = {[](void* frame, wl_buffer*) { static_cast<Frame*>(frame)->busy = false; }};
            for (std::size_t i = 0; i < _frames.size(); ++i) {
                _frames[i].pixels = _memory.bytes() + i * frame_size;
                _frames[i].buffer.reset(wl_shm_pool_create_buffer(_pool.get(), static_cast<std::int32_t>(i * frame_size), width,
                                                                  height, _stride, WL_SHM_FORMAT_ARGB8888));
                if (!_frames[i].buffer)
                    return nullptr;
                wl_buffer_add_listener(_frames[i].buffer.get(), &release, &_frames[i]);
            }
        }
        for (Frame& f : _frames)
            if (!f.busy && f.buffer)
                return &f;
        return nullptr;
    }

    void _read_events()
    {
        if (wl_display_prepare_read(_display.get()) == 0)
            wl_display_read_events(_display.get());
        wl_display_dispatch_pending(_display.get());
    }

    static void _global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
    {
        auto* self = static_cast<LayerPill*>(data);
        const std::string_view which(interface);
        const auto bind = [&](const wl_interface* type, std::uint32_t most) {
            return wl_registry_bind(registry, name, type, std::min(version, most));
        };
        if (which == wl_compositor_interface.name)
            self->_compositor.reset(static_cast<wl_compositor*>(bind(&wl_compositor_interface, COMPOSITOR_VERSION)));
        else if (which == wl_shm_interface.name)
            self->_shm.reset(static_cast<wl_shm*>(bind(&wl_shm_interface, 1)));
        else if (which == zwlr_layer_shell_v1_interface.name)
            self->_layer_shell.reset(
                static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, LAYER_SHELL_VERSION)));
    }
    static void _global_remove(void*, wl_registry*, std::uint32_t) {}

    // Declared in the order they may be destroyed: the connection last.
    Display _display;
    Registry _registry;
    Compositor _compositor;
    Shm _shm;
    LayerShell _layer_shell;
    std::unique_ptr<QSocketNotifier> _events;
    Mapping _memory;
    Pool _pool;
    std::array<Frame, 2> _frames;
    int _width = 0;
    int _height = 0;
    int _stride = 0;
    Surface _surface;
    LayerSurface _layer;
    bool _configured = false;
    bool _closed = false;
    bool _has_frame = false;  // a buffer was committed since the surface was made
};

}  // namespace

std::unique_ptr<PillSurface> make_pill_surface()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    auto pill = std::make_unique<LayerPill>();
    if (!pill->connect())
        return nullptr;
    return pill;
}

}  // namespace talvoro
