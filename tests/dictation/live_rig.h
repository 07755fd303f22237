#pragma once
// A dictation controller on the real parts, as the program makes it: the real recorder on the
// default microphone, the real cue on the default output, and a Transcriber on trained weights
// (TALVORO_TEST_WHISPER_DIR; base unless TALVORO_LIVE_WEIGHTS names another file). dictate()
// makes one dictation as a user does, with the speech played into the microphone by paplay.
// TALVORO_LIVE_DUMP names a folder to keep each recording in, as WAV.
#include "config.h"
#include "controller.h"
#include "live_speech.h"
#include "speech_test_support.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace talvoro::test {

struct LiveOutcome {
    QString outcome;  // as Controller::dictationOutcome says
    QString text;     // what was delivered
    double seconds = 0;  // the recording's length
};

class LiveRig {
public:
    LiveRig();
    ~LiveRig();
    // The parts are there and the model is loaded; else false, with `why` said.
    bool ready(QString* why);
    const std::vector<LiveClip>& clips() const { return _clips; }
    // Press, the speech `reaction` seconds after the start cue began, the press that ends it
    // 0.6 s after the speech, and what became of it. With `unplug_after` (seconds after the cue
    // began), the microphone is pulled out then, while the speech goes on, and the press that
    // ends it comes 0.3 s later; the microphone is back for the next dictation.
    LiveOutcome dictate(const LiveClip& clip, double reaction, std::optional<double> unplug_after = std::nullopt);
    // The text of `samples` decoded on their own by the same recognizer, as a dictation does.
    QString decode(const AudioBuffer& samples);

private:
    class KeptRecorder;

    PrivateHub _hub;
    ScopedEnv _offline{"HF_HUB_OFFLINE", QByteArray("1")};
    TempAppData _appdata;
    Config _config;
    QTemporaryDir _dir;
    std::vector<LiveClip> _clips;
    KeptRecorder* _recorder = nullptr;
    std::unique_ptr<Controller> _controller;
    int _made = 0;

    std::mutex _lock;
    std::condition_variable _changed;
    QString _status;
    QStringList _outcomes;
    QString _delivered;
    bool _cue_started = false;
};

}  // namespace talvoro::test
