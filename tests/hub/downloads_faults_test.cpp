// Model downloads against a hub stand-in on 127.0.0.1 that fails: rejection of wrong sizes and
// checksums, error messages, offline mode, unsafe names, files outside the repository, and the
// model preparation's progress over the real download.
#include "audio.h"
#include "config.h"
#include "controller.h"
#include "downloads.h"
#include "downloads_fixture.h"
#include "hub_client.h"
#include "speech_test_support.h"
#include "transcriber.h"
#include "idle_parts.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>
#include <mutex>

using namespace talvoro;
using namespace talvoro::test;
using downloads_detail::CallbackProgress;

namespace {

struct RejectCase {
    const char* name;
    HubServer::Fault fault;
    const char* message;
};

class RejectTest : public DownloadsTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTest, LeavesNoFileUnderTheFinalName)
{
    server.set_fault(WHISPER, "ggml-tiny.en.bin", GetParam().fault);
    const QString msg = what([] { download("tiny.en"); });
    EXPECT_TRUE(msg.contains(GetParam().message)) << msg.toStdString();
    EXPECT_FALSE(is_cached("tiny.en"));
    EXPECT_FALSE(hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en.bin").has_value());
    for (const QString& f : files_under(hub.cache()))
        EXPECT_FALSE(f.contains("snapshots") && f.contains("tiny")) << f.toStdString();
    EXPECT_FALSE(QFileInfo::exists(blob_path(WHISPER, model)));
    EXPECT_EQ(CallbackProgress::live_count(), 0u);
    EXPECT_FALSE(CallbackProgress::has_callback());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RejectTest,
    ::testing::Values(RejectCase{"WrongChecksum", {.wrong_sha = true}, "SHA-256 does not match"},
                      RejectCase{"AnnouncedSizeTooLarge", {.size_delta = 4096}, "expected"},
                      RejectCase{"AnnouncedSizeTooSmall", {.size_delta = -4096}, "expected"},
                      RejectCase{"NotFound", {.status = 404}, "was not found (HTTP 404)"},
                      RejectCase{"ServerError", {.status = 500}, "HTTP 500"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadsTest, StalledTransferFailsAfterTheTimeout)
{
    ScopedEnv timeout("HF_HUB_DOWNLOAD_TIMEOUT", QByteArray("1"));
    server.set_fault(WHISPER, "ggml-tiny.en.bin", {.stall_after = 100 * 1024});
    const auto t0 = std::chrono::steady_clock::now();
    const QString msg = what([] { download("tiny.en"); });
    std::printf("stall detected after %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_TRUE(msg.contains("stalled")) << msg.toStdString();
    EXPECT_FALSE(is_cached("tiny.en"));
}

TEST_F(DownloadsTest, UnknownRepositoryIsReported)
{
    const QString msg = what([] { download("nobody/nothing-here"); });
    EXPECT_TRUE(msg.contains("'nobody/nothing-here' was not found (HTTP 404)")) << msg.toStdString();
}

TEST_F(DownloadsTest, OfflineWithNothingCachedSaysSo)
{
    ScopedEnv offline("HF_HUB_OFFLINE", QByteArray("1"));
    const QString msg = what([] { download("tiny.en"); });
    EXPECT_TRUE(msg.contains("not in the local model cache")) << msg.toStdString();
    EXPECT_TRUE(msg.contains("HF_HUB_OFFLINE"));
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(DownloadsTest, OfflineWithTheModelCachedSucceedsWithoutTheNetwork)
{
    download("tiny.en");
    const auto before = server.seen().size();
    ScopedEnv offline("HF_HUB_OFFLINE", QByteArray("1"));
    download("tiny.en");
    EXPECT_TRUE(is_cached("tiny.en"));
    EXPECT_EQ(server.seen().size(), before);
}

TEST(DownloadsUnreachable, NoServerGivesAReadableMessage)
{
    // A port that was free a moment ago: nothing listens there.
    int port;
    {
        HubServer gone;
        port = gone.port();
    }
    PrivateHub hub(QStringLiteral("http://127.0.0.1:%1").arg(port));
    const QString msg = what([] { download("tiny.en"); });
    EXPECT_TRUE(msg.contains("cannot reach the model hub")) << msg.toStdString();
    EXPECT_FALSE(is_cached("tiny.en"));
    EXPECT_EQ(CallbackProgress::live_count(), 0u);
}

class UnsafeNameTest : public DownloadsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsafeNameTest, IsRefusedAndWritesNothing)
{
    const QString name = QString::fromUtf8(GetParam());
    EXPECT_FALSE(is_cached(name));
    const QString msg = what([&] { download(name); });
    EXPECT_TRUE(msg.contains("is not a model name or a hub repository id")) << msg.toStdString();
    EXPECT_TRUE(files_under(hub.cache()).isEmpty());
    EXPECT_TRUE(server.seen().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest,
                         ::testing::Values("..", "../../etc", "/etc/passwd", "http://evil.example/x/y", "owner\\name",
                                           "owner/../name", "owner/na/me", "owner/..", "", "owner/name with space",
                                           "C:/models"));

TEST_F(DownloadsTest, DownloadFileIntoAFolderIsFoundBySingleFileLookup)
{
    QTemporaryDir folder;
    const QByteArray gguf = blob(2000, 9);
    server.serve("acme/tiny-llm", "model-Q4.gguf", gguf);
    Recording rec;
    download_file("acme/tiny-llm", "model-Q4.gguf", folder.path(), rec.callback());
    const auto found = hub::try_cached_file("acme/tiny-llm", "model-Q4.gguf", folder.path());
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->startsWith(folder.path() + "/models--acme--tiny-llm/snapshots/"));
    EXPECT_EQ(test::read_file(*found), gguf);
    // A small file: its bytes are what the progress follows; the file counter does not count.
    ASSERT_FALSE(rec.calls().empty());
    EXPECT_EQ(rec.calls().back(), Progress::value_type(gguf.size(), gguf.size()));
    EXPECT_FALSE(hub::try_cached_file("acme/tiny-llm", "model-Q4.gguf").has_value()) << "not in the default cache";
    EXPECT_EQ(CallbackProgress::live_count(), 0u);
}

TEST_F(DownloadsTest, DownloadFileRefusesPathsOutsideTheRepository)
{
    QTemporaryDir folder;
    for (const char* bad : {"../escape.gguf", "/abs.gguf", "a\\b.gguf", "sub/../../x"}) {
        const QString msg = what([&] { download_file("acme/tiny-llm", bad, folder.path()); });
        EXPECT_TRUE(msg.contains("not a valid file name")) << bad << ": " << msg.toStdString();
    }
    EXPECT_TRUE(files_under(folder.path()).isEmpty());
}

TEST(HubPatterns, ShellStyleMatching)
{
    EXPECT_TRUE(hub::matches_pattern("vocabulary.txt", "vocabulary.*"));
    EXPECT_TRUE(hub::matches_pattern("model.bin", "model.bin"));
    EXPECT_FALSE(hub::matches_pattern("model.bin.part", "model.bin"));
    EXPECT_TRUE(hub::matches_pattern("a/b.bin", "*.bin"));
    EXPECT_FALSE(hub::matches_pattern("modelXbin", "model.bin"));
    EXPECT_TRUE(hub::matches_pattern("ggml-q8.bin", "ggml-q[0-9].bin"));
}

// ---- model preparation with the real download ------------------------------------------------

TEST_F(DownloadsTest, ModelPreparationReportsEachWholePercentOnce)
{
    // A model of 3 MiB sent in 16 KiB chunks: many reports per percent.
    model = blob(3 * 1024 * 1024, 5);
    server.serve(WHISPER, "ggml-tiny.en.bin", model);
    test::TempAppData appdata;
    Config config;
    config.set("model", "tiny.en");
    config.set("device", "cpu");
    ControllerParts parts;
    parts.recorder = std::make_unique<Recorder>();
    parts.transcriber = std::make_unique<Transcriber>("tiny.en", "cpu", "auto");
    parts.history = std::make_unique<test::NoHistory>();
    parts.make_hotkey = [](const QString&, std::function<void()>, std::function<void()>) {
        return std::make_unique<test::IdleHotkey>();
    };
    parts.is_cached = [](const QString& name) { return is_cached(name); };
    parts.download = [](const QString& name, const ProgressCallback& cb) { download(name, cb); };
    Controller controller(config, std::move(parts));

    std::mutex m;
    std::condition_variable cv;
    QStringList events;
    auto add = [&](const QString& e) {
        std::lock_guard lock(m);
        events << e;
        cv.notify_all();
    };
    QObject::connect(&controller, &Controller::modelStatusChanged, &controller, [&](const QString& s) { add("status:" + s); },
                     Qt::DirectConnection);
    QObject::connect(&controller, &Controller::modelProgress, &controller, [&](const QString& s) { add("progress:" + s); },
                     Qt::DirectConnection);
    QObject::connect(&controller, &Controller::info, &controller, [&](const QString& s) { add("info:" + s); }, Qt::DirectConnection);
    controller.preload_model();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return events.filter("info:").size() >= 1; }));
    }
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events[0], "status:downloading");
    EXPECT_EQ(events[1], "progress:Downloading tiny.en...");
    EXPECT_EQ(events[2], "progress:Downloading tiny.en... 0% (0/3 MB)");
    // The model file's percentages rise one whole percent at a time, each once; then the total
    // grows by the voice-activity file and the percentage falls.
    QStringList progress = events.filter("progress:Downloading tiny.en... ");
    std::vector<int> pcts;
    for (const QString& p : progress)
        pcts.push_back(p.section("... ", 1).section('%', 0, 0).toInt());
    int fall = -1;
    for (std::size_t i = 1; i < pcts.size(); ++i) {
        EXPECT_NE(pcts[i], pcts[i - 1]) << "one message per change";
        if (pcts[i] < pcts[i - 1]) {
            EXPECT_EQ(fall, -1) << "only one fall, when the second file starts";
            fall = static_cast<int>(i);
        }
    }
    ASSERT_GT(fall, 0);
    EXPECT_EQ(pcts[fall - 1], 100);
    EXPECT_EQ(pcts.back(), 100);
    EXPECT_EQ(progress.back(), "progress:Downloading tiny.en... 100% (3/3 MB)");
    // The stand-in serves no real model: the load fails after the download, in this order.
    const qsizetype loading = events.indexOf("status:loading");
    ASSERT_GT(loading, 0);
    EXPECT_EQ(events.mid(loading, 2).value(1), "status:error");
    EXPECT_TRUE(events.last().startsWith("info:Model load failed: ")) << events.last().toStdString();
}

}  // namespace
