// A server that sends more bytes than it announced (the size of the hub's checksum, or its
// Content-Length): the transfer stops at the announced size and fails as corrupt, the progress
// never passes 100 %, and nothing of it stays in the cache.
#include "downloads.h"
#include "hub_client.h"
#include "speech_test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>

using namespace talvoro;
using talvoro::test::HubServer;
using talvoro::test::PrivateHub;

namespace {

struct OversizeCase {
    const char* name;
    int size;
    int announced_less;  // bytes
    bool redirect;       // sent from the file store under another host name
};

class Oversize : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(Oversize, StopsAtTheAnnouncedSizeAndKeepsNothing)
{
    const OversizeCase& c = GetParam();
    HubServer server;
    PrivateHub hub(server.endpoint());
    server.redirect_large_files(c.redirect);
    server.serve("acme/big", "model.bin", QByteArray(c.size, 'x'), {.size_delta = -c.announced_less});
    const std::int64_t announced = c.size - c.announced_less;

    std::mutex m;
    std::int64_t most_done = 0, last_total = 0;
    QString failure;
    QTemporaryDir folder;
    try {
        download_file("acme/big", "model.bin", folder.path(), [&](std::int64_t done, std::int64_t total) {
            std::lock_guard lock(m);
            most_done = std::max(most_done, done);
            last_total = total;
        });
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    EXPECT_EQ(failure, QStringLiteral("download of 'model.bin' is corrupt: expected %1 bytes, the server sent more").arg(announced));
    EXPECT_EQ(last_total, announced);
    EXPECT_LE(most_done, announced) << "progress beyond 100 %";
    EXPECT_EQ(test::files_under(folder.path()).filter(QStringLiteral("/blobs/")), QStringList());
    EXPECT_EQ(test::files_under(folder.path()).filter(QStringLiteral("/snapshots/")), QStringList());
    EXPECT_FALSE(hub::try_cached_file("acme/big", "model.bin", folder.path()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Sizes, Oversize,
                         ::testing::Values(OversizeCase{"TwiceTheAnnouncedSize", 2 << 20, 1 << 20, false},
                                           OversizeCase{"OneByteMore", 700 * 1024, 1, false},
                                           OversizeCase{"FromTheFileStore", 2 << 20, 1 << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Oversize, ExactlyTheAnnouncedSizeStillArrives)
{
    HubServer server;
    PrivateHub hub(server.endpoint());
    const QByteArray bytes(700 * 1024, 'y');
    server.serve("acme/big", "model.bin", bytes);
    QTemporaryDir folder;
    download_file("acme/big", "model.bin", folder.path());
    const auto cached = hub::try_cached_file("acme/big", "model.bin", folder.path());
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(test::read_file(*cached), bytes);
}

}  // namespace
