#pragma once
// The recorded speech set (tests/support/real_speech.h) for the live dictation tests, kept in a
// file of its own: its WAV reader and the speech tests' one share a name.
#include "talvoro_types.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace talvoro::test {

struct LiveClip {
    QString name;
    QString transcript;
    AudioBuffer samples;  // 16 kHz
};

// The set; empty (with `why` said) when it is not installed.
std::vector<LiveClip> live_clips(QString* why);

// Writes 16 kHz mono samples as a 16-bit WAV file (for paplay, and to listen to a recording).
void write_clip_wav(const QString& path, const AudioBuffer& samples);

// The first channel of a 16 kHz WAV file.
AudioBuffer clip_from_file(const QString& path);

// The clip from its first sound (10 ms before the first sample above -34 dBFS).
LiveClip from_first_sound(const LiveClip& clip);

// The words of a transcript or a text, as the word errors count them.
QStringList clip_words(const QString& text);

// The share of the transcript's words that `text` gets wrong (1 for nothing).
double clip_word_errors(const LiveClip& clip, const QString& text);

}  // namespace talvoro::test
