// The enhancement module's bookkeeping: the catalog, the models folder, the progress reports, and
// the process-wide model and its GPU-to-CPU retry through a recording runtime.
#include "config.h"
#include "enhancer_fixtures.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <thread>

using namespace talvoro;
using namespace talvoro::enhancer;
using namespace talvoro::test;

namespace {

const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new talvoro::test::SettingsFolderForProcess);

// ---- catalog -------------------------------------------------------------------------------

TEST(Catalog, ModelsInOrderWithTheirFiles)
{
    struct Row {
        const char* key;
        QString label;
        const char* repo;
        const char* filename;
        double size_gb;
    };
    const Row rows[] = {
        {"qwen2.5-0.5b", QStringLiteral("Qwen2.5 0.5B — fastest (~0.4 GB)"), "Qwen/Qwen2.5-0.5B-Instruct-GGUF",
         "qwen2.5-0.5b-instruct-q4_k_m.gguf", 0.4},
        {"llama-3.2-1b", QStringLiteral("Llama 3.2 1B — Meta (~0.8 GB)"), "bartowski/Llama-3.2-1B-Instruct-GGUF",
         "Llama-3.2-1B-Instruct-Q4_K_M.gguf", 0.8},
        {"qwen2.5-1.5b", QStringLiteral("Qwen2.5 1.5B — balanced (~1.0 GB)"), "Qwen/Qwen2.5-1.5B-Instruct-GGUF",
         "qwen2.5-1.5b-instruct-q4_k_m.gguf", 1.0},
        {"gemma-2-2b", QStringLiteral("Google Gemma 2 2B — best quality (~1.6 GB)"), "bartowski/gemma-2-2b-it-GGUF",
         "gemma-2-2b-it-Q4_K_M.gguf", 1.6},
    };
    const auto& m = MODELS();
    ASSERT_EQ(m.size(), std::size(rows));
    for (std::size_t i = 0; i < m.size(); ++i) {
        SCOPED_TRACE(rows[i].key);
        EXPECT_EQ(m[i].key, rows[i].key);
        EXPECT_EQ(m[i].label, rows[i].label);
        EXPECT_EQ(m[i].repo, rows[i].repo);
        EXPECT_EQ(m[i].filename, rows[i].filename);
        EXPECT_DOUBLE_EQ(m[i].size_gb, rows[i].size_gb);
    }
    for (const ModelSpec& spec : m)
        EXPECT_TRUE(hub::is_repo_id(spec.repo)) << spec.repo.toStdString();
}

TEST(Catalog, ModelChoicesPairLabelsWithKeys)
{
    const auto choices = model_choices();
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0], std::make_pair(QStringLiteral("Qwen2.5 0.5B — fastest (~0.4 GB)"), QStringLiteral("qwen2.5-0.5b")));
    for (std::size_t i = 0; i < choices.size(); ++i)
        EXPECT_EQ(choices[i], std::make_pair(MODELS()[i].label, MODELS()[i].key));
}

TEST(Catalog, ResolveFallsBackToTheDefault)
{
    const std::optional<QString> keys[] = {std::nullopt, QString(), QStringLiteral("gpt-9"), QStringLiteral(" qwen2.5-0.5b"),
                                           QStringLiteral("QWEN2.5-0.5B")};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.value_or("<absent>").toStdString());
        EXPECT_EQ(resolve(key).key, "qwen2.5-0.5b");
    }
    EXPECT_EQ(resolve(QStringLiteral("gemma-2-2b")).key, "gemma-2-2b");
    EXPECT_EQ(resolve(QStringLiteral("llama-3.2-1b")).filename, "Llama-3.2-1B-Instruct-Q4_K_M.gguf");
    EXPECT_EQ(LocalEnhancer().spec.key, DEFAULT_MODEL_KEY);
    EXPECT_EQ(LocalEnhancer(QStringLiteral("qwen2.5-1.5b")).spec.key, "qwen2.5-1.5b");
}

TEST(Catalog, SystemPromptIsOneFixedLine)
{
    EXPECT_EQ(SYSTEM_PROMPT.size(), 599);
    EXPECT_FALSE(SYSTEM_PROMPT.contains(u'\n'));
    EXPECT_TRUE(SYSTEM_PROMPT.startsWith("You are a careful proofreader for raw speech-to-text dictation. "));
    EXPECT_TRUE(SYSTEM_PROMPT.endsWith("Do not wrap the result in quotation marks. Output only the corrected text."));
}

TEST(Module, ModelsFolderIsInTheSettingsFolder)
{
    EXPECT_EQ(QDir(MODELS_DIR()).absolutePath(), QDir(config_dir()).absoluteFilePath("models"));
    EXPECT_TRUE(QFileInfo(config_dir()).isDir());
    // The hub client's warning switch is set (the tests' environment does not define it).
    EXPECT_TRUE(qEnvironmentVariableIsSet("HF_HUB_DISABLE_SYMLINKS_WARNING"));
}

TEST(Module, ThreadCountIsHalfTheProcessorsAtLeastTwo)
{
    const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 3},
                                              {8, 4}, {12, 6}, {15, 7}, {16, 8}, {64, 32}};
    for (const auto& [cpus, threads] : cases)
        EXPECT_EQ(_thread_count(cpus), threads) << cpus << " processors";
}

TEST(Progress, ReportsEveryTenPointsFromNine)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        std::vector<int> reports;
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> steady;
    for (int i = 0; i <= 1000; ++i)
        steady.emplace_back(i, 1000);
    const Case cases[] = {
        {"steady", steady, {9, 19, 29, 39, 49, 59, 69, 79, 89, 99}},
        {"jumps", {{0, 100}, {5, 100}, {12, 100}, {21, 100}, {22, 100}, {50, 100}, {100, 100}}, {12, 22, 50, 100}},
        {"zero_total_reports_nothing", {{0, 0}, {500, 0}, {9, 100}}, {9}},
        {"nothing_at_zero_or_eight", {{0, 100}, {8, 100}}, {}},
        {"a_first_jump_to_ten", {{0, 10}, {1, 10}}, {10}},
        {"truncated", {{999, 10000}, {1999, 10000}, {2899, 10000}, {2900, 10000}}, {9, 19, 29}},
        {"total_grows", {{50, 100}, {50, 200}, {150, 200}}, {50, 75}},
        {"beyond_four_gigabytes", {{std::int64_t(1) << 33, std::int64_t(1) << 34}}, {50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TenPointProgress progress;
        std::vector<int> got;
        for (const auto& [done, total] : c.calls)
            if (const auto pct = progress.report(done, total))
                got.push_back(*pct);
        EXPECT_EQ(got, c.reports);
    }
}

TEST(Progress, CallsFromSeveralThreadsNeverReportTheSameStepTwice)
{
    TenPointProgress progress;
    std::mutex m;
    std::vector<int> got;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i <= 10000; ++i)
                if (const auto pct = progress.report(i, 10000)) {
                    std::lock_guard lock(m);
                    got.push_back(*pct);
                }
        });
    for (auto& t : threads)
        t.join();
    std::sort(got.begin(), got.end());
    ASSERT_FALSE(got.empty());
    EXPECT_GE(got.front(), 9);
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_GE(got[i], got[i - 1] + 10);
}

// ---- the models folder -------------------------------------------------------------------

TEST(Cache, IsCachedFollowsTheFileOnDisk)
{
    REQUIRE_VOCAB("qwen2");
    const ModelSpec& spec = resolve(QStringLiteral("qwen2.5-1.5b"));
    remove_model(spec);
    EXPECT_FALSE(is_cached(spec));
    EXPECT_THROW(_gguf_path(spec), std::runtime_error);
    const QString placed = place_model(spec, vocab_model("qwen2"));
    EXPECT_TRUE(is_cached(spec));
    EXPECT_EQ(QFileInfo(_gguf_path(spec)).absoluteFilePath(), QFileInfo(placed).absoluteFilePath());
    // Resolved once, then deleted: the remembered path is not trusted any more.
    QFile::remove(placed);
    EXPECT_FALSE(is_cached(spec));
    remove_model(spec);
}

TEST(Cache, AvailableSaysWhatIsMissingWithoutLoading)
{
    REQUIRE_VOCAB("qwen2");
    const ModelSpec& spec = resolve(QStringLiteral("qwen2.5-1.5b"));
    remove_model(spec);
    const auto before = loaded_model_path();
    LocalEnhancer enhancer(spec.key);
    EXPECT_EQ(enhancer.available(),
              std::make_pair(false, QStringLiteral("'Qwen2.5 1.5B — balanced (~1.0 GB)' not downloaded yet. Click Download.")));
    // A vocabulary-only file is "downloaded" as far as availability goes: it is not loaded here.
    place_model(spec, vocab_model("qwen2"));
    EXPECT_EQ(enhancer.available(), std::make_pair(true, QStringLiteral("Ready — Qwen2.5 1.5B — balanced (~1.0 GB)")));
    EXPECT_EQ(loaded_model_path(), before);
    remove_model(spec);
}

TEST(Cache, DownloadFailureNamesTheModel)
{
    // Nothing listens on port 9 of the loopback: the hub cannot be reached.
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    const std::string got = what_of([] { download_model(resolve(QStringLiteral("gemma-2-2b"))); });
    qunsetenv("HF_ENDPOINT");
    EXPECT_EQ(got.rfind("Could not download Google Gemma 2 2B — best quality (~1.6 GB): ", 0), 0u) << got;
    EXPECT_GT(got.size(), std::string("Could not download Google Gemma 2 2B — best quality (~1.6 GB): ").size());
    EXPECT_TRUE(is_enhancer_error([] { download_model(resolve(QStringLiteral("gemma-2-2b"))); }));
}

// ---- loading through a recording runtime: the steps no GPU or crafted file is needed for ------

TEST(Loading, ANewModelIsLoadedBeforeThePreviousIsReleased)
{
    auto j = std::make_shared<LoadJournal>();
    const ModelRuntime rt = recording_runtime(j);
    std::lock_guard lock(_model_lock());
    LanguageModel* a = &_load_path("/m/a.gguf", rt);
    j->take();
    EXPECT_EQ(&_load_path("/m/a.gguf", rt), a);
    EXPECT_TRUE(j->take().isEmpty()) << "the held model is reused without a load";
    _load_path("/m/b.gguf", rt);
    EXPECT_EQ(j->take(), QStringList({"bring_up", "load:/m/b.gguf:-1:1", "loaded:/m/b.gguf", "release:/m/a.gguf"}));
    _load_path("/m/a.gguf", rt);
    EXPECT_EQ(j->take(), QStringList({"bring_up", "load:/m/a.gguf:-1:1", "loaded:/m/a.gguf", "release:/m/b.gguf"}));
}

TEST(Loading, AFailedGpuLoadIsRetriedOnTheCpuSilently)
{
    auto j = std::make_shared<LoadJournal>();
    std::lock_guard lock(_model_lock());
    _load_path("/m/first.gguf", recording_runtime(j));
    j->take();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    _load_path("/m/gpu-less.gguf", recording_runtime(j, {ALL_GPU_LAYERS}));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(j->take(), QStringList({"bring_up", "load:/m/gpu-less.gguf:-1:1", "load:/m/gpu-less.gguf:0:1",
                                      "loaded:/m/gpu-less.gguf", "release:/m/first.gguf"}));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(Loading, OnlyAFailedCpuLoadFailsAndThePreviousStaysHeld)
{
    auto j = std::make_shared<LoadJournal>();
    std::lock_guard lock(_model_lock());
    LanguageModel* held = &_load_path("/m/keep.gguf", recording_runtime(j));
    j->take();
    std::string message, cause;
    bool typed = false;
    try {
        _load_path("/m/broken.gguf", recording_runtime(j, {ALL_GPU_LAYERS, NO_GPU_LAYERS}));
    } catch (const EnhancerError& e) {
        typed = true;
        message = e.what();
        cause = what_of([&] { std::rethrow_exception(e.cause()); });
    }
    EXPECT_TRUE(typed);
    EXPECT_EQ(message, "Failed to load model: 0 failed");
    EXPECT_EQ(cause, "0 failed");
    EXPECT_EQ(j->take(), QStringList({"bring_up", "load:/m/broken.gguf:-1:1", "load:/m/broken.gguf:0:1"}));
    EXPECT_EQ(&_load_path("/m/keep.gguf", recording_runtime(j)), held);
    EXPECT_TRUE(j->take().isEmpty());
}

TEST(Loading, RuntimeThatCannotComeUpIsReportedAndNothingLoads)
{
    auto j = std::make_shared<LoadJournal>();
    std::lock_guard lock(_model_lock());
    _load_path("/m/keep2.gguf", recording_runtime(j));
    j->take();
    const std::string got = what_of([&] { _load_path("/m/other.gguf", recording_runtime(j, {}, true)); });
    EXPECT_EQ(got, "Local LLM runtime unavailable: no compute device");
    EXPECT_TRUE(is_enhancer_error([&] { _load_path("/m/other.gguf", recording_runtime(j, {}, true)); }));
    EXPECT_EQ(j->take(), QStringList({"bring_up", "bring_up"}));
}

}  // namespace
