#pragma once
// Helpers for the tests that run on a real X server (under tests/support/desktop.sh): a small
// focused window of our own that records the keys and text it receives, and child processes
// (xdotool, xclip) started and stopped by their own ids.
// No X headers here: their macros (None, Status, ...) clash with GoogleTest's names.
#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <memory>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace talvoro::test {

// True when a display is set; tests skip otherwise.
bool have_display();

// Keeps one connection to the display open for the rest of the process. Xvfb resets itself,
// key state included, whenever its last client disconnects, which would undo an xdotool keydown
// as soon as xdotool exits.
void hold_display_open();

// Runs a command line through the shell and returns its standard output; throws on failure.
std::string run(const std::string& command);

// A child process with its standard input fed from `input` (then closed); stopped by its pid.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& input = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
};

// Puts `text` on the clipboard with xclip (which then serves it); returns once it does.
std::unique_ptr<Child> xclip_copy(const std::string& text);
// The clipboard's text as xclip reads it.
std::string xclip_paste();

struct KeyEventRecord {
    bool press;
    unsigned long keysym;
    unsigned state;
};

// How a target window presents itself: its WM_CLASS (none when both parts are empty), and
// whether the focus goes to a child window inside it, as many toolkits do, rather than to the
// top-level window that carries the class.
struct TargetOptions {
    std::string wm_instance;
    std::string wm_class;
    bool focus_child = false;
};

// A mapped, focused 300x100 window at (10, 10) on its own connection and thread. Typed
// characters are appended to text(); Ctrl+V (with or without Shift) asks the clipboard owner for
// UTF8_STRING and appends the answer.
class TargetWindow {
public:
    explicit TargetWindow(const TargetOptions& options = {});
    ~TargetWindow();

    std::string text();
    std::vector<KeyEventRecord> events();
    // The id of the top-level window.
    unsigned long top_window() const;
    // Waits (bounded) until text() has at least `size` bytes; returns text().
    std::string wait_text_size(std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Waits (bounded) until `n` key events were recorded.
    std::vector<KeyEventRecord> wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60));

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

// A desktop's clipboard keeper on its own connection and thread: it owns CLIPBOARD_MANAGER and,
// when a program asks it to save the clipboard (SAVE_TARGETS), fetches the text as UTF8_STRING,
// takes the clipboard over with it and answers.
class ClipboardKeeper {
public:
    ClipboardKeeper();
    ~ClipboardKeeper();
    // How many saves were asked for and done.
    int saves();

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

// A program that owns the clipboard with `text` and is slow to give it, on its own connection
// and thread: it lists its formats at once but answers each request for the text only after
// `delay`.
class SlowClipboardOwner {
public:
    SlowClipboardOwner(std::string text, std::chrono::milliseconds delay);
    ~SlowClipboardOwner();
    // Whether it still owns the clipboard.
    bool owns();
    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

// A test on the X11 backend of a real display; skips without one.
class X11PlatformTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_display())
            GTEST_SKIP() << "no X display (run under tests/support/desktop.sh)";
        hold_display_open();
        platform = make_platform();
        ASSERT_STREQ(platform->name(), "x11");
    }
    std::unique_ptr<Platform> platform;
};

// Key symbols and modifier bits the tests compare with (values of the X protocol).
inline constexpr unsigned long KEYSYM_CONTROL_L = 0xffe3;
inline constexpr unsigned SHIFT_MASK = 1u << 0;
inline constexpr unsigned CONTROL_MASK = 1u << 2;
inline constexpr unsigned long KEYSYM_V = 0x56;

// Lets the keyboard focus follow the pointer (PointerRoot), as some window managers do, and
// puts the pointer at (x, y) on the screen.
void focus_follows_pointer(int x, int y);

// Stands in for a window manager that keeps the focus on a frame of its own (a mapped window
// without WM_CLASS) and names the client it stands for in _NET_ACTIVE_WINDOW (none: 0). Both are
// undone when it goes.
class FrameFocus {
public:
    explicit FrameFocus(unsigned long active_client);
    ~FrameFocus();
    FrameFocus(const FrameFocus&) = delete;
    FrameFocus& operator=(const FrameFocus&) = delete;

private:
    void* _display = nullptr;
    unsigned long _frame = 0;
};

// The keyboard mapping (symbols of every keycode), to check that typing leaves it as it was.
// Whether Caps Lock is locked on the server's core keyboard.
bool caps_lock_on();
std::vector<unsigned long> keyboard_mapping();

}  // namespace talvoro::test
