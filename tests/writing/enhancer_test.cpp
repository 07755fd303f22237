// The enhancement module with llama.cpp really loading GGUF files: the catalog, the models
// folder, the process-wide model and its GPU-to-CPU retry, the chat templates the models carry,
// and the pass over a real instruct model.
#include "config.h"
#include "enhancer.h"
#include "enhancer_llama.h"
#include "enhancer_test_support.h"

#include <QRegularExpression>
#include <QStringList>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

using namespace talvoro;
using namespace talvoro::enhancer;
using talvoro::test::place_model;
using talvoro::test::real_model;
using talvoro::test::remove_model;
using talvoro::test::vocab_model;

namespace {

const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new talvoro::test::SettingsFolderForProcess);

const QString SO = QStringLiteral("so i think this works");

#define REQUIRE_REAL_MODEL()                                \
    if (real_model().isEmpty())                             \
        GTEST_SKIP() << talvoro::test::REAL_MODEL_MISSING;
#define REQUIRE_VOCAB(name)                                                                               \
    if (vocab_model(name).isEmpty())                                                                      \
        GTEST_SKIP() << "ggml-vocab-" name ".gguf is not in TALVORO_TEST_DATA/llama-models (engine build)";

QStringList words_of(const QString& text)
{
    return text.toLower().split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}_]+"),
                                                   QRegularExpression::UseUnicodePropertiesOption),
                                Qt::SkipEmptyParts);
}

std::string what_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

bool is_enhancer_error(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EnhancerError&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// ---- catalog -------------------------------------------------------------------------------

TEST(Catalog, ModelsInOrderWithTheirFiles)
{
    const auto& m = MODELS();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].key, "qwen2.5-0.5b");
    EXPECT_EQ(m[0].label, QStringLiteral("Qwen2.5 0.5B — fastest (~0.4 GB)"));
    EXPECT_EQ(m[0].repo, "Qwen/Qwen2.5-0.5B-Instruct-GGUF");
    EXPECT_EQ(m[0].filename, "qwen2.5-0.5b-instruct-q4_k_m.gguf");
    EXPECT_DOUBLE_EQ(m[0].size_gb, 0.4);
    EXPECT_EQ(m[1].key, "llama-3.2-1b");
    EXPECT_EQ(m[1].label, QStringLiteral("Llama 3.2 1B — Meta (~0.8 GB)"));
    EXPECT_EQ(m[1].repo, "bartowski/Llama-3.2-1B-Instruct-GGUF");
    EXPECT_EQ(m[1].filename, "Llama-3.2-1B-Instruct-Q4_K_M.gguf");
    EXPECT_DOUBLE_EQ(m[1].size_gb, 0.8);
    EXPECT_EQ(m[2].key, "qwen2.5-1.5b");
    EXPECT_EQ(m[2].label, QStringLiteral("Qwen2.5 1.5B — balanced (~1.0 GB)"));
    EXPECT_EQ(m[2].repo, "Qwen/Qwen2.5-1.5B-Instruct-GGUF");
    EXPECT_EQ(m[2].filename, "qwen2.5-1.5b-instruct-q4_k_m.gguf");
    EXPECT_DOUBLE_EQ(m[2].size_gb, 1.0);
    EXPECT_EQ(m[3].key, "gemma-2-2b");
    EXPECT_EQ(m[3].label, QStringLiteral("Google Gemma 2 2B — best quality (~1.6 GB)"));
    EXPECT_EQ(m[3].repo, "bartowski/gemma-2-2b-it-GGUF");
    EXPECT_EQ(m[3].filename, "gemma-2-2b-it-Q4_K_M.gguf");
    EXPECT_DOUBLE_EQ(m[3].size_gb, 1.6);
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

struct LoadJournal {
    std::mutex m;
    QStringList events;
    void add(const QString& e)
    {
        std::lock_guard lock(m);
        events << e;
    }
    QStringList take()
    {
        std::lock_guard lock(m);
        return std::exchange(events, {});
    }
};

class RecordedModel : public LanguageModel {
public:
    RecordedModel(std::shared_ptr<LoadJournal> j, QString path) : _j(std::move(j)), _path(std::move(path)) {}
    ~RecordedModel() override { _j->add("release:" + _path); }
    QString complete(const QString&, const QString&, int) override { return {}; }

private:
    std::shared_ptr<LoadJournal> _j;
    QString _path;
};

// Loads fail for the GPU layer counts in `fail_gpu` (message "<layers> failed") and when
// `fail_all` is set.
ModelRuntime recording_runtime(std::shared_ptr<LoadJournal> j, std::vector<int> fail_gpu = {}, bool bring_up_fails = false)
{
    ModelRuntime rt;
    rt.bring_up = [j, bring_up_fails] {
        j->add("bring_up");
        if (bring_up_fails)
            throw std::runtime_error("no compute device");
    };
    rt.load = [j, fail_gpu](const QString& path, int gpu, int threads) -> std::unique_ptr<LanguageModel> {
        const bool rule = threads == _thread_count(std::thread::hardware_concurrency());
        j->add(QStringLiteral("load:%1:%2:%3").arg(path).arg(gpu).arg(rule ? 1 : 0));
        if (std::find(fail_gpu.begin(), fail_gpu.end(), gpu) != fail_gpu.end())
            throw std::runtime_error(std::to_string(gpu) + " failed");
        auto model = std::make_unique<RecordedModel>(j, path);
        j->add("loaded:" + path);
        return model;
    };
    return rt;
}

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

// ---- llama.cpp on real GGUF files ---------------------------------------------------------

TEST(Runtime, BringsUpAndTheSelfTestSkipsAModelThatIsNotThere)
{
    EXPECT_NO_THROW(_bring_up_runtime());
    EXPECT_NO_THROW(_bring_up_runtime());  // once, then a cheap check
    remove_model(resolve());
    EXPECT_EQ(selftest_enhancement(), std::nullopt);
}

TEST(ChatTemplate, RenderedWithTheTemplateTheModelCarries)
{
    struct Case {
        const char* vocab;
        std::string prompt;
    };
    const Case cases[] = {
        {"qwen2", "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nhello there<|im_end|>\n<|im_start|>assistant\n"},
        {"phi-3", "<|system|>\nBe brief.<|end|>\n<|user|>\nhello there<|end|>\n<|assistant|>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vocab);
        const QString path = vocab_model(c.vocab);
        if (path.isEmpty())
            GTEST_SKIP() << "vocabulary GGUFs are not in TALVORO_TEST_DATA/llama-models";
        const auto model = _load_vocab_only(path);
        EXPECT_EQ(_render_chat(model.get(), "Be brief.", "hello there"), c.prompt);
    }
}

TEST(ChatTemplate, AModelWithoutATemplateIsRefused)
{
    REQUIRE_VOCAB("llama-spm");
    const auto model = _load_vocab_only(vocab_model("llama-spm"));
    EXPECT_EQ(what_of([&] { _render_chat(model.get(), "s", "u"); }), "the model carries no chat template");
}

TEST(ChatTemplate, TheRealModelUsesItsOwnTemplate)
{
    REQUIRE_REAL_MODEL();
    const auto model = _load_vocab_only(real_model());
    EXPECT_EQ(_render_chat(model.get(), "S", "U"),
              "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n");
}

TEST(RealLoad, FilesThatAreNoUsableModelFailToLoad)
{
    REQUIRE_VOCAB("qwen2");
    QTemporaryDir dir;
    const QByteArray vocab = test::read_file(vocab_model("qwen2"));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"vocabulary_only.gguf", vocab},
        {"truncated.gguf", vocab.left(vocab.size() / 3)},
        {"header_only.gguf", vocab.left(24)},
        {"not_gguf.gguf", QByteArray("this is a text file, not a model\n").repeated(100)},
        {"empty.gguf", QByteArray()},
    };
    std::lock_guard lock(_model_lock());
    const ModelRuntime rt = recording_runtime(std::make_shared<LoadJournal>());
    LanguageModel* held = &_load_path("/m/held-before-real.gguf", rt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        test::write_file(path, c.bytes);
        std::string message;
        try {
            _load_path(path, llama_runtime());
            ADD_FAILURE() << "loaded";
        } catch (const EnhancerError& e) {
            message = e.what();
        }
        std::cout << "  " << c.name << ": " << message << "\n";
        EXPECT_EQ(message.rfind("Failed to load model: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("Failed to load model: ").size());
        EXPECT_EQ(&_load_path("/m/held-before-real.gguf", rt), held);
    }
}

// ---- the pass, with a scripted model where the reply must be chosen ------------------------

struct Script {
    std::mutex m;
    QString reply;
    std::optional<std::string> failure;
    struct Call {
        QString system, user;
        int max_tokens;
    };
    std::vector<Call> calls;
};

class ScriptedModel : public LanguageModel {
public:
    explicit ScriptedModel(std::shared_ptr<Script> s) : _s(std::move(s)) {}
    QString complete(const QString& system, const QString& user, int max_tokens) override
    {
        std::lock_guard lock(_s->m);
        _s->calls.push_back({system, user, max_tokens});
        if (_s->failure)
            throw std::runtime_error(*_s->failure);
        return _s->reply;
    }

private:
    std::shared_ptr<Script> _s;
};

class ScriptedPass : public testing::Test {
protected:
    void SetUp() override
    {
        if (vocab_model("qwen2").isEmpty())
            GTEST_SKIP() << "vocabulary GGUFs are not in TALVORO_TEST_DATA/llama-models";
        // Any file serves as the scripted model's GGUF: it is never read.
        place_model(spec(), vocab_model("qwen2"));
        script = std::make_shared<Script>();
        ModelRuntime rt;
        rt.bring_up = [] {};
        rt.load = [s = script](const QString&, int, int) { return std::make_unique<ScriptedModel>(s); };
        std::lock_guard lock(_model_lock());
        _load_path("/m/not-the-scripted-one.gguf", rt);  // so the next load is a fresh one
        _load_path(_gguf_path(spec()), rt);
    }
    static const ModelSpec& spec() { return resolve(QStringLiteral("gemma-2-2b")); }

    std::shared_ptr<Script> script;
};

TEST_F(ScriptedPass, SendsTheSystemPromptAndTheTextWithTheTokenLimit)
{
    script->reply = "So I think this works.";
    LocalEnhancer enhancer(spec().key);
    EXPECT_EQ(enhancer.enhance(SO), "So I think this works.");
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].system, SYSTEM_PROMPT);
    EXPECT_EQ(script->calls[0].user, SO);
    EXPECT_EQ(script->calls[0].max_tokens, 21 + 64);
}

TEST_F(ScriptedPass, TokenLimitCountsCodePoints)
{
    struct Case {
        QString text;
        int limit;
    };
    const Case cases[] = {{"0123456789", 74}, {QString::fromUcs4(U"caf\u00e9 \U0001F600!"), 71}, {" x ", 67}};
    LocalEnhancer enhancer(spec().key);
    for (const Case& c : cases) {
        script->calls.clear();
        enhancer.enhance(c.text);
        ASSERT_EQ(script->calls.size(), 1u);
        EXPECT_EQ(script->calls[0].max_tokens, c.limit) << c.text.toStdString();
        EXPECT_EQ(script->calls[0].user, c.text) << "the text goes to the model exactly as passed";
    }
}

TEST_F(ScriptedPass, StyleNoteIsTrimmedAndAppended)
{
    script->reply = "";
    LocalEnhancer enhancer(spec().key);
    enhancer.enhance(SO, QStringLiteral("  be formal  "));
    enhancer.enhance(SO, QString());
    enhancer.enhance(SO);
    ASSERT_EQ(script->calls.size(), 3u);
    EXPECT_EQ(script->calls[0].system, SYSTEM_PROMPT + " be formal");
    EXPECT_EQ(script->calls[1].system, SYSTEM_PROMPT);
    EXPECT_EQ(script->calls[2].system, SYSTEM_PROMPT);
}

TEST_F(ScriptedPass, EmptyOrBlankTextNeverReachesTheModel)
{
    LocalEnhancer enhancer(spec().key);
    EXPECT_EQ(enhancer.enhance(""), "");
    EXPECT_EQ(enhancer.enhance("   \n"), "   \n");
    // Not even a download check: a model that is not there changes nothing.
    LocalEnhancer missing(QStringLiteral("llama-3.2-1b"));
    remove_model(missing.spec);
    EXPECT_EQ(missing.enhance("  "), "  ");
    EXPECT_TRUE(script->calls.empty());
}

TEST_F(ScriptedPass, RepliesAreGuarded)
{
    const std::pair<QString, QString> cases[] = {
        {"So, I believe this works.", SO},
        {"\"So I think this works.\"", "So I think this works."},
        {"Here is the corrected text: So I think this works. Let me know!", "So I think this works."},
        {"   ", SO},
    };
    LocalEnhancer enhancer(spec().key);
    for (const auto& [reply, result] : cases) {
        script->reply = reply;
        EXPECT_EQ(enhancer.enhance(SO), result) << reply.toStdString();
    }
}

TEST_F(ScriptedPass, CompletionFailureCarriesItsOwnMessage)
{
    script->failure = "decode failed: out of memory";
    LocalEnhancer enhancer(spec().key);
    EXPECT_EQ(what_of([&] { enhancer.enhance(SO); }), "decode failed: out of memory");
    EXPECT_TRUE(is_enhancer_error([&] { enhancer.enhance(SO); }));
    // The lock was released on the way out.
    ASSERT_TRUE(_model_lock().try_lock());
    _model_lock().unlock();
}

TEST_F(ScriptedPass, EnhanceWithConfigFollowsTheSettings)
{
    QTemporaryDir dir;
    Config config(dir.filePath("config.json"));
    script->reply = "So I think this works.";
    config.set("ai_format", false);
    EXPECT_EQ(enhance_with_config(SO, config), SO);
    EXPECT_TRUE(script->calls.empty());

    config.set("ai_format", true);
    config.set("ai_model", "gemma-2-2b");
    config.set("ai_instructions", " use British spelling ");
    EXPECT_EQ(enhance_with_config(SO, config), "So I think this works.");
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].system, SYSTEM_PROMPT + " use British spelling");
    EXPECT_EQ(enhance_with_config("", config), "");
    EXPECT_EQ(script->calls.size(), 1u);

    // An unknown key means the default model, which is not downloaded here.
    remove_model(resolve());
    config.set("ai_model", "no-such-model");
    EXPECT_EQ(what_of([&] { enhance_with_config(SO, config); }),
              "'Qwen2.5 0.5B — fastest (~0.4 GB)' isn't downloaded yet — fetching it in the background.");
    EXPECT_TRUE(is_enhancer_error([&] { enhance_with_config(SO, config); }));
}

TEST_F(ScriptedPass, AGgufGoneBeforeTheLoadIsNotAnEnhancerError)
{
    ASSERT_TRUE(is_cached(spec()));
    remove_model(spec());
    std::lock_guard lock(_model_lock());
    bool other_failure = false;
    try {
        _load(spec());
    } catch (const EnhancerError&) {
    } catch (const std::runtime_error&) {
        other_failure = true;
    }
    EXPECT_TRUE(other_failure);
}

// ---- the real instruct model --------------------------------------------------------------

class RealModel : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_REAL_MODEL();
        a_path = place_model(resolve("qwen2.5-0.5b"), real_model());
        b_path = place_model(resolve("qwen2.5-1.5b"), real_model());
        if (!vocab_model("qwen2").isEmpty())
            place_model(resolve("llama-3.2-1b"), vocab_model("qwen2"));
    }
    QString a_path, b_path;
};

TEST_F(RealModel, TheSampleComesBackWithTheSameWords)
{
    LocalEnhancer enhancer;
    const auto t0 = std::chrono::steady_clock::now();
    const QString result = enhancer.enhance(SO);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "  enhance(\"" << SO.toStdString() << "\") = \"" << result.toStdString() << "\" in " << ms
              << " ms (load included)\n";
    EXPECT_EQ(words_of(result), words_of(SO));
    EXPECT_EQ(loaded_model_path(), a_path);
    EXPECT_EQ(LocalEnhancer().enhance(SO), result) << "greedy decoding gives the same result every time";
    EXPECT_EQ(selftest_enhancement(), result);
}

TEST_F(RealModel, GreedyRepliesAreCutByTheTokenLimit)
{
    std::lock_guard lock(_model_lock());
    LanguageModel& llm = _load(resolve());
    const QString prompt = "Count from one to forty in words, separated by commas.";
    const QString longer = llm.complete("You are a helpful assistant.", prompt, 120);
    const QString shorter = llm.complete("You are a helpful assistant.", prompt, 3);
    std::cout << "  3 tokens: \"" << shorter.toStdString() << "\"\n  120 tokens: \"" << longer.toStdString() << "\"\n";
    EXPECT_FALSE(shorter.isEmpty());
    EXPECT_LT(shorter.size(), longer.size());
    EXPECT_TRUE(longer.startsWith(shorter)) << "the same greedy reply, cut earlier";
    EXPECT_EQ(llm.complete("You are a helpful assistant.", prompt, 3), shorter);
}

TEST_F(RealModel, RepliesDoNotDependOnWhatRanBefore)
{
    // The context keeps the prompt's fixed prefix between completions; a reply must still be the
    // one a freshly loaded model gives.
    const QString x = "please send the report by monday", y = "the meeting moved to three";
    std::lock_guard lock(_model_lock());
    LanguageModel& llm = _load(resolve());
    const QString first_x = llm.complete(SYSTEM_PROMPT, x, 40);
    const QString after_x = llm.complete(SYSTEM_PROMPT, y, 40);
    EXPECT_GT(llm.last_stats().reused_tokens, 0) << "the system prompt was read again";
    const QString again_x = llm.complete(SYSTEM_PROMPT, x, 40);
    EXPECT_EQ(again_x, first_x);
    auto fresh = llama_runtime().load(_gguf_path(resolve()), NO_GPU_LAYERS, 2);
    EXPECT_EQ(fresh->complete(SYSTEM_PROMPT, y, 40), after_x);
    EXPECT_EQ(fresh->last_stats().reused_tokens, 0);
}

TEST_F(RealModel, TextTooLongForTheContextFailsAsEnhancerError)
{
    const QString text = QStringLiteral("word ").repeated(2500);
    LocalEnhancer enhancer;
    std::string message;
    try {
        enhancer.enhance(text);
        ADD_FAILURE() << "no failure";
    } catch (const EnhancerError& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("too long for the model's context of 2048 tokens"), std::string::npos) << message;
}

TEST_F(RealModel, LoadingAThenBThenAAndAFailedLoadKeepsTheHeldModel)
{
    LocalEnhancer a, b(QStringLiteral("qwen2.5-1.5b")), broken(QStringLiteral("llama-3.2-1b"));
    a.load();
    EXPECT_EQ(loaded_model_path(), a_path);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    b.load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "llama.cpp's diagnostics are silenced";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(loaded_model_path(), b_path);
    a.load();
    EXPECT_EQ(loaded_model_path(), a_path);

    if (!is_cached(broken.spec))
        GTEST_SKIP() << "no vocabulary GGUF for the failing load";
    std::string message;
    try {
        broken.load();
        ADD_FAILURE() << "a vocabulary-only GGUF loaded";
    } catch (const EnhancerError& e) {
        message = e.what();
    }
    EXPECT_EQ(message.rfind("Failed to load model: ", 0), 0u) << message;
    EXPECT_EQ(loaded_model_path(), a_path);
    EXPECT_EQ(words_of(a.enhance(SO)), words_of(SO)) << "the held model still serves";
}

}  // namespace
