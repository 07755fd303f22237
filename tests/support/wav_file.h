#pragma once
// 16-bit PCM WAV files for tests and benchmarks: the speech recordings they play or transcribe.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace talvoro::test {

struct PcmWav {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved

    double seconds() const { return channels && rate ? double(samples.size()) / channels / rate : 0.0; }
    // The first channel as floats in [-1, 1), the form the recognizer takes.
    std::vector<float> mono_floats() const
    {
        std::vector<float> out;
        for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(channels))
            out.push_back(samples[i] / 32768.0f);
        return out;
    }
};

// Reads the "fmt " and "data" chunks, skipping any others (LIST, fact, ...).
inline PcmWav read_wav(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray b = f.readAll();
    auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE")
        throw std::runtime_error(path.toStdString() + " is not a WAV file");
    PcmWav wav;
    int bits = 0;
    for (qsizetype at = 12; at + 8 <= b.size();) {
        const QByteArray id = b.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        if (body + size > b.size())
            break;
        if (id == "fmt " && size >= 16) {
            if (u16(body) != 1)
                throw std::runtime_error(path.toStdString() + " is not PCM");
            wav.channels = u16(body + 2);
            wav.rate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
        } else if (id == "data") {
            if (bits != 16 || wav.channels < 1)
                throw std::runtime_error(path.toStdString() + " is not 16-bit PCM");
            wav.samples.resize(static_cast<std::size_t>(size / 2));
            for (std::size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = static_cast<std::int16_t>(u16(body + 2 * static_cast<qsizetype>(i)));
            return wav;
        }
        at = body + size + (size & 1);
    }
    throw std::runtime_error(path.toStdString() + " has no audio data");
}

inline void write_wav(const QString& path, const PcmWav& wav)
{
    QByteArray data(static_cast<qsizetype>(wav.samples.size() * 2), '\0');
    for (std::size_t i = 0; i < wav.samples.size(); ++i)
        qToLittleEndian<qint16>(wav.samples[i], data.data() + 2 * i);
    QByteArray b;
    auto put32 = [&](quint32 v) { char c[4]; qToLittleEndian(v, c); b.append(c, 4); };
    auto put16 = [&](quint16 v) { char c[2]; qToLittleEndian(v, c); b.append(c, 2); };
    b.append("RIFF");
    put32(static_cast<quint32>(36 + data.size()));
    b.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(static_cast<quint16>(wav.channels));
    put32(static_cast<quint32>(wav.rate));
    put32(static_cast<quint32>(wav.rate * wav.channels * 2));
    put16(static_cast<quint16>(wav.channels * 2));
    put16(16);
    b.append("data");
    put32(static_cast<quint32>(data.size()));
    b.append(data);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The part of `wav` from `from_s` to `to_s` seconds.
inline PcmWav cut_wav(const PcmWav& wav, double from_s, double to_s)
{
    PcmWav out = wav;
    const auto frame = [&](double s) {
        const auto f = static_cast<std::size_t>(s * wav.rate) * static_cast<std::size_t>(wav.channels);
        return std::min(f, wav.samples.size());
    };
    out.samples.assign(wav.samples.begin() + static_cast<std::ptrdiff_t>(frame(from_s)),
                       wav.samples.begin() + static_cast<std::ptrdiff_t>(frame(to_s)));
    return out;
}

}  // namespace talvoro::test
