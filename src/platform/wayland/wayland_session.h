#pragma once
// The program's own connection to the Wayland compositor, not the toolkit's: its events are read
// and dispatched on a thread of its own, and every use of its objects happens there (run() hands
// the work over and waits for it), so the clipboard and the keyboard are usable from any thread.
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace talvoro::wayland {

// The compositor's protocols that the backend may leave unused, as the user (or a test) asks
// with TALVORO_WAYLAND_SKIP ("data-control", "virtual-keyboard", comma-separated).
struct Skipped {
    bool data_control = false;
    bool virtual_keyboard = false;
    static Skipped from_environment();
};

class Session {
public:
    // Connects to the compositor that WAYLAND_DISPLAY names and finds its globals. Throws
    // std::runtime_error when none answers.
    explicit Session(Skipped skipped = Skipped::from_environment());
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs `work` on the session's thread and returns its result (or throws what it threw);
    // throws std::runtime_error once the connection is lost.
    template <typename Work>
    auto run(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        std::future<Result> done = task->get_future();
        _post([task] { (*task)(); });
        return done.get();
    }

    // What the compositor offers, as found at the start (each of them null when not offered
    // or skipped). Only for use on the session's thread.
    wl_display* display() const { return _display.get(); }
    wl_seat* seat() const { return _seat; }
    zwlr_data_control_manager_v1* data_control() const { return _data_control; }
    zwp_virtual_keyboard_manager_v1* virtual_keyboard() const { return _virtual_keyboard; }
    // The seat's keymap as the compositor last sent it (XKB text form), or empty before any
    // and where the seat has no keyboard. Only on the session's thread.
    const std::string& seat_keymap() const { return _seat_keymap; }
    // Sends what is queued, waiting while the socket is full. Only on the session's thread;
    // throws std::runtime_error on a broken connection.
    void flush();
    // Sends what is queued and waits until the compositor has handled it and its answers are
    // dispatched. Only on the session's thread; throws std::runtime_error on a broken connection.
    void roundtrip();

private:
    struct DisplayDeleter {
        void operator()(wl_display* d) const;
    };
    void _post(std::function<void()> task);
    void _loop();
    void _run_tasks();

    static void _on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void _on_global_remove(void*, wl_registry*, uint32_t) {}
    static void _on_capabilities(void* data, wl_seat* seat, uint32_t caps);
    static void _on_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size);

    Skipped _skipped;
    std::unique_ptr<wl_display, DisplayDeleter> _display;
    wl_registry* _registry = nullptr;
    wl_seat* _seat = nullptr;
    wl_keyboard* _keyboard = nullptr;
    zwlr_data_control_manager_v1* _data_control = nullptr;
    zwp_virtual_keyboard_manager_v1* _virtual_keyboard = nullptr;
    std::string _seat_keymap;

    int _wake = -1;  // an eventfd that tells the thread of new tasks or of the end
    std::mutex _lock;
    std::deque<std::function<void()>> _tasks;
    bool _stopping = false;
    std::atomic<bool> _broken{false};
    std::thread _thread;
};

}  // namespace talvoro::wayland
