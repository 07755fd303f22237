// A day's dictations through the real program on trained weights: the toggle hotkey pressed with
// xdotool, the start cue played on the default output (the sink the microphone records, so the
// microphone hears it), recorded speech played into the microphone a moment after the press, and
// the press that ends it. Every dictation of the run must give its words.
#include "dictation_fixture.h"
#include "real_speech.h"

#include <QDir>
#include <thread>

using namespace talvoro::e2e;
using namespace std::chrono_literals;

namespace {

struct Clip {
    QString transcript;
    QString wav;
    double seconds = 0;
};

// Recorded prompts joined with a breath between them until they last `seconds`, as a WAV file.
Clip joined(const std::vector<talvoro::test::SpokenPrompt>& set, std::size_t& next, double seconds, const QString& wav)
{
    talvoro::AudioBuffer samples;
    Clip out;
    while (static_cast<double>(samples.size()) < seconds * talvoro::SAMPLE_RATE) {
        const talvoro::test::SpokenPrompt& p = set[next++ % set.size()];
        if (!samples.empty())
            samples.insert(samples.end(), talvoro::SAMPLE_RATE / 2, 0.0f);
        samples.insert(samples.end(), p.samples.begin(), p.samples.end());
        out.transcript += (out.transcript.isEmpty() ? "" : " ") + p.transcript;
    }
    talvoro::test::PcmWav pcm;
    pcm.rate = talvoro::SAMPLE_RATE;
    pcm.channels = 1;
    for (float s : samples)
        pcm.samples.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    talvoro::test::write_wav(wav, pcm);
    out.wav = wav;
    out.seconds = static_cast<double>(samples.size()) / talvoro::SAMPLE_RATE;
    return out;
}

class LongRun : public Dictation {};

TEST_F(LongRun, EveryToggleDictationOfALongRunGivesItsWords)
{
    // "base" as the program fetches it on the CPU: the 8-bit file.
    const QString weights = QDir(qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR")).filePath("ggml-base-q8_0.bin");
    if (!QFile::exists(weights))
        GTEST_SKIP() << "no trained weights at " << weights.toStdString();
    QString why;
    const std::vector<talvoro::test::SpokenPrompt> prompts = talvoro::test::real_speech_set(&why);
    if (prompts.empty())
        GTEST_SKIP() << why.toStdString();
    desk()->hub.serve("ggerganov/whisper.cpp", "ggml-base-q8_0.bin", talvoro::test::read_file(weights));
    write_config({{"model", "base"}, {"language", "en"}, {"play_sounds", true}});
    start();
    ASSERT_GE(app.wait_info([](const QString& m) { return m.startsWith("Model 'base' ready"); }, 0, 180), 0);

    const int count = std::max(12, qEnvironmentVariableIntValue("TALVORO_LONG_RUN_DICTATIONS"));
    std::size_t next = 0;
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        const Clip clip = joined(prompts, next, i % 4 == 3 ? 28.0 : 5.0, appdata.filePath(QStringLiteral("clip%1.wav").arg(i)));
        target->focus();
        const int from = static_cast<int>(app.tooltips().size());
        const auto pressed = std::chrono::steady_clock::now();
        const int rec = tap_hotkey([&] {
            return app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Recording..."); }, from, 60);
        });
        ASSERT_GE(rec, 0) << i << ": the hotkey did not start a recording";
        std::this_thread::sleep_until(pressed + 600ms);
        desk()->pulse->play(clip.wav);
        std::this_thread::sleep_for(600ms);
        const int busy = end_recording(false, rec);
        ASSERT_GE(busy, 0) << i << ": the hotkey did not stop the recording";
        const int done = app.wait_tooltip(
            [](const QString& t) { return starts(t, "Talvoro - Ready") || starts(t, "Talvoro - Error"); }, busy + 1, 240);
        ASSERT_GE(done, 0) << i << ": the dictation did not end";
        const QString info = second_line(app.tooltips()[static_cast<std::size_t>(done)]);
        const QJsonArray kept = history();
        const QString text = info.startsWith("Inserted: ") && !kept.isEmpty() ? kept[0].toObject()["text"].toString() : QString();
        const double errors = talvoro::test::word_error_rate(talvoro::test::prompt_words(clip.transcript),
                                                             talvoro::test::prompt_words(text));
        std::cout << "[ note ] " << i << " (" << clip.seconds << " s): " << errors << " word errors, " << info.toStdString()
                  << std::endl;
        lost += text.isEmpty() ? 1 : 0;
        EXPECT_LE(errors, 0.5) << i << " (" << clip.seconds << " s) " << clip.transcript.toStdString() << " -> "
                               << info.toStdString();
        std::this_thread::sleep_for(1700ms);  // the clipboard restore
    }
    std::cout << "[ note ] " << lost << " of " << count << " dictations without text" << std::endl;
}

}  // namespace
