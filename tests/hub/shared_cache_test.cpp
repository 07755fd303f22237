// Two processes fetching the same file into one model cache at the same moment (two copies of
// the program, or the program and the hub's own tools): each blob is written under a lock file
// beside it, so one process transfers it while the other waits and then finds it complete. Without
// that, both appended to one ".incomplete" file and one removed the other's blob, leaving a
// snapshot link to nothing.
#include "hub_client.h"
#include "speech_test_support.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::test::HubServer;
using talvoro::test::PrivateHub;

namespace {

const std::string REPO = "acme/shared-model";
const std::string FILE_NAME = "ggml-shared.bin";

QByteArray content(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return b;
}

class SharedCache : public ::testing::Test {
protected:
    // Starts a writer process against the stand-in and the private cache.
    std::unique_ptr<QProcess> writer()
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(TALVORO_CACHE_WRITER), {QString::fromStdString(REPO), QString::fromStdString(FILE_NAME)});
        return p;
    }

    HubServer server;
    PrivateHub hub{server.endpoint()};  // the writers inherit HF_ENDPOINT and HF_HUB_CACHE
    QByteArray bytes = content(1024 * 1024);
};

TEST_F(SharedCache, TwoProcessesFetchingOneFileLeaveOneWholeBlob)
{
    // The first transfer waits until both processes have asked for the file: they overlap.
    server.serve(REPO, FILE_NAME, bytes, {.hold_for_requests = 3});
    auto a = writer();
    auto b = writer();
    for (QProcess* p : {a.get(), b.get()}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
    }
    const QString blob = hub::repo_folder(QString::fromStdString(REPO), hub.cache()) + "/blobs/" +
                         QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(test::read_file(blob), bytes);
    const auto cached = hub::try_cached_file(QString::fromStdString(REPO), QString::fromStdString(FILE_NAME));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(test::read_file(*cached), bytes);
    // One transfer; the other process waited for it. Nothing partial or locked is left.
    EXPECT_EQ(server.count("GET", "/resolve/main/" + FILE_NAME), 1);
    for (const QString& f : test::files_under(hub.cache())) {
        EXPECT_FALSE(f.endsWith(".incomplete")) << f.toStdString();
        EXPECT_FALSE(f.endsWith(".lock")) << f.toStdString();
    }
}

TEST_F(SharedCache, ALockLeftByAProcessThatDiedIsTakenOver)
{
    server.serve(REPO, FILE_NAME, bytes);
    const QString blobs = hub::repo_folder(QString::fromStdString(REPO), hub.cache()) + "/blobs";
    const QString blob = blobs + "/" + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // A writer killed while it held the lock leaves its lock file behind.
    QDir().mkpath(blobs);
    {
        QProcess holder;
        holder.start(QStringLiteral("sh"), {"-c", "sleep 30"});
        ASSERT_TRUE(holder.waitForStarted());
        const qint64 dead_pid = holder.processId();
        holder.kill();
        holder.waitForFinished();
        test::write_file(blob + ".lock", QByteArray::number(dead_pid) + "\ncache_writer\n" +
                                             QSysInfo::machineHostName().toUtf8() + "\n");
    }
    auto a = writer();
    ASSERT_TRUE(a->waitForFinished(60000));
    EXPECT_EQ(a->exitCode(), 0) << a->readAll().toStdString();
    EXPECT_EQ(test::read_file(blob), bytes);
    EXPECT_FALSE(QFileInfo::exists(blob + ".lock"));
}

}  // namespace
