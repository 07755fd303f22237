// Word errors on recorded human speech (tests/support/real_speech.h: a studio voice's prompts,
// 2-10 s, brought to 16 kHz) through the dictation's recognition path, against plain beam-5
// decoding of the whole clip with the same weights; and how many clips without speech give text.
// The path is run with several paddings (before/after) around the filter's stretches of speech,
// the engine's own 30 ms among them. Printed per model: the word error rate, the clips whose first word is
// lost, the clips that give no text, the highest no-speech probability on speech, the time.
// A padding is before/after in ms, and after the last stretch if it differs (400/200/100).
// With --floors, each padding is run with each floor of the encoder window (seconds); with --snr,
// every prompt is drowned in pink noise that many dB below its own level (0: as loud); --seconds
// takes the prompts of other lengths (0.5-2: the lone words and short phrases).
//   real_speech_bench [--models tiny.en,base] [--pads 30/30,400/400,400/200,400/200/100] [--floors 10]
//                     [--snr DB] [--seconds 2-10] [--threads N] [--rounds N] [--show [--causes]] [--shifts MS,...]
//                     [--hint TEXT]
// Defaults: the fetched trained weights (TALVORO_TEST_WHISPER_DIR), the Silero model of
// the test models, 2 threads, 2 rounds of the no-speech clips. --show prints each clip whose word
// errors through the path differ from plain decoding's, with both texts, and the no-speech
// probability and log-probability of each prompt and each clip without speech that the model rated
// as without speech. --causes goes with --show: each such clip is decoded again from plain
// decoding towards the path one step at a time (the guards' thresholds, the raise of a quiet
// recording, the filter's stretches in one piece, the parts, the shortened window), and each
// step that changes the text is printed, to tell which of them costs or gains the words.
// --hint gives the dictation path that vocabulary hint (plain decoding has none).
// --shifts 10,20 also decodes each clip after that many ms of silence, plainly and through the
// path: how far the word errors move when nothing but the audio's place in the window does, the
// scale against which a difference of a few words between plain decoding and the path is read.
#include "bench_support.h"
#include "no_speech_clips.h"
#include "plain_decode.h"
#include "real_speech.h"
#include "room_noise.h"
#include "transcriber.h"
#include "whisper_bench.h"

#include <QCoreApplication>
#include <QDir>
#include <functional>
#include <whisper.h>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

struct Score {
    int edits = 0, words = 0, first_lost = 0, empty = 0;
    float top_no_speech = 0;
    double ms = 0;
    std::vector<std::string> lost;
};

void add(Score& s, const test::SpokenPrompt& p, const QString& text, float no_speech)
{
    const QStringList ref = test::prompt_words(p.transcript);
    const QStringList hyp = test::prompt_words(text);
    s.edits += test::word_edits(ref, hyp);
    s.words += static_cast<int>(ref.size());
    s.empty += text.isEmpty() ? 1 : 0;
    s.top_no_speech = std::max(s.top_no_speech, no_speech);
    if (!ref.isEmpty() && (hyp.isEmpty() || hyp.first() != ref.first())) {
        ++s.first_lost;
        if (s.lost.size() < 4)
            s.lost.push_back(p.name.toStdString() + ": \"" + text.left(50).toStdString() + "\"");
    }
}

AudioBuffer after_silence(const AudioBuffer& clip, int ms)
{
    AudioBuffer later(static_cast<std::size_t>(ms) * SAMPLE_RATE / 1000, 0.0f);
    later.insert(later.end(), clip.begin(), clip.end());
    return later;
}

// The steps from plain decoding to the dictation path, each adding one to those before it.
struct Step {
    const char* name;
    bool filter, guards, raise, in_parts, shrink;
};
constexpr Step STEPS[] = {
    {"whole clip, full window, no guards", false, false, false, false, false},
    {"+ guards' thresholds", false, true, false, false, false},
    {"+ quiet raised", false, true, true, false, false},
    {"+ filter, one piece", true, true, true, false, false},
    {"+ parts", true, true, true, true, false},
    {"+ shortened window (the path)", true, true, true, true, true},
};

void print_causes(const LoadedModel& model, const test::SpokenPrompt& p, const QString& vad, int threads,
                  const TranscribeTuning& path)
{
    const QStringList ref = test::prompt_words(p.transcript);
    QString before;
    for (const Step& step : STEPS) {
        TranscribeTuning t = path;
        t.trace = nullptr;
        t.guards = step.guards;
        t.raise_quiet = step.raise;
        t.in_parts = step.in_parts;
        if (!step.shrink)
            t.window = 0;
        const std::optional<QString> filter = step.filter ? std::optional<QString>(vad) : std::nullopt;
        const QString text = transcribe_with(model, p.samples, QStringLiteral("en"), filter, {}, threads, t);
        if (&step == STEPS || text != before)
            std::printf("          %-36s (%d): %s\n", step.name, test::word_edits(ref, test::prompt_words(text)), qPrintable(text));
        before = text;
    }
}

void print(const char* name, const Score& s, std::size_t clips)
{
    std::printf("  %-34s WER %5.2f %% (%d of %d)  first word lost %2d  no text %2d  top no-speech p %.2f  %6.0f ms/clip\n", name,
                100.0 * s.edits / std::max(1, s.words), s.edits, s.words, s.first_lost, s.empty, s.top_no_speech,
                s.ms / static_cast<double>(std::max<std::size_t>(1, clips)));
    for (const auto& l : s.lost)
        std::printf("      e.g. %s\n", l.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList models = option(args, "--models", "tiny.en,base").split(',', Qt::SkipEmptyParts);
    // before/after, in ms
    const QStringList pads = option(args, "--pads", "30/30,400/400,400/200,400/200/100").split(',', Qt::SkipEmptyParts);
    const QStringList floors = option(args, "--floors", QString::number(WINDOW_FLOOR_SECONDS)).split(',', Qt::SkipEmptyParts);
    const int threads = option(args, "--threads", "2").toInt();
    const QString hint = option(args, "--hint");
    const int rounds = std::max(1, option(args, "--rounds", "2").toInt());
    const QString vad = option(args, "--vad", test_model("for-tests-silero-v6.2.0-ggml.bin"));
    QString why;
    const QStringList lengths = option(args, "--seconds", "2-10").split('-');
    std::vector<test::SpokenPrompt> set = test::real_speech_set(&why, lengths.value(0).toDouble(), lengths.value(1).toDouble());
    const QString snr = option(args, "--snr");
    for (std::size_t i = 0; !snr.isEmpty() && i < set.size(); ++i)
        set[i].samples = test::in_pink_noise(set[i].samples, snr.toDouble(), 7000 + static_cast<std::uint32_t>(i));
    if (set.empty() || vad.isEmpty()) {
        std::fprintf(stderr, "real_speech_bench: %s\n", set.empty() ? qPrintable(why) : "no voice-activity model");
        return 2;
    }
    try {
        quiet_engine_logs();
        print_machine();
        double seconds = 0;
        for (const auto& p : set)
            seconds += static_cast<double>(p.samples.size()) / SAMPLE_RATE;
        const auto no_speech = test::no_speech_clips(rounds, 20240601);
        std::printf("recorded speech%s: %zu prompts, %.0f s; %zu clips without speech; %d threads\n",
                    snr.isEmpty() ? "" : qPrintable(" in pink noise at " + snr + " dB SNR"), set.size(), seconds,
                    no_speech.size(), threads);
        for (const QString& name : models) {
            const QString path = trained_weights(name);
            if (path.isEmpty()) {
                std::printf("\n%s: no trained weights (tests/support/fetch_test_whisper.sh)\n", qPrintable(name));
                continue;
            }
            BenchModels m = load_bench_models(path);
            m.ours->vad_path = vad;
            m.ours->prepare_state();
            std::printf("\n%s (%s)\n", qPrintable(name), qPrintable(describe_model(path)));
            Score plain;
            std::vector<QString> plain_texts;
            auto t0 = Clock::now();
            for (const auto& p : set) {
                plain_texts.push_back(test::plain_beam5(m.plain.get(), p.samples, threads));
                add(plain, p, plain_texts.back(), 0);
            }
            plain.ms = ms_since(t0);
            print("plain beam 5, whole clip", plain, set.size());
            const QStringList shifts = option(args, "--shifts").split(',', Qt::SkipEmptyParts);
            // Each clip after each shift's silence, decoded by `decode`.
            const auto print_shifted = [&](const std::string& name, const std::function<QString(const AudioBuffer&)>& decode) {
                for (const QString& shift : shifts) {
                    Score moved;
                    const auto start = Clock::now();
                    for (const auto& p : set)
                        add(moved, p, decode(after_silence(p.samples, shift.toInt())), 0);
                    moved.ms = ms_since(start);
                    print((name + " after " + shift.toStdString() + " ms of silence").c_str(), moved, set.size());
                }
            };
            print_shifted("plain beam 5,", [&](const AudioBuffer& a) { return test::plain_beam5(m.plain.get(), a, threads); });
            for (const QString& pad : pads) {
                for (const QString& floor : floors) {
                    TranscribeTuning tuning;
                    // before/after[/after the last stretch]: without the third, the same after every stretch.
                    const QStringList ms = pad.split('/');
                    tuning.padding = {ms.value(0).toInt(), ms.value(1).toInt(), ms.value(ms.size() > 2 ? 2 : 1).toInt()};
                    tuning.window_floor = floor.toDouble();
                    TranscriptionTrace trace;
                    tuning.trace = &trace;
                    Score ours;
                    std::vector<QString> texts_made;
                    std::vector<TranscriptionTrace> traces;
                    t0 = Clock::now();
                    std::vector<std::string> rated_silent;
                    const auto note_rated_silent = [&](const std::string& name) {
                        if (trace.no_speech_dropped)
                            rated_silent.push_back(name + " (no-speech p " + std::to_string(trace.no_speech_prob).substr(0, 4) +
                                                   ", log-p " + std::to_string(trace.avg_logprob).substr(0, 5) + ")");
                    };
                    for (const auto& p : set) {
                        texts_made.push_back(transcribe_with(*m.ours, p.samples, QStringLiteral("en"), vad, hint, threads, tuning));
                        traces.push_back(trace);
                        add(ours, p, texts_made.back(), trace.no_speech_prob);
                        note_rated_silent("speech " + p.name.toStdString());
                    }
                    ours.ms = ms_since(t0);
                    int texts = 0;
                    for (const auto& clip : no_speech) {
                        texts += transcribe_with(*m.ours, clip.samples, QStringLiteral("en"), vad, hint, threads, tuning).isEmpty() ? 0 : 1;
                        note_rated_silent(clip.name);
                    }
                    const SpeechPadding normal;
                    const bool is_default = tuning.padding.before_ms == normal.before_ms && tuning.padding.after_ms == normal.after_ms &&
                                            tuning.padding.after_last_ms == normal.after_last_ms &&
                                            tuning.window_floor == WINDOW_FLOOR_SECONDS;
                    const std::string label = "dictation path, pad " + pad.toStdString() + " ms, window floor " +
                                              floor.toStdString() + " s" + (is_default ? " (default)" : "");
                    print(label.c_str(), ours, set.size());
                    print_shifted("  the same", [&](const AudioBuffer& a) {
                        return transcribe_with(*m.ours, a, QStringLiteral("en"), vad, hint, threads, tuning);
                    });
                    for (std::size_t i = 0; args.contains("--show") && i < set.size(); ++i) {
                        const QStringList ref = test::prompt_words(set[i].transcript);
                        const int e_plain = test::word_edits(ref, test::prompt_words(plain_texts[i]));
                        const int e_ours = test::word_edits(ref, test::prompt_words(texts_made[i]));
                        if (e_plain != e_ours)
                            std::printf("      %s said:  %s\n        plain (%d): %s\n        path  (%d): %s   [log-p %.2f, %d decodes]\n",
                                        qPrintable(set[i].name), qPrintable(set[i].transcript), e_plain,
                                        qPrintable(plain_texts[i]), e_ours, qPrintable(texts_made[i]),
                                        traces[i].avg_logprob, traces[i].decodes);
                        if (e_plain != e_ours && args.contains("--causes"))
                            print_causes(*m.ours, set[i], vad, threads, tuning);
                    }
                    std::printf("      clips without speech that gave text: %d of %zu\n", texts, no_speech.size());
                    for (std::size_t i = 0; args.contains("--show") && i < rated_silent.size(); ++i)
                        std::printf("      rated without speech: %s\n", rated_silent[i].c_str());
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "real_speech_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
