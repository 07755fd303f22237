#pragma once
// PortAudio is shared by the microphone and the audio cues. Its set-up, shutdown and device list
// are process-wide and not safe from several threads at once, and it lists the devices only when
// it comes up: one lock for those calls, one bring-up for the process, and a fresh look at the
// devices only while no stream of either user is open.
#include <mutex>
#include <string>

namespace talvoro::portaudio {

using Lock = std::unique_lock<std::mutex>;

// Takes the lock around PortAudio's process-wide calls.
Lock lock();

// Brings PortAudio up if it is not; throws std::runtime_error with PortAudio's message when it
// cannot ("cannot start the audio system: ..."). A failed attempt is tried again next time.
void bring_up(const Lock& held);

// Brings PortAudio up anew, so that devices that appeared since are listed, when no stream is
// open; otherwise as bring_up.
void rescan(const Lock& held);

// Every stream opened is counted until it is closed, so that a rescan never pulls PortAudio
// from under it.
void stream_opened(const Lock& held);
void stream_closed(const Lock& held);

// PortAudio's text for an error, with the host API's own text where it has one.
std::string error_text(int pa_error);

}  // namespace talvoro::portaudio
