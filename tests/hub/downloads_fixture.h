#pragma once
// Downloads against a hub stand-in on 127.0.0.1 with a private cache: the stand-in serves a
// model and a voice-activity file of deterministic bytes, and progress calls are recorded.
#include "downloads.h"
#include "hub_client.h"
#include "speech_test_support.h"
#include "transcriber.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace talvoro::test {

using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

inline const std::string WHISPER = "ggerganov/whisper.cpp";
inline const std::string VAD = "ggml-org/whisper-vad";

// Deterministic bytes of a given size, distinct per seed.
inline QByteArray blob(int size, int seed = 1)
{
    QByteArray b(size, Qt::Uninitialized);
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<char>(x & 0xff);
    }
    return b;
}

class Recording {
public:
    ProgressCallback callback()
    {
        return [this](std::int64_t done, std::int64_t total) {
            std::lock_guard lock(_m);
            _calls.emplace_back(done, total);
        };
    }
    Progress calls() const
    {
        std::lock_guard lock(_m);
        return _calls;
    }

private:
    mutable std::mutex _m;
    Progress _calls;
};

class DownloadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The download precision follows the configured recognizer: 8-bit on the CPU.
        Transcriber configured(QStringLiteral("tiny.en"), QStringLiteral("cpu"), QStringLiteral("auto"));
        model = blob(700 * 1024, 1);
        vad = blob(600 * 1024, 2);
        server.serve(WHISPER, "ggml-tiny.en.bin", model);
        server.serve(VAD, "ggml-silero-v6.2.0.bin", vad);
    }

    QString blob_path(const std::string& repo, const QByteArray& bytes) const
    {
        return hub::repo_folder(QString::fromStdString(repo), hub.cache()) + "/blobs/" +
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    QStringList files_under(const QString& dir) const { return test::files_under(dir); }

    HubServer server;
    PrivateHub hub{server.endpoint()};
    QByteArray model, vad;
};

}  // namespace talvoro::test
