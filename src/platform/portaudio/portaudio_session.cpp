#include "portaudio_session.h"

#include <portaudio.h>

#include <cassert>
#include <stdexcept>

namespace talvoro::portaudio {
namespace {

std::mutex g_lock;
bool g_up = false;
int g_open_streams = 0;

}  // namespace

Lock lock()
{
    return Lock(g_lock);
}

void bring_up(const Lock& held)
{
    assert(held.owns_lock() && held.mutex() == &g_lock);
    (void)held;
    if (g_up)
        return;
    const PaError err = Pa_Initialize();
    if (err != paNoError)
        throw std::runtime_error("cannot start the audio system: " + error_text(err));
    g_up = true;
}

void rescan(const Lock& held)
{
    if (g_up && g_open_streams == 0) {
        Pa_Terminate();
        g_up = false;
    }
    bring_up(held);
}

void stream_opened(const Lock& held)
{
    assert(held.owns_lock() && held.mutex() == &g_lock);
    (void)held;
    ++g_open_streams;
}

void stream_closed(const Lock& held)
{
    assert(held.owns_lock() && held.mutex() == &g_lock);
    (void)held;
    --g_open_streams;
}

std::string error_text(int pa_error)
{
    std::string text = Pa_GetErrorText(pa_error);
    if (pa_error == paUnanticipatedHostError) {
        const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
        if (info && info->errorText && *info->errorText)
            text += std::string(": ") + info->errorText;
    }
    return text;
}

}  // namespace talvoro::portaudio
