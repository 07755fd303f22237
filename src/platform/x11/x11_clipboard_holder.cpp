// The clipboard holder: a process of its own, so it survives the program's end, started through
// fork and exec of the program's own file (nothing of the program's threads or connections
// comes along), fed what to serve through a pipe, and gone once someone else owns the clipboard.
#include "x11_clipboard_holder.h"

#include "clipboard_holder.h"
#include "x11_display.h"
#include "x11_selection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>

namespace talvoro::x11 {
namespace {

// How long the program waits, while ending, for the holder to own the clipboard.
constexpr int HOLDER_READY_TIMEOUT_MS = 3000;
constexpr char READY = 'R';

void put_field(std::string& out, std::string_view field)
{
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

std::optional<std::string_view> take_field(std::string_view& in)
{
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(in.data(), in.data() + colon, size);
    if (error != std::errc() || end != in.data() + colon || size > in.size() - colon - 1)
        return std::nullopt;
    const std::string_view field = in.substr(colon + 1, size);
    in.remove_prefix(colon + 1 + size);
    return field;
}

bool write_all(int fd, const std::string& bytes)
{
    // The holder may have died already: a write to its pipe must fail, not end us with SIGPIPE.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!ok) {
        const timespec none{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &none);  // the pending SIGPIPE of the failed write
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

std::string read_all(int fd)
{
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The holder after the handover: answers requests until another program owns the clipboard.
// A server that goes away ends the process through Xlib's fatal-error handler.
int serve_until_taken(Display* d, Window window, Atom clipboard, const ClipboardContents& contents)
{
    const std::size_t max_bytes = max_property_bytes(d);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard)
            return 0;
        if (ev.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        const Atom answer =
            req.selection == clipboard && req.owner == window ? put_from_contents(d, req, contents, max_bytes) : None;
        send_selection_answer(d, req, answer);
    }
}

}  // namespace

std::string pack_contents(const ClipboardContents& contents)
{
    std::string out;
    for (const ClipboardFormat& f : contents) {
        put_field(out, f.name);
        put_field(out, f.type);
        put_field(out, std::to_string(f.unit));
        put_field(out, f.data);
    }
    return out;
}

std::optional<ClipboardContents> unpack_contents(std::string_view bytes)
{
    ClipboardContents out;
    while (!bytes.empty()) {
        const auto name = take_field(bytes);
        const auto type = name ? take_field(bytes) : std::nullopt;
        const auto unit = type ? take_field(bytes) : std::nullopt;
        const auto data = unit ? take_field(bytes) : std::nullopt;
        if (!data || (*unit != "8" && *unit != "16" && *unit != "32"))
            return std::nullopt;
        out.push_back({std::string(*name), std::string(*type), *unit == "8" ? 8 : *unit == "16" ? 16 : 32,
                       std::string(*data)});
    }
    return out;
}

bool start_clipboard_holder(const ClipboardContents& contents, HeldClipboard clipboard)
{
    std::string packed;
    put_field(packed, clipboard == HeldClipboard::X11 ? "x11" : "wayland");
    packed += pack_contents(contents);
    int to_holder[2], from_holder[2];
    if (pipe2(to_holder, O_CLOEXEC) != 0)
        return false;
    if (pipe2(from_holder, O_CLOEXEC) != 0) {
        close(to_holder[0]);
        close(to_holder[1]);
        return false;
    }
    // Made before the fork: between fork and exec a threaded process may only make system calls.
    char exe[] = "/proc/self/exe";
    std::string flag = CLIPBOARD_HOLDER_FLAG;
    char* argv[] = {exe, flag.data(), nullptr};
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no terminal's hang-up or Ctrl+C reaches it
        dup2(to_holder[0], 0);
        dup2(from_holder[1], 1);
        if (null_out >= 0)
            dup2(null_out, 2);
        execv(exe, argv);
        _exit(127);
    }
    close(to_holder[0]);
    close(from_holder[1]);
    if (null_out >= 0)
        close(null_out);
    bool ready = false;
    if (pid > 0) {
        const bool sent = write_all(to_holder[1], packed);
        close(to_holder[1]);
        pollfd fd{from_holder[0], POLLIN, 0};
        char answer = 0;
        ready = sent && poll(&fd, 1, HOLDER_READY_TIMEOUT_MS) == 1 && ::read(from_holder[0], &answer, 1) == 1 &&
                answer == READY;
        if (!ready)
            waitpid(pid, nullptr, WNOHANG);  // reaped now if it has ended; else by init once we end
    } else {
        close(to_holder[1]);
    }
    close(from_holder[0]);
    return ready;
}

std::optional<std::pair<HeldClipboard, ClipboardContents>> read_held_contents()
{
    const std::string bytes = read_all(0);
    std::string_view rest = bytes;
    const std::optional<std::string_view> kind = take_field(rest);
    if (!kind || (*kind != "x11" && *kind != "wayland"))
        return std::nullopt;
    std::optional<ClipboardContents> contents = unpack_contents(rest);
    if (!contents)
        return std::nullopt;
    return std::make_pair(*kind == "x11" ? HeldClipboard::X11 : HeldClipboard::Wayland, std::move(*contents));
}

void tell_holder_ready()
{
    // Served whether or not the program is still there to hear it: the clipboard is ours now.
    const char ready = READY;
    [[maybe_unused]] const ssize_t told = ::write(1, &ready, 1);
    close(1);
}

int hold_x11_clipboard(const ClipboardContents& contents)
{
    try {
        x11::DisplayPtr display = x11::open_display("clipboard holder");
        Display* d = display.get();
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        XSetSelectionOwner(d, clipboard, window, CurrentTime);
        if (XGetSelectionOwner(d, clipboard) != window)
            return 1;
        tell_holder_ready();
        return serve_until_taken(d, window, clipboard, contents);
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace talvoro::x11
