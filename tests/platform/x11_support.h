#pragma once
// Helpers for the tests that run on a real X server (under tests/support/desktop.sh): a small
// focused window of our own that records the keys and text it receives, and child processes
// (xdotool, xclip) started and stopped by their own ids.
// No X headers here: their macros (None, Status, ...) clash with GoogleTest's names.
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

// A mapped, focused 300x100 window on its own connection and thread. Typed characters are
// appended to text(); Ctrl+V asks the clipboard owner for UTF8_STRING and appends the answer.
class TargetWindow {
public:
    TargetWindow();
    ~TargetWindow();

    std::string text();
    std::vector<KeyEventRecord> events();
    // Waits (bounded) until text() has at least `size` bytes; returns text().
    std::string wait_text_size(std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits (bounded) until `n` key events were recorded.
    std::vector<KeyEventRecord> wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

// Key symbols and modifier bits the tests compare with (values of the X protocol).
inline constexpr unsigned long KEYSYM_CONTROL_L = 0xffe3;
inline constexpr unsigned CONTROL_MASK = 1u << 2;

// The keyboard mapping (symbols of every keycode), to check that typing leaves it as it was.
std::vector<unsigned long> keyboard_mapping();

}  // namespace talvoro::test
