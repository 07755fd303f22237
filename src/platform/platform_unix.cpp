// The backend choice outside Windows: the session's (Wayland or X11), the other when it cannot be
// reached, else the null backend; and the termination signals.
#include "clipboard_holder.h"
#include "platform.h"
#include "session_choice.h"
#include "termination.h"
#include "wayland/data_control_clipboard.h"
#include "wayland/wayland_platform.h"
#include "x11/x11_clipboard_holder.h"
#include "x11/x11_platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace talvoro {
namespace {

int g_wake[2] = {-1, -1};

void on_termination_signal(int) noexcept
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    errno = saved;
}

SessionChoice session_choice()
{
    return choose_backend(process_environment);
}

}  // namespace

void watch_termination_requests(std::function<void()> on_request)
{
    if (g_wake[0] >= 0 || ::pipe(g_wake) != 0)
        return;
    // The handler only writes a byte; a thread of its own reads it and makes the call.
    std::thread([on_request = std::move(on_request)] {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(g_wake[0], &byte, 1);
            if (n == 1)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        on_request();
    }).detach();
    struct sigaction action{};
    action.sa_handler = on_termination_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

std::unique_ptr<Platform> make_platform()
{
    const SessionChoice choice = session_choice();
    std::string why_not;
    if (choice.backend == Backend::Wayland) {
        if (auto wayland = wayland::make_wayland_platform_if_reachable(choice.why, &why_not))
            return wayland;
    }
    // In a Wayland session whose compositor cannot be reached, X11 windows under XWayland are
    // what is left.
    const std::string why = choice.backend == Backend::Wayland
                                ? "X11 (XWayland): the Wayland compositor cannot be used (" + why_not + ")"
                                : choice.why;
    if (auto x11 = x11::make_x11_platform_if_reachable(why))
        return x11;
    return make_null_platform();
}

int run_clipboard_holder()
{
    const auto held = x11::read_held_contents();
    if (!held || held->second.empty())
        return 1;
    return held->first == x11::HeldClipboard::Wayland ? wayland::hold_data_control_clipboard(held->second)
                                                       : x11::hold_x11_clipboard(held->second);
}

}  // namespace talvoro
