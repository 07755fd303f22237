#pragma once
// Generated speech for the tests: a sentence spoken by espeak-ng and brought to 16 kHz by sox.
// sox dithers with a new random seed on every run unless told to repeat itself (-R); the audio
// is the same every time.
#include "speech_test_support.h"
#include "talvoro_types.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace talvoro::test {

// The sentence spoken at `words_per_minute`; nothing (with `why` said) when the tools are missing.
inline std::optional<AudioBuffer> espeak_say(const QString& sentence, QString* why, int words_per_minute = 150)
{
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (espeak.isEmpty() || sox.isEmpty()) {
        if (why)
            *why = QStringLiteral("espeak-ng or sox is missing (scripts/install_deps.sh installs them)");
        return std::nullopt;
    }
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("raw.wav"));
    const QString out16 = dir.filePath(QStringLiteral("s16.wav"));
    if (QProcess::execute(espeak, {QStringLiteral("-s"), QString::number(words_per_minute), QStringLiteral("-w"), raw,
                                   sentence}) != 0 ||
        QProcess::execute(sox, {QStringLiteral("-R"), raw, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), out16}) != 0) {
        if (why)
            *why = QStringLiteral("espeak-ng or sox failed");
        return std::nullopt;
    }
    return read_wav(out16);
}

}  // namespace talvoro::test
