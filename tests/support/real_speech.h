#pragma once
// Recorded human speech for the tests and benches: a studio voice's telephone prompts (Debian's
// asterisk-core-sounds-en-wav, 8 kHz WAV) with the transcripts that come with them
// (asterisk-core-sounds-en's core-sounds-en.txt.gz). Only the prompts whose file name starts with
// a letter from a to l are used, 2-10 s long, whose transcript is speech (not a "[tone]"); the
// others stay unseen by this project's tuning. Brought to 16 kHz here, the same on every machine.
#include "talvoro_types.h"
#include "wav_file.h"
#include "word_errors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cmath>
#include <vector>

namespace talvoro::test {

struct SpokenPrompt {
    QString name;
    QString transcript;
    AudioBuffer samples;  // 16 kHz
};

// Twice the rate: the samples kept, and between them a windowed-sinc interpolation (a half-band
// filter, 32 taps a side, Blackman window).
inline AudioBuffer upsample_twice(const std::vector<float>& in)
{
    constexpr int HALF = 32;
    static const std::vector<double> taps = [] {
        std::vector<double> t(HALF);
        for (int k = 0; k < HALF; ++k) {
            const double x = k + 0.5;  // distance to the new sample, in input samples
            const double sinc = std::sin(M_PI * x) / (M_PI * x);
            const double w = 0.42 + 0.5 * std::cos(M_PI * x / HALF) + 0.08 * std::cos(2 * M_PI * x / HALF);
            t[static_cast<std::size_t>(k)] = sinc * w;
        }
        return t;
    }();
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    AudioBuffer out(in.size() * 2);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(2 * i)] = in[static_cast<std::size_t>(i)];
        double s = 0;
        for (std::ptrdiff_t k = 0; k < HALF; ++k) {
            const std::ptrdiff_t left = i - k, right = i + 1 + k;
            const double t = taps[static_cast<std::size_t>(k)];
            if (left >= 0)
                s += t * in[static_cast<std::size_t>(left)];
            if (right < n)
                s += t * in[static_cast<std::size_t>(right)];
        }
        out[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(s);
    }
    return out;
}

// The 8 kHz mono samples of a WAV file, or nothing.
inline std::vector<float> read_wav_8k(const QString& path)
{
    try {
        const PcmWav wav = read_wav(path);
        return wav.rate == 8000 && wav.channels == 1 ? wav.mono_floats() : std::vector<float>();
    } catch (const std::exception&) {
        return {};
    }
}

// The words of a prompt or a transcript, as word_errors.h takes them, with the keypad's digits
// and star spelled out as the voice says them ("press 1" and "press one" are the same words).
inline QStringList prompt_words(const QString& text)
{
    static const char* const DIGITS[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    QString t = text;
    t.replace(QLatin1Char('*'), QLatin1String(" star "));
    QStringList out;
    for (const QString& w : spoken_words(t)) {
        if (w.size() == 1 && w[0].isDigit())
            out << QLatin1String(DIGITS[w[0].digitValue()]);
        else
            out << w;
    }
    return out;
}

inline QString real_speech_dir()
{
    const QString dir = qEnvironmentVariable("TALVORO_REAL_SPEECH_DIR");
    return dir.isEmpty() ? QStringLiteral("/usr/share/asterisk/sounds/en_US_f_Allison") : dir;
}

inline QString real_speech_transcripts()
{
    const QString path = qEnvironmentVariable("TALVORO_REAL_SPEECH_TEXT");
    return path.isEmpty() ? QStringLiteral("/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz") : path;
}

// The set, in the transcripts' order; empty (with `why` said) when the packages are missing.
// (Other lengths than 2-10 s are for the benches: the lone words under 2 s, say.)
inline std::vector<SpokenPrompt> real_speech_set(QString* why = nullptr, double min_seconds = 2.0, double max_seconds = 10.0)
{
    std::vector<SpokenPrompt> out;
    QProcess gunzip;
    gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), real_speech_transcripts()});
    if (!gunzip.waitForFinished(60000) || gunzip.exitCode() != 0 || !QDir(real_speech_dir()).exists()) {
        if (why)
            *why = QStringLiteral("no recorded speech: install asterisk-core-sounds-en-wav and asterisk-core-sounds-en "
                                  "(scripts/install_deps.sh does)");
        return out;
    }
    for (const QByteArray& raw : gunzip.readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (line.startsWith(QLatin1Char(';')) || colon <= 0)
            continue;
        const QString name = line.left(colon).trimmed();
        const QString text = line.mid(colon + 1).trimmed();
        if (name.contains(QLatin1Char('/')) || name[0] < QLatin1Char('a') || name[0] > QLatin1Char('l') ||
            text.isEmpty() || text.contains(QLatin1Char('[')))
            continue;
        const std::vector<float> narrow = read_wav_8k(QDir(real_speech_dir()).filePath(name + QStringLiteral(".wav")));
        const double seconds = static_cast<double>(narrow.size()) / 8000.0;
        if (seconds < min_seconds || seconds > max_seconds)
            continue;
        out.push_back({name, text, upsample_twice(narrow)});
    }
    if (out.empty() && why)
        *why = QStringLiteral("the recorded speech holds no usable prompt");
    return out;
}

}  // namespace talvoro::test
