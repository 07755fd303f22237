// Model downloads against a hub stand-in on 127.0.0.1: the cache layout, progress aggregation,
// resume after a cut, rejection of wrong sizes and checksums, error messages, offline mode,
// unsafe names and the token's handling.
#include "audio.h"
#include "config.h"
#include "controller.h"
#include "downloads.h"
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
using talvoro::test::HubServer;
using talvoro::test::PrivateHub;
using talvoro::test::ScopedEnv;
using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;
using downloads_detail::CallbackProgress;

namespace {

const std::string WHISPER = "ggerganov/whisper.cpp";
const std::string VAD = "ggml-org/whisper-vad";

// Deterministic bytes of a given size, distinct per seed.
QByteArray blob(int size, int seed = 1)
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

QString what(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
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
        server.serve(WHISPER, "ggml-tiny.en-q5_1.bin", model);
        server.serve(VAD, "ggml-silero-v6.2.0.bin", vad);
    }

    QString blob_path(const std::string& repo, const QByteArray& bytes) const
    {
        return hub::repo_folder(QString::fromStdString(repo), hub.cache()) + "/blobs/" +
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    QStringList files_under(const QString& dir) const
    {
        QStringList out;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(dir).relativeFilePath(it.next());
        out.sort();
        return out;
    }

    HubServer server;
    PrivateHub hub{server.endpoint()};
    QByteArray model, vad;
};

// ---- aggregation ----------------------------------------------------------------------------

struct TrackerRow {
    const char* unit;
    std::optional<std::int64_t> total;
    std::int64_t n;
};
struct AggregateCase {
    const char* name;
    std::vector<TrackerRow> trackers;
    std::int64_t done, total;
};

class AggregateTest : public ::testing::TestWithParam<AggregateCase> {};

TEST_P(AggregateTest, SumsTheChosenTrackers)
{
    const AggregateCase& c = GetParam();
    Recording rec;
    CallbackProgress::begin(rec.callback());
    std::vector<std::shared_ptr<hub::ProgressTracker>> trackers;
    for (const auto& row : c.trackers) {
        hub::TrackerOptions o;
        o.unit = QString::fromLatin1(row.unit);
        o.total = row.total;
        o.initial = row.n;
        trackers.push_back(CallbackProgress::create(o));
    }
    trackers.back()->update(0);  // the aggregate is emitted on updates only
    CallbackProgress::end();
    const Progress calls = rec.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, c.done);
    EXPECT_EQ(calls[0].second, c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AggregateTest,
    ::testing::Values(
        AggregateCase{"LargeFilesOnly",
                      {{"B", 75'000'000, 30'000'000}, {"B", 2'200'000, 2'200'000}, {"B", 2'300, 2'300}, {"it", 5, 3}},
                      32'200'000, 77'200'000},
        AggregateCase{"SmallBytesWhenNoLarge", {{"B", 2'300, 100}, {"B", 400'000, 1'000}, {"it", 5, 3}}, 1'100, 402'300},
        AggregateCase{"ExactlyHalfAMebibyteIsLarge", {{"B", 524'288, 10}, {"B", 524'287, 20}}, 10, 524'288},
        AggregateCase{"NoBytesAtAll", {{"it", 5, 2}}, 2, 5},
        AggregateCase{"AbsentTotalCountsZero", {{"B", std::nullopt, 700}, {"B", 1'000, 5}}, 705, 1'000},
        AggregateCase{"UnitlessIsNotBytes", {{"", 10, 4}, {"B", 100, 50}}, 50, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Aggregator, UpdatesOutsideADownloadEmitNothing)
{
    Recording rec;
    CallbackProgress::begin(rec.callback());
    hub::TrackerOptions o;
    o.unit = QStringLiteral("B");
    o.total = 10;
    auto t = CallbackProgress::create(o);
    CallbackProgress::end();
    t->update(5);
    EXPECT_TRUE(rec.calls().empty());
    EXPECT_EQ(CallbackProgress::live_count(), 0u);
    EXPECT_FALSE(CallbackProgress::has_callback());
}

// ---- whole downloads ------------------------------------------------------------------------

TEST_F(DownloadsTest, FetchesModelAndVoiceActivityFileIntoTheHubLayout)
{
    EXPECT_FALSE(is_cached("tiny.en"));
    Recording rec;
    download("tiny.en", rec.callback());
    EXPECT_TRUE(is_cached("tiny.en"));

    const QString repo = hub::repo_folder("ggerganov/whisper.cpp", hub.cache());
    EXPECT_EQ(test::read_file(repo + "/refs/main"), QByteArray(HubServer::COMMIT));
    const QString pointer = repo + "/snapshots/" + HubServer::COMMIT + "/ggml-tiny.en-q5_1.bin";
    EXPECT_TRUE(QFileInfo(pointer).isSymLink());
    EXPECT_EQ(test::read_file(pointer), model);
    EXPECT_EQ(hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en-q5_1.bin"), QFileInfo(pointer).absoluteFilePath());
    EXPECT_EQ(test::read_file(*hub::try_cached_file("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin")), vad);
    // Only the two needed files, nothing partial left behind.
    EXPECT_EQ(server.count("GET", "/resolve/"), 2);
    for (const QString& f : files_under(hub.cache()))
        EXPECT_FALSE(f.endsWith(".incomplete")) << f.toStdString();

    // Progress: byte sums over the large files; the total grows in a step when the
    // voice-activity file starts, and the last report is complete.
    const Progress calls = rec.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().second, model.size());
    EXPECT_EQ(calls.back(), Progress::value_type(model.size() + vad.size(), model.size() + vad.size()));
    bool grew = false;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].first, calls[i - 1].first);
        if (calls[i].second > calls[i - 1].second) {
            grew = true;
            EXPECT_EQ(calls[i - 1].first, model.size()) << "the second file starts after the first ended";
        }
    }
    EXPECT_TRUE(grew);
    EXPECT_EQ(CallbackProgress::live_count(), 0u);
    EXPECT_FALSE(CallbackProgress::has_callback());
}

TEST_F(DownloadsTest, SecondDownloadTransfersNothingAgain)
{
    download("tiny.en");
    download("tiny.en");
    EXPECT_EQ(server.count("GET", "/resolve/"), 2);
}

TEST_F(DownloadsTest, CallbackThatThrowsDoesNotStopTheDownload)
{
    download("tiny.en", [](std::int64_t, std::int64_t) { throw std::runtime_error("display broke"); });
    EXPECT_TRUE(is_cached("tiny.en"));
}

TEST_F(DownloadsTest, RepositoryIdDownloadsThatRepositorysFileForThePrecision)
{
    server.serve("someone/whisper-custom", "ggml-model.bin", blob(1000, 3));
    server.serve("someone/whisper-custom", "ggml-model-q5_1.bin", blob(900, 4));
    server.serve("someone/whisper-custom", "README.md", "hello");
    EXPECT_EQ(repo_for("someone/whisper-custom"), "someone/whisper-custom");
    EXPECT_EQ(repo_for("small.en"), "ggerganov/whisper.cpp");
    download("someone/whisper-custom");
    EXPECT_TRUE(is_cached("someone/whisper-custom"));
    EXPECT_TRUE(hub::try_cached_file("someone/whisper-custom", "ggml-model-q5_1.bin").has_value());
    EXPECT_FALSE(hub::try_cached_file("someone/whisper-custom", "ggml-model.bin").has_value());
    EXPECT_EQ(server.count("GET", "/api/models/someone/whisper-custom"), 1);
}

TEST_F(DownloadsTest, LargeFilesFromAnotherHostReceiveNoToken)
{
    server.redirect_large_files(true);
    ScopedEnv token("HF_TOKEN", QByteArray("hf_secret_token_123"));
    test::CapturedStdout out;
    download("tiny.en");
    EXPECT_TRUE(is_cached("tiny.en"));
    for (const auto& s : server.seen()) {
        if (s.path.find("/resolve/") != std::string::npos) {
            EXPECT_EQ(s.authorization, "Bearer hf_secret_token_123");
        }
        if (s.path.find("/cdn/") != std::string::npos) {
            EXPECT_EQ(s.authorization, "") << "the token went to the file store";
        }
    }
    EXPECT_EQ(server.count("GET", "/cdn/"), 2);
    EXPECT_FALSE(out.text().contains("hf_secret"));
}

TEST_F(DownloadsTest, RefusedAccessNamesTheTokenVariableNotTheToken)
{
    server.set_fault(WHISPER, "ggml-tiny.en-q5_1.bin", {.status = 401});
    ScopedEnv token("HF_TOKEN", QByteArray("hf_secret_token_123"));
    const QString msg = what([] { download("tiny.en"); });
    EXPECT_TRUE(msg.contains("HTTP 401")) << msg.toStdString();
    EXPECT_TRUE(msg.contains("HF_TOKEN"));
    EXPECT_FALSE(msg.contains("hf_secret"));
}

TEST_F(DownloadsTest, TokenWithALineBreakIsRefusedWithoutShowingIt)
{
    ScopedEnv token("HF_TOKEN", QByteArray("hf_abc\r\nX-Evil: 1"));
    const QString msg = what([] { download("tiny.en"); });
    EXPECT_TRUE(msg.contains("HF_TOKEN is not a valid token")) << msg.toStdString();
    EXPECT_FALSE(msg.contains("hf_abc"));
    EXPECT_EQ(server.count("HEAD", "/resolve/"), 0);
}

TEST_F(DownloadsTest, ResumesACutTransferWithARangeRequest)
{
    const int cut = 300 * 1024;
    server.set_fault(WHISPER, "ggml-tiny.en-q5_1.bin", {.cut_after = cut});
    const QString first = what([] { download("tiny.en"); });
    EXPECT_TRUE(first.contains("interrupted")) << first.toStdString();
    EXPECT_FALSE(is_cached("tiny.en"));
    const QString partial = blob_path(WHISPER, model) + ".incomplete";
    EXPECT_EQ(QFileInfo(partial).size(), cut);
    EXPECT_FALSE(QFileInfo::exists(blob_path(WHISPER, model)));
    EXPECT_EQ(CallbackProgress::live_count(), 0u);
    EXPECT_FALSE(CallbackProgress::has_callback());

    Recording rec;
    download("tiny.en", rec.callback());
    EXPECT_TRUE(is_cached("tiny.en"));
    EXPECT_EQ(test::read_file(*hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en-q5_1.bin")), model);
    EXPECT_FALSE(QFileInfo::exists(partial));
    int ranged = 0;
    for (const auto& s : server.seen())
        if (s.method == "GET" && s.path.find("ggml-tiny.en-q5_1.bin") != std::string::npos && !s.range.empty()) {
            EXPECT_EQ(s.range, "bytes=" + std::to_string(cut) + "-");
            ++ranged;
        }
    EXPECT_EQ(ranged, 1);
    // The resumed tracker starts where the partial file ends.
    ASSERT_FALSE(rec.calls().empty());
    EXPECT_GE(rec.calls().front().first, cut);
}

TEST_F(DownloadsTest, ServerThatIgnoresTheRangeStartsTheFileOver)
{
    server.set_fault(WHISPER, "ggml-tiny.en-q5_1.bin", {.cut_after = 200 * 1024});
    EXPECT_FALSE(what([] { download("tiny.en"); }).isEmpty());
    server.set_fault(WHISPER, "ggml-tiny.en-q5_1.bin", {.ignore_range = true});
    download("tiny.en");
    EXPECT_EQ(test::read_file(*hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en-q5_1.bin")), model);
}

struct RejectCase {
    const char* name;
    HubServer::Fault fault;
    const char* message;
};

class RejectTest : public DownloadsTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTest, LeavesNoFileUnderTheFinalName)
{
    server.set_fault(WHISPER, "ggml-tiny.en-q5_1.bin", GetParam().fault);
    const QString msg = what([] { download("tiny.en"); });
    EXPECT_TRUE(msg.contains(GetParam().message)) << msg.toStdString();
    EXPECT_FALSE(is_cached("tiny.en"));
    EXPECT_FALSE(hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en-q5_1.bin").has_value());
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
    server.set_fault(WHISPER, "ggml-tiny.en-q5_1.bin", {.stall_after = 100 * 1024});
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
    server.serve(WHISPER, "ggml-tiny.en-q5_1.bin", model);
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
