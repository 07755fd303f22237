#include "live_speech.h"

#include "real_speech.h"

#include <algorithm>
#include <cmath>

namespace talvoro::test {

std::vector<LiveClip> live_clips(QString* why)
{
    std::vector<LiveClip> out;
    for (SpokenPrompt& p : real_speech_set(why))
        out.push_back({p.name, p.transcript, std::move(p.samples)});
    return out;
}

void write_clip_wav(const QString& path, const AudioBuffer& samples)
{
    PcmWav wav;
    wav.rate = SAMPLE_RATE;
    wav.channels = 1;
    for (float s : samples)
        wav.samples.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    write_wav(path, wav);
}

AudioBuffer clip_from_file(const QString& path)
{
    return read_wav(path).mono_floats();
}

LiveClip from_first_sound(const LiveClip& clip)
{
    LiveClip out = clip;
    const auto loud = std::find_if(clip.samples.begin(), clip.samples.end(), [](float s) { return std::fabs(s) > 0.02f; });
    const auto from = std::max<std::ptrdiff_t>(0, (loud - clip.samples.begin()) - SAMPLE_RATE / 100);
    out.samples.assign(clip.samples.begin() + from, clip.samples.end());
    return out;
}

QStringList clip_words(const QString& text)
{
    return prompt_words(text);
}

double clip_word_errors(const LiveClip& clip, const QString& text)
{
    return word_error_rate(prompt_words(clip.transcript), prompt_words(text));
}

}  // namespace talvoro::test
