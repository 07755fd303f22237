#pragma once
// One dictation as the controller runs it: the clip arrives through the test microphone at its
// pace, the controller's looker hands the recording to the work ahead as it grows, and at the
// press the whole recording is transcribed; and the private hub cache a benchmark's recognizer
// loads its weights from.
#include "bench_support.h"
#include "hub_client.h"
#include "look_ahead.h"
#include "real_time_clip.h"
#include "transcriber.h"

#include <memory>
#include <thread>

namespace talvoro::bench {

// Makes `cache` the hub cache, read offline, with `weights` as the file the size `model` takes on
// the CPU and `vad` as the voice-activity model: a Transcriber of that name loads them as the
// program would (an English-only size makes its 8-bit file from them first).
inline void offline_cache_with(const QString& cache, const QString& model, const QString& weights, const QString& vad)
{
    qputenv("HF_HUB_CACHE", cache.toUtf8());
    qputenv("HF_HUB_OFFLINE", "1");
    const ModelFileRef ref = model_file_ref(model, QStringLiteral("int8"));
    link_into_cache(hub::repo_folder(ref.repo, cache), ref.filename, weights);
    link_into_cache(hub::repo_folder(VAD_REPO, cache), VAD_FILE, vad);
}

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
