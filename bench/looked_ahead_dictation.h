#pragma once
// One dictation as the controller runs it: the clip arrives through the test microphone at its
// pace, the controller's looker hands the recording to the work ahead as it grows, and at the
// press the whole recording is transcribed.
#include "bench_support.h"
#include "look_ahead.h"
#include "real_time_clip.h"
#include "transcriber.h"

#include <memory>
#include <thread>

namespace talvoro::bench {

struct LookedAhead {
    QString text;
    double wait_ms = 0;  // from the press to the text
};

inline LookedAhead dictate_looking_ahead(Transcriber& t, test::RealTimeClip& mic)
{
    mic.start();
    t.open_ahead();
    auto looker = std::make_unique<AheadLooker>(mic, t, QStringLiteral("en"), true, QString());
    std::this_thread::sleep_for(std::chrono::duration<double>(mic.arriving_seconds()));
    const auto pressed = Clock::now();
    const AudioBuffer all = mic.stop();
    looker->stop();
    t.close_ahead(true);
    LookedAhead out;
    out.text = t.transcribe(all, QStringLiteral("en"), true, QString());
    out.wait_ms = ms_since(pressed);
    looker.reset();
    return out;
}

}  // namespace talvoro::bench
