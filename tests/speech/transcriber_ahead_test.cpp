// Transcription ahead, with trained weights: the recording so far is handed over as the
// dictation controller's looker hands it (every 150 ms here; the looker looks more often), and
// the text of the whole recording must be the text a plain transcription of it gives, whether the
// work ahead was used or not. Last, a whole dictation through the controller, with a microphone
// that speaks in real time.
#include "config.h"
#include "controller.h"
#include "idle_parts.h"
#include "look_ahead.h"
#include "real_time_clip.h"
#include "room_noise.h"
#include "speech_test_support.h"
#include "transcriber.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <condition_variable>
#include <random>
#include <thread>

using namespace talvoro;
using test::room;
using test::PrivateHub;
using test::ScopedEnv;

namespace {

AudioBuffer cut(const AudioBuffer& audio, double from, double to)
{
    const auto at = [&](double s) { return std::min(audio.size(), static_cast<std::size_t>(s * SAMPLE_RATE)); };
    return AudioBuffer(audio.begin() + static_cast<std::ptrdiff_t>(at(from)),
                       audio.begin() + static_cast<std::ptrdiff_t>(at(to)));
}

AudioBuffer join(std::initializer_list<AudioBuffer> parts)
{
    AudioBuffer out;
    for (const AudioBuffer& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Looks at `recording` as it grows, from `from` seconds to its end, every 150 ms.
void look_while_recording(Transcriber& t, const AudioBuffer& recording, double from, const QString& prompt = {})
{
    const auto step = static_cast<std::size_t>(0.15 * SAMPLE_RATE);
    for (auto n = static_cast<std::size_t>(from * SAMPLE_RATE); n <= recording.size(); n += step)
        t.look_ahead(AudioBuffer(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(n)),
                     QStringLiteral("en"), true, prompt);
}

class AheadOnTrainedWeights : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const QString dir = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR");
        const QString weights = QDir(dir).filePath(QLatin1String(GetParam()));
        if (dir.isEmpty() || !QFileInfo(weights).isFile())
            GTEST_SKIP() << "no trained weights " << GetParam() << " in TALVORO_TEST_WHISPER_DIR "
                         << "(tests/support/fetch_test_whisper.sh fetches them)";
        const QString wav = test::test_data("jfk.wav");
        const QString vad = test::test_model("for-tests-silero-v6.2.0-ggml.bin");
        if (wav.isEmpty() || vad.isEmpty())
            GTEST_SKIP() << "needs jfk.wav and the Silero test model; " << test::NO_TEST_MODELS;
        jfk = test::read_wav(wav);
        // The size name's file in the cache is a link to the trained weights.
        name = QString::fromLatin1(GetParam()).section('-', 1).section('.', 0, -2);
        const ModelFileRef ref = model_file_ref(name, QStringLiteral("int8"));
        const QString placed = test::seed_cache(hub.cache(), ref.repo, ref.filename, QByteArray());
        ASSERT_TRUE(QFile::remove(placed) && QFile::link(QFileInfo(weights).absoluteFilePath(), placed));
        test::seed_cache(hub.cache(), VAD_REPO, VAD_FILE, test::read_file(vad));
        transcriber = std::make_unique<Transcriber>(name, QStringLiteral("cpu"), QStringLiteral("int8"));
        transcriber->n_threads = 2;
        transcriber->load();
    }

    // The text of a plain transcription, and that it was not made ahead.
    QString plain(const AudioBuffer& audio, const QString& prompt = {})
    {
        const QString text = transcriber->transcribe(audio, QStringLiteral("en"), true, prompt);
        EXPECT_FALSE(transcriber->last_trace().made_ahead);
        return text;
    }

    PrivateHub hub;
    ScopedEnv offline{"HF_HUB_OFFLINE", QByteArray("1")};
    AudioBuffer jfk;
    QString name;
    std::unique_ptr<Transcriber> transcriber;
};

TEST_P(AheadOnTrainedWeights, APauseBeforeTheEndGivesTheTextMadeAheadAndItIsTheSameText)
{
    // Speech, then the pause in which the user reaches for the hotkey: a leisurely one, and one
    // just long enough for the filter to close the last stretch and a look to see it.
    for (double pause : {1.2, 0.3}) {
        const AudioBuffer recording = join({room(0.4, 1), cut(jfk, 0.0, 5.2), room(pause, 2)});
        const QString expected = plain(recording);
        ASSERT_FALSE(expected.isEmpty());

        transcriber->open_ahead();
        look_while_recording(*transcriber, recording, 3.0);
        transcriber->close_ahead(true);
        EXPECT_EQ(transcriber->transcribe(recording, QStringLiteral("en"), true, QString()), expected) << pause;
        EXPECT_TRUE(transcriber->last_trace().made_ahead) << "the pause did not start the work ahead: " << pause;
    }
}

TEST_P(AheadOnTrainedWeights, WhatChangesTheTextAfterThePauseIsNeverAnsweredWithTheOldText)
{
    const AudioBuffer first_part = join({room(0.4, 3), cut(jfk, 0.0, 3.9), room(0.8, 4)});
    struct Case {
        const char* what;
        AudioBuffer recording;
        QString final_prompt;  // the settings when the recording ends
        bool cancel_first;     // the last recording was canceled after its pause
    };
    const std::vector<Case> cases = {
        // ...and ends the recording straight after, with no pause to look in.
        {"the user speaks again after the pause", join({first_part, cut(jfk, 3.9, 10.25), room(0.05, 5)}), {}, false},
        {"the vocabulary hint changed during the recording", join({first_part, room(0.5, 6)}), "Kennedy", false},
        {"the work of a canceled recording", join({first_part, room(0.5, 6)}), {}, true},
    };
    for (const Case& c : cases) {
        const QString expected = plain(c.recording, c.final_prompt);
        ASSERT_FALSE(expected.isEmpty()) << c.what;
        transcriber->open_ahead();
        look_while_recording(*transcriber, c.recording, 3.0);
        if (c.cancel_first) {
            transcriber->close_ahead(false);
            transcriber->open_ahead();  // the next recording starts; nothing to look at yet
        }
        transcriber->close_ahead(true);
        EXPECT_EQ(transcriber->transcribe(c.recording, QStringLiteral("en"), true, c.final_prompt), expected) << c.what;
        EXPECT_FALSE(transcriber->last_trace().made_ahead) << c.what;
    }
}

TEST_P(AheadOnTrainedWeights, PartsBeforeAPauseAreMadeWhileTheSpeakerGoesOnAndTheTextIsTheSame)
{
    // A phrase, a pause that ends it, the rest said up to the press.
    const AudioBuffer recording =
        join({room(0.4, 11), cut(jfk, 0.0, 3.9), room(1.0, 12), cut(jfk, 3.9, 10.25), room(0.05, 13)});
    const QString expected = plain(recording);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_GE(transcriber->last_trace().parts, 2);

    transcriber->open_ahead();
    look_while_recording(*transcriber, recording, 1.0);
    transcriber->close_ahead(true);
    EXPECT_EQ(transcriber->transcribe(recording, QStringLiteral("en"), true, QString()), expected);
    const TranscriptionTrace trace = transcriber->last_trace();
    EXPECT_GE(trace.parts_made_ahead, 1) << "no part was made while recording";
    EXPECT_LT(trace.parts_made_ahead, trace.parts) << "the last part had no pause to be made in";
}

TEST_P(AheadOnTrainedWeights, ARecordingArrivingFastOrSlowInUnevenBlocksGivesEachWordOnce)
{
    // Phrases apart by breaths, too short a pause to end a part at on their own, and by a pause
    // that does; the press comes just after the last word, or after a short pause.
    const AudioBuffer said = join({room(0.4, 21), cut(jfk, 0.0, 3.9), room(0.35, 22), cut(jfk, 3.9, 10.25), room(0.45, 23),
                                   cut(jfk, 0.0, 3.9), room(1.0, 24), cut(jfk, 3.9, 10.25)});
    struct Case {
        double speed;
        std::vector<std::size_t> blocks;  // the sound device's blocks, in turn
        double pause;                     // before the press
    };
    const std::vector<Case> cases = {
        {1.0, {480, 1024, 160, 2048, 333}, 0.1},
        {0.8, {4096, 256}, 0.1},
        {2.0, {800, 1601}, 0.5},
        {4.0, {512}, 0.1},
    };
    int made_ahead = 0;
    for (const Case& c : cases) {
        const AudioBuffer recording = join({said, room(c.pause, 25)});
        const QString expected = plain(recording);
        ASSERT_FALSE(expected.isEmpty());
        test::RealTimeClip mic(recording);
        mic.set_pace(c.speed, c.blocks);
        transcriber->open_ahead();
        mic.start();
        auto looker = std::make_unique<AheadLooker>(mic, *transcriber, QStringLiteral("en"), true, QString());
        std::this_thread::sleep_for(std::chrono::duration<double>(mic.arriving_seconds()));
        const AudioBuffer all = mic.stop();
        looker->stop();
        transcriber->close_ahead(true);
        EXPECT_EQ(transcriber->transcribe(all, QStringLiteral("en"), true, QString()), expected) << "at " << c.speed << "x";
        made_ahead += transcriber->last_trace().parts_made_ahead;
        looker.reset();
    }
    EXPECT_GT(made_ahead, 0) << "no part was made while recording: the work ahead was not tried";
}

TEST_P(AheadOnTrainedWeights, NothingIsStartedOnceTheRecordingHasEnded)
{
    const AudioBuffer recording = join({room(0.4, 7), cut(jfk, 0.0, 3.9), room(1.0, 8)});
    const QString expected = plain(recording);
    // A look that arrives late, after the transcription of the whole recording took over.
    transcriber->open_ahead();
    transcriber->close_ahead(true);
    look_while_recording(*transcriber, recording, 4.5);
    EXPECT_EQ(transcriber->transcribe(recording, QStringLiteral("en"), true, QString()), expected);
    EXPECT_FALSE(transcriber->last_trace().made_ahead);
    // And without the filter there is no work ahead to use.
    transcriber->open_ahead();
    look_while_recording(*transcriber, recording, 4.5);
    transcriber->close_ahead(true);
    const QString unfiltered = transcriber->transcribe(recording, QStringLiteral("en"), false, QString());
    EXPECT_FALSE(transcriber->last_trace().made_ahead);
    EXPECT_FALSE(unfiltered.isEmpty());
}

TEST_P(AheadOnTrainedWeights, ADictationThatEndsAfterAPauseDeliversTheTextMadeAhead)
{
    const AudioBuffer recording = join({room(0.4, 9), cut(jfk, 0.0, 3.9), room(1.5, 10)});
    const QString expected = plain(recording);
    ASSERT_FALSE(expected.isEmpty());

    test::TempAppData appdata;
    Config config;
    config.set("ai_format", false);
    config.set("model", Json((name.endsWith(".en") ? name : name + ".en").toStdString()));  // English, as `plain` asks
    auto mic = std::make_unique<test::RealTimeClip>(recording);
    test::RealTimeClip& clip = *mic;
    std::mutex lock;
    std::condition_variable changed;
    QStringList delivered;
    ControllerParts parts;
    parts.recorder = std::move(mic);
    parts.transcriber = std::move(transcriber);
    parts.history = std::make_unique<test::NoHistory>();
    parts.make_hotkey = [](const QString&, std::function<void()>, std::function<void()>) {
        return std::make_unique<test::IdleHotkey>();
    };
    parts.deliver = [&](const QString& text, const QString&, bool, bool, const std::function<void()>&,
                        const std::function<bool()>&) {
        std::lock_guard l(lock);
        delivered << text;
        changed.notify_all();
        return true;
    };
    parts.format_with_config = [](const QString& text, Config&) { return text; };
    parts.enhance_with_config = [](const QString& text, Config&) { return text; };
    parts.save_transcript = [](const QString&) {};
    parts.is_cached = [](const QString&) { return true; };
    parts.download = [](const QString&, const ProgressCallback&) {};
    Controller controller(config, std::move(parts));
    QString status;
    QObject::connect(&controller, &Controller::modelStatusChanged, [&](const QString& s) {
        std::lock_guard l(lock);
        status = s;
        changed.notify_all();
    });
    controller.preload_model();
    {
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(60), [&] { return status == "ready"; })) << status.toStdString();
    }
    auto& recognizer = static_cast<Transcriber&>(controller.transcriber());
    for (bool look : {true, false}) {
        controller.look_ahead = look;
        controller.toggle();
        ASSERT_EQ(controller.state(), "recording");
        if (look) {
            // The press comes once the work ahead has heard the whole clip and decoded what it
            // found: on a busy machine that can take longer than the clip's pause.
            ASSERT_TRUE(recognizer.wait_ahead(recording.size(), std::chrono::seconds(300)))
                << "the work ahead did not finish";
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(clip.seconds()));
        }
        controller.toggle();
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(60), [&] { return !delivered.isEmpty(); }));
        EXPECT_EQ(delivered.takeFirst(), expected) << "looking ahead: " << look;
        l.unlock();
        EXPECT_EQ(recognizer.last_trace().made_ahead, look);
        while (controller.state() != "idle")
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

INSTANTIATE_TEST_SUITE_P(Models, AheadOnTrainedWeights, ::testing::Values("ggml-tiny.en.bin", "ggml-base.bin"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

}  // namespace
