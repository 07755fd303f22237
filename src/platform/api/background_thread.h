#pragma once
#include <functional>

namespace talvoro {

// Runs `work` on a thread of its own that nobody waits for (a cue, a clipboard restore, a
// transcription), as a detached std::thread would; throws std::system_error when no thread can
// be had. Where detaching is unsafe the thread is joined once it has finished instead.
void start_background_thread(std::function<void()> work);

}  // namespace talvoro
