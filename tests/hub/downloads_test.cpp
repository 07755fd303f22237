// Model downloads against a hub stand-in on 127.0.0.1: the cache layout, progress aggregation,
// resume after a cut and the token's handling.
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

// ---- aggregation ----------------------------------------------------------------------------

struct TrackerRow {
    const char* unit;
    // An empty optional stands for a tracker whose size is not known; the aggregate counts that as
    // 0 in the total but still adds its position.
    std::optional<std::int64_t> total;
    std::int64_t n;
};
// One row of the table: the trackers to create, in order, and the single done/total pair the
// aggregate must report for them.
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
    // The position goes in as `initial` rather than through an update, so creating the trackers
    // emits nothing and the one call asserted below comes from the `update(0)` alone.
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
    // This has to be an ASSERT: the lines after it index `calls[0]`, which an empty recording does
    // not have.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, c.done);
    EXPECT_EQ(calls[0].second, c.total);
}

// The rows pin a three-step choice. If a tracker in unit "B" has a total of at least 524,288, just
// those large ones are summed: 30,000,000 + 2,200,000 = 32,200,000 of 77,200,000, with the
// 2,300-byte file and the "it" tracker left out. With no large one, all "B" trackers are summed:
// 100 + 1,000 = 1,100 of 402,300. With no "B" tracker at all, the others are used, giving 2 of 5.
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
    // `t` is still held here, after `end()`. The update must not reach the old callback, and a
    // live count of 0 shows that `end()` drops trackers that their owners still keep alive.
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
    const QString pointer = repo + "/snapshots/" + HubServer::COMMIT + "/ggml-tiny.en.bin";
    EXPECT_TRUE(QFileInfo(pointer).isSymLink());
    EXPECT_EQ(test::read_file(pointer), model);
    EXPECT_EQ(hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en.bin"), QFileInfo(pointer).absoluteFilePath());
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
    // Two GETs is one per file, all from the first call. Requests by other methods are not counted
    // here.
    EXPECT_EQ(server.count("GET", "/resolve/"), 2);
}

TEST_F(DownloadsTest, CallbackThatThrowsDoesNotStopTheDownload)
{
    // An exception that escaped `download` would fail the test by itself; the cache check then
    // shows that the files arrived as well.
    download("tiny.en", [](std::int64_t, std::int64_t) { throw std::runtime_error("display broke"); });
    EXPECT_TRUE(is_cached("tiny.en"));
}

// The way a model chosen meanwhile ends a download: at the callback's next call, keeping what
// arrived for the next download of that model to resume.
TEST_F(DownloadsTest, CallbackThatCancelsEndsTheDownloadAndTheNextOneResumes)
{
    const std::int64_t stop_at = 200 * 1024;
    const QString msg = what([&] {
        download("tiny.en", [&](std::int64_t done, std::int64_t) {
            if (done >= stop_at)
                throw DownloadCanceled();
        });
    });
    EXPECT_FALSE(msg.isEmpty()) << "the download went on to its end";
    EXPECT_FALSE(is_cached("tiny.en"));
    const QString partial = blob_path(WHISPER, model) + ".incomplete";
    EXPECT_GE(QFileInfo(partial).size(), stop_at);
    EXPECT_LT(QFileInfo(partial).size(), model.size());
    EXPECT_EQ(CallbackProgress::live_count(), 0u);
    EXPECT_FALSE(CallbackProgress::has_callback());

    download("tiny.en");
    EXPECT_TRUE(is_cached("tiny.en"));
    EXPECT_EQ(test::read_file(*hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en.bin")), model);
    bool resumed = false;
    for (const auto& s : server.seen())
        resumed = resumed || (s.method == "GET" && s.path.find("ggml-tiny.en.bin") != std::string::npos && !s.range.empty());
    EXPECT_TRUE(resumed);
}

TEST_F(DownloadsTest, RepositoryIdDownloadsThatRepositorysFileForThePrecision)
{
    // The repository offers two precisions and a file that is no model. The fixture configures the
    // CPU, so the q5_1 file must be fetched and the plain one left alone.
    server.serve("someone/whisper-custom", "ggml-model.bin", blob(1000, 3));
    server.serve("someone/whisper-custom", "ggml-model-q5_1.bin", blob(900, 4));
    server.serve("someone/whisper-custom", "README.md", "hello");
    EXPECT_EQ(repo_for("someone/whisper-custom"), "someone/whisper-custom");
    EXPECT_EQ(repo_for("small.en"), "ggerganov/whisper.cpp");
    download("someone/whisper-custom");
    EXPECT_TRUE(is_cached("someone/whisper-custom"));
    EXPECT_TRUE(hub::try_cached_file("someone/whisper-custom", "ggml-model-q5_1.bin").has_value());
    EXPECT_FALSE(hub::try_cached_file("someone/whisper-custom", "ggml-model.bin").has_value());
    // Counted after both the download and the `is_cached` call, so together they may ask for the
    // repository's description just once.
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
    // Without this count the loop above would also pass if no request had been redirected, since
    // its `/cdn/` check would never run.
    EXPECT_EQ(server.count("GET", "/cdn/"), 2);
    EXPECT_FALSE(out.text().contains("hf_secret"));
}

TEST_F(DownloadsTest, RefusedAccessNamesTheTokenVariableNotTheToken)
{
    server.set_fault(WHISPER, "ggml-tiny.en.bin", {.status = 401});
    ScopedEnv token("HF_TOKEN", QByteArray("hf_secret_token_123"));
    const QString msg = what([] { download("tiny.en"); });
    EXPECT_TRUE(msg.contains("HTTP 401")) << msg.toStdString();
    EXPECT_TRUE(msg.contains("HF_TOKEN"));
    EXPECT_FALSE(msg.contains("hf_secret"));
}

TEST_F(DownloadsTest, TokenWithALineBreakIsRefusedWithoutShowingIt)
{
    // A line break inside a header value would end that header and turn the rest into another one,
    // so the value has to be refused as a whole.
    ScopedEnv token("HF_TOKEN", QByteArray("hf_abc\r\nX-Evil: 1"));
    const QString msg = what([] { download("tiny.en"); });
    EXPECT_TRUE(msg.contains("HF_TOKEN is not a valid token")) << msg.toStdString();
    EXPECT_FALSE(msg.contains("hf_abc"));
    // No HEAD for a file was seen, so the refusal comes before the token could be sent with one.
    EXPECT_EQ(server.count("HEAD", "/resolve/"), 0);
}

TEST_F(DownloadsTest, ResumesACutTransferWithARangeRequest)
{
    const int cut = 300 * 1024;
    server.set_fault(WHISPER, "ggml-tiny.en.bin", {.cut_after = cut});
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
    EXPECT_EQ(test::read_file(*hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en.bin")), model);
    EXPECT_FALSE(QFileInfo::exists(partial));
    int ranged = 0;
    for (const auto& s : server.seen())
        if (s.method == "GET" && s.path.find("ggml-tiny.en.bin") != std::string::npos && !s.range.empty()) {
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
    server.set_fault(WHISPER, "ggml-tiny.en.bin", {.cut_after = 200 * 1024});
    EXPECT_FALSE(what([] { download("tiny.en"); }).isEmpty());
    server.set_fault(WHISPER, "ggml-tiny.en.bin", {.ignore_range = true});
    download("tiny.en");
    EXPECT_EQ(test::read_file(*hub::try_cached_file("ggerganov/whisper.cpp", "ggml-tiny.en.bin")), model);
}

}  // namespace
