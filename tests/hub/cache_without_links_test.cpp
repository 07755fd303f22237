// A model cache on a drive where symbolic links cannot be made (here a real FAT file system,
// mounted through FUSE): each blob moves into its snapshot rather than being copied there, and
// every reader still finds the model through the snapshot without fetching it again.
#include "hub_client.h"
#include "speech_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace talvoro;
using talvoro::test::HubServer;
using talvoro::test::PrivateHub;

namespace {

const QString REPO = QStringLiteral("acme/fat-model");
const QString FILE_NAME = QStringLiteral("ggml-fat.bin");
const QString OLD_COMMIT = QStringLiteral("0000000000111111111122222222223333333333");

QByteArray content(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xff);
    return b;
}

// Runs a tool to its end; its exit code, or -1 when it did not start or end in time.
int run(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool mounted(const QString& dir)
{
    QFile mounts(QStringLiteral("/proc/mounts"));
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(" " + dir.toUtf8() + " ");
}

class CacheWithoutLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"), {"/usr/sbin", "/sbin"});
        const QString fusefat = QStandardPaths::findExecutable(QStringLiteral("fusefat"));
        _fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount"));
        if (mkfs.isEmpty() || fusefat.isEmpty() || _fusermount.isEmpty())
            GTEST_SKIP() << "needs mkfs.vfat, fusefat and fusermount (Debian packages dosfstools, fusefat)";
        if (!QFileInfo(QStringLiteral("/dev/fuse")).isWritable())
            GTEST_SKIP() << "/dev/fuse cannot be opened here";
        ASSERT_TRUE(_dir.isValid());
        const QString image = _dir.filePath(QStringLiteral("drive.img"));
        cache = _dir.filePath(QStringLiteral("drive"));
        ASSERT_TRUE(QDir().mkpath(cache));
        QString out;
        ASSERT_EQ(run(mkfs, {QStringLiteral("-C"), image, QStringLiteral("32768")}, &out), 0) << out.toStdString();
        if (run(fusefat, {QStringLiteral("-o"), QStringLiteral("rw+"), image, cache}, &out) != 0)
            GTEST_SKIP() << "the FAT image could not be mounted: " << out.toStdString();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!mounted(cache) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(mounted(cache));
        _mounted = true;
        // The premise: this drive takes no symbolic link.
        std::error_code ec;
        std::filesystem::create_symlink("target", (cache + QStringLiteral("/probe")).toStdString(), ec);
        ASSERT_TRUE(ec) << "the FAT drive took a symbolic link";
        server.serve(REPO.toStdString(), FILE_NAME.toStdString(), bytes);
    }

    void TearDown() override
    {
        if (!_mounted)
            return;
        // The FUSE process may still be busy for a moment after the last file closed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (run(_fusermount, {QStringLiteral("-u"), cache}) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(mounted(cache));
    }

    QString repo_dir() const { return hub::repo_folder(REPO, cache); }
    QString blob() const
    {
        return repo_dir() + QStringLiteral("/blobs/") +
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    QString snapshot_file(const QString& commit) const
    {
        return QStringLiteral("%1/snapshots/%2/%3").arg(repo_dir(), commit, FILE_NAME);
    }

    HubServer server;
    PrivateHub hub{server.endpoint()};
    QByteArray bytes = content(1024 * 1024, 7);
    QString cache;

private:
    QTemporaryDir _dir;
    QString _fusermount;
    bool _mounted = false;
};

TEST_F(CacheWithoutLinks, TheBlobMovesIntoTheSnapshotAndIsFoundThereWithoutAnotherTransfer)
{
    const QString path = hub::download_file(REPO, FILE_NAME, cache);
    const QString placed = snapshot_file(QLatin1String(HubServer::COMMIT));
    EXPECT_EQ(QFileInfo(path).absoluteFilePath(), QFileInfo(placed).absoluteFilePath());
    EXPECT_EQ(test::read_file(placed), bytes);
    // Moved, not copied: the drive holds the model once.
    EXPECT_FALSE(QFileInfo::exists(blob()));
    for (const QString& f : test::files_under(cache)) {
        EXPECT_FALSE(f.endsWith(".incomplete")) << f.toStdString();
        EXPECT_FALSE(f.endsWith(".lock")) << f.toStdString();
    }
    // Every reader of the layout finds it through the snapshot.
    const std::optional<QString> cached = hub::try_cached_file(REPO, FILE_NAME, cache);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(test::read_file(*cached), bytes);
    EXPECT_EQ(hub::cached_files(REPO, cache), std::vector<QString>{FILE_NAME});
    // Asked again, with the hub reachable: the missing blob brings no second transfer.
    EXPECT_EQ(hub::download_file(REPO, FILE_NAME, cache), path);
    EXPECT_EQ(hub::snapshot_download(REPO, {FILE_NAME}, cache),
              QStringLiteral("%1/snapshots/%2").arg(repo_dir(), QLatin1String(HubServer::COMMIT)));
    EXPECT_EQ(server.downloads(), 1);
    EXPECT_EQ(test::read_file(path), bytes);
}

TEST_F(CacheWithoutLinks, ASnapshotOfAnOlderRevisionGivesItsBlobToTheNewOne)
{
    hub::download_file(REPO, FILE_NAME, cache);
    ASSERT_EQ(server.downloads(), 1);
    // As if the cache had been filled when main was an older commit, and the file did not
    // change since.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(snapshot_file(OLD_COMMIT)).absolutePath()));
    ASSERT_TRUE(QFile::rename(snapshot_file(QLatin1String(HubServer::COMMIT)), snapshot_file(OLD_COMMIT)));
    test::write_file(repo_dir() + QStringLiteral("/refs/main"), OLD_COMMIT.toUtf8());

    const QString path = hub::download_file(REPO, FILE_NAME, cache);
    EXPECT_EQ(server.downloads(), 1);
    EXPECT_EQ(QFileInfo(path).absoluteFilePath(),
              QFileInfo(snapshot_file(QLatin1String(HubServer::COMMIT))).absoluteFilePath());
    EXPECT_EQ(test::read_file(path), bytes);
    EXPECT_FALSE(QFileInfo::exists(snapshot_file(OLD_COMMIT)));
    EXPECT_FALSE(QFileInfo::exists(blob()));
    EXPECT_EQ(hub::try_cached_file(REPO, FILE_NAME, cache), QFileInfo(path).absoluteFilePath());
}

TEST_F(CacheWithoutLinks, AnotherRevisionsDifferentFileIsNotTakenForTheBlob)
{
    // The older revision's file of that name has other bytes (of the same length): the
    // checksum, not the name, says whether it is the blob.
    const QByteArray older = content(bytes.size(), 99);
    test::write_file(snapshot_file(OLD_COMMIT), older);
    test::write_file(repo_dir() + QStringLiteral("/refs/main"), OLD_COMMIT.toUtf8());

    const QString path = hub::download_file(REPO, FILE_NAME, cache);
    EXPECT_EQ(server.downloads(), 1);
    EXPECT_EQ(test::read_file(path), bytes);
    EXPECT_EQ(test::read_file(snapshot_file(OLD_COMMIT)), older);
}

}  // namespace
