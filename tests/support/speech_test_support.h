#pragma once
// Helpers for the speech tests: environment variables set for one scope, a private hub cache,
// and a captured standard output (console lines).
#include "hub_standin.h"
#include "test_support.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <vector>
#include <optional>
#include <unistd.h>

namespace talvoro::test {

// A fresh default cache (HF_HUB_CACHE) and hub address for one test; downloads are on.
class PrivateHub {
public:
    explicit PrivateHub(const QString& endpoint = {})
        : _cache("HF_HUB_CACHE", _dir.path().toUtf8()), _home("HF_HOME", std::nullopt),
          _endpoint("HF_ENDPOINT", endpoint.isEmpty() ? std::optional<QByteArray>() : endpoint.toUtf8()),
          _offline("HF_HUB_OFFLINE", std::nullopt), _token("HF_TOKEN", std::nullopt)
    {
    }
    QString cache() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    ScopedEnv _cache, _home, _endpoint, _offline, _token;
};

// Puts `bytes` into a hub cache as the main revision's `filename` of `repo`.
inline QString seed_cache(const QString& cache, const QString& repo, const QString& filename, const QByteArray& bytes)
{
    QString folder = QStringLiteral("models--") + repo;
    folder.replace(QLatin1Char('/'), QLatin1String("--"));
    const QString dir = QDir(cache).filePath(folder);
    write_file(dir + QStringLiteral("/refs/main"), HubServer::COMMIT);
    const QString path = QStringLiteral("%1/snapshots/%2/%3").arg(dir, QLatin1String(HubServer::COMMIT), filename);
    write_file(path, bytes);
    return path;
}

// Samples of a 16-bit PCM mono WAV file as floats in [-1, 1].
inline std::vector<float> read_wav(const QString& path)
{
    const QByteArray b = read_file(path);
    std::vector<float> out;
    qsizetype pos = 12;
    while (pos + 8 <= b.size()) {
        const QByteArray id = b.mid(pos, 4);
        quint32 len;
        std::memcpy(&len, b.constData() + pos + 4, 4);
        if (id == "data") {
            const qsizetype n = std::min<qsizetype>(len, b.size() - pos - 8) / 2;
            out.resize(static_cast<std::size_t>(n));
            for (qsizetype i = 0; i < n; ++i) {
                qint16 v;
                std::memcpy(&v, b.constData() + pos + 8 + 2 * i, 2);
                out[static_cast<std::size_t>(i)] = static_cast<float>(v) / 32768.0f;
            }
            return out;
        }
        pos += 8 + len + (len & 1);
    }
    return out;
}

inline QByteArray test_model_bytes(const QString& name)
{
    const QString path = test_model(name);
    return path.isEmpty() ? QByteArray() : read_file(path);
}

// The weightless tiny.en test model and the voice-activity model of the test models, served by
// `server` as `model_file` of the Whisper repository and as the voice-activity file. Both are
// empty, and nothing is served, when the models are missing (skip the test then).
struct TestWhisperFiles {
    QByteArray model, vad;
};
inline TestWhisperFiles serve_test_whisper(HubServer& server, const std::string& model_file)
{
    TestWhisperFiles f{test_model_bytes(QStringLiteral("for-tests-ggml-tiny.en.bin")),
                       test_model_bytes(QStringLiteral("for-tests-silero-v6.2.0-ggml.bin"))};
    if (f.model.isEmpty() || f.vad.isEmpty())
        return {};
    server.serve("ggerganov/whisper.cpp", model_file, f.model);
    server.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", f.vad);
    return f;
}

// Every file below `dir` (hidden ones too), relative to it, sorted.
inline QStringList files_under(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Standard output of the process while it lives (console lines go there).
class CapturedStdout {
public:
    CapturedStdout()
    {
        std::fflush(stdout);
        _saved = dup(1);
        _file = std::tmpfile();
        dup2(fileno(_file), 1);
    }
    ~CapturedStdout() { restore(); }
    QString text()
    {
        restore();
        std::rewind(_file);
        QByteArray out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, _file)) > 0)
            out.append(buf, static_cast<qsizetype>(n));
        return QString::fromUtf8(out);
    }

private:
    void restore()
    {
        if (_saved >= 0) {
            std::fflush(stdout);
            dup2(_saved, 1);
            close(_saved);
            _saved = -1;
        }
    }
    int _saved = -1;
    std::FILE* _file = nullptr;
};

}  // namespace talvoro::test
