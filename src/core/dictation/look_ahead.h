#pragma once
// While a recording runs, hands the recording so far to the recognizer's look-ahead (see
// SpeechRecognizer::look_ahead) on a thread of its own: every LOOK_AHEAD_INTERVAL_MS, or less
// often when a look takes long, so that looking is busy at most a third of the time. A look costs
// a few milliseconds (12 ms at 2 minutes); looking often starts the decode of the last part soon
// after the filter has closed it, which is often just before the press.
#include "collaborators.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace talvoro {

inline constexpr int LOOK_AHEAD_INTERVAL_MS = 50;

class AheadLooker {
public:
    // The recognizer's look-ahead must have been opened; the settings are the recording's.
    AheadLooker(AudioInput& recorder, SpeechRecognizer& recognizer, std::optional<QString> language, bool vad_filter,
                QString initial_prompt);
    ~AheadLooker();  // stops, and waits for a look in progress
    AheadLooker(const AheadLooker&) = delete;
    AheadLooker& operator=(const AheadLooker&) = delete;

    // No look starts after this; returns at once.
    void stop();

private:
    void _loop();

    AudioInput& _recorder;
    SpeechRecognizer& _recognizer;
    const std::optional<QString> _language;
    const bool _vad_filter;
    const QString _prompt;
    std::mutex _lock;
    std::condition_variable _wake;
    bool _stopped = false;
    std::thread _thread;
};

}  // namespace talvoro
