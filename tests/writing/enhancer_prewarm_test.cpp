// The controller's pre-warm of the language model once the speech model is ready: download from a
// hub stand-in with 10-point progress, then a silent load by llama.cpp, and each failure's message.
#include "config.h"
#include "controller.h"
#include "enhancer.h"
#include "damaged_file.h"
#include "enhancer_llama.h"
#include "hub_client.h"
#include "hub_standin.h"
#include "enhancer_test_support.h"
#include "idle_parts.h"
#include "journal.h"

#include <QRegularExpression>
#include <QStringList>
#include <chrono>
#include <iostream>
#include <gtest/gtest.h>
#include <thread>

using namespace talvoro;
using namespace std::chrono_literals;
using talvoro::test::HubServer;
using talvoro::test::Journal;

namespace {

// Runs a real Controller with idle recorder, hotkey and history parts and checks the messages it
// emits while the enhancement model is fetched and loaded. A test sets what the local hub serves,
// calls start() and waits on the journal, which takes in the info and progress signals. The work
// goes on in other threads, so results are read only after a wait for a closing message. The
// speech model's ready message marks where the pre-warm's own entries begin. The hub, the settings
// folder and the held model are shared, so each test uses a different model key.
const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new talvoro::test::SettingsFolderForProcess);

// Fills the controller's recorder part without opening a sound device.
class IdleRecorder : public AudioInput {
public:
    void set_device(const Json&) override {}
    void start() override {}
    AudioBuffer stop() override { return {}; }
    bool is_recording() const override { return false; }
    float get_level() const override { return 0; }
};

// A speech model that is always ready at once: the pre-warm is what is under test.
class ReadyRecognizer : public SpeechRecognizer {
public:
    void configure(const QString&, const QString&, const QString&) override {}
    void load() override {}
    QString transcribe(const AudioBuffer&, const std::optional<QString>&, bool, const QString&) override { return {}; }
    // This value appears in the ready message as "(cpu)", the exact text that after_ready()
    // searches for.
    std::optional<QString> active_device() const override { return QStringLiteral("cpu"); }
};

// Detached workers may still be returning from their last signal when a test ends, as in the
// program, where the controller lives for the whole process: what they reach is never freed.
struct World {
    Journal j;
    // The controller is built on a reference to this object, so start() creates it first.
    std::unique_ptr<Config> config;
    std::unique_ptr<Controller> controller;
};

class Prewarm : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        hub = new HubServer;
        // Sends the downloads to the local server. The offline switch is cleared next, so a value
        // inherited from the shell cannot interfere.
        qputenv("HF_ENDPOINT", hub->endpoint().toUtf8());
        qunsetenv("HF_HUB_OFFLINE");
    }

    void start(const QString& ai_model, bool ai_format = true)
    {
        // The file is named after the model key, so settings saved by one test are not read by
        // another.
        w.config = std::make_unique<Config>(QDir(config_dir()).filePath(ai_model + ".json"));
        w.config->set("ai_format", ai_format);
        w.config->set("ai_model", from_qstring(ai_model));
        ControllerParts parts;
        parts.recorder = std::make_unique<IdleRecorder>();
        parts.transcriber = std::make_unique<ReadyRecognizer>();
        parts.history = std::make_unique<test::NoHistory>();
        parts.make_hotkey = [](const QString&, std::function<void()>, std::function<void()>) {
            return std::make_unique<test::IdleHotkey>();
        };
        // The speech model counts as cached, so the only download is that of the enhancement
        // model.
        parts.is_cached = [](const QString&) { return true; };
        parts.download = [](const QString&, const ProgressCallback&) {};
        // The real pre-warm, not a stub: its download, its load and its error texts are what the
        // tests observe.
        parts.prewarm_enhancer = enhancer::prewarm;
        w.controller = std::make_unique<Controller>(*w.config, std::move(parts));
        // The lambdas hold the journal's address and not the fixture, because googletest destroys
        // the fixture after the test while workers may still emit.
        Journal* j = &w.j;
        // Connected without a receiver object, so the lambda runs at once in the thread that
        // emits. No event loop is needed, but entries can arrive from worker threads.
        QObject::connect(w.controller.get(), &Controller::info, [j](const QString& v) { j->add("info:" + v); });
        QObject::connect(w.controller.get(), &Controller::modelProgress, [j](const QString& v) { j->add("progress:" + v); });
        // Comes after the connections, as messages emitted earlier would be lost to the journal.
        w.controller->preload_model();
    }

    // The entries after the speech model's ready message.
    QStringList after_ready() const
    {
        const QStringList e = w.j.entries();
        const qsizetype at = e.indexOf("info:Model 'small.en' ready (cpu).");
        // When the ready message is missing, the marker entry makes the comparison fail with a
        // readable reason, not with an empty list that could pass for silence.
        return at < 0 ? QStringList{"<no ready message>"} : e.mid(at + 1);
    }

    static std::vector<int> percentages(const QStringList& entries, const QString& label)
    {
        std::vector<int> out;
        // With this prefix removed, an entry ending in "19%" leaves "19%", and dropping the last
        // character gives 19. Entries of another kind or for another label are passed over.
        const QString prefix = "progress:Enhancement model " + label + ": ";
        for (const QString& e : entries)
            if (e.startsWith(prefix) && e.endsWith('%'))
                out.push_back(e.mid(prefix.size()).chopped(1).toInt());
        return out;
    }

    static inline HubServer* hub = nullptr;
    // googletest makes a new fixture for each test, so each has its own journal, config and
    // controller, which stay alive after it.
    World& w = *new World;
};

TEST_F(Prewarm, DownloadsWithTenPointProgressThenLoadsSilently)
{
    if (test::real_model().isEmpty())
        GTEST_SKIP() << test::REAL_MODEL_MISSING;
    const enhancer::ModelSpec& spec = enhancer::resolve("qwen2.5-0.5b");
    hub->serve(spec.repo.toStdString(), spec.filename.toStdString(), test::read_file(test::real_model()));
    // The hub counts for the whole suite, so only the difference from this value belongs to the
    // test.
    const int downloads_before = hub->downloads();
    start(spec.key);
    // This message reports the finished download. The load follows it, so the held model has to be
    // polled for below.
    ASSERT_TRUE(w.j.wait_for_prefix("info:Enhancement model ready: ")) << w.j.entries().join("\n").toStdString();

    // The load is silent: the held model changing is the only sign of it.
    std::optional<QString> held;
    // Waits up to 600 times 100 ms, one minute, and stops as soon as the path matches. After a
    // timeout the check below shows the last path seen.
    for (int i = 0; i < 600 && held != enhancer::_gguf_path(spec); ++i) {
        std::this_thread::sleep_for(100ms);
        held = enhancer::loaded_model_path();
    }
    EXPECT_EQ(held, enhancer::_gguf_path(spec));

    QStringList expected{"info:Downloading enhancement model: " + spec.label + "..."};
    // Gives ten lines: 9, 19 and so on to 99. Exact values suit a file as large as the real model;
    // the test with the smaller vocabulary file allows a range.
    for (int pct = 9; pct <= 99; pct += 10)
        expected << QStringLiteral("progress:Enhancement model %1: %2%").arg(spec.label).arg(pct);
    expected << "info:Enhancement model ready: " + spec.label + ".";
    EXPECT_EQ(after_ready(), expected) << after_ready().join("\n").toStdString();
    EXPECT_EQ(hub->downloads(), downloads_before + 1);

    // Ready again after new settings: the model is cached and held, so the pre-warm says nothing.
    w.controller->preload_model();
    // Counts to two because the first ready message is still in the journal and would satisfy a
    // search by prefix at once.
    ASSERT_TRUE(w.j.wait_for([](const QStringList& e) { return e.count("info:Model 'small.en' ready (cpu).") == 2; }));
    // Lower case and the removal of all but letters and spaces leave the bare words, so added
    // capitals or a full stop do not matter.
    EXPECT_EQ(enhancer::LocalEnhancer(spec.key).enhance("so i think this works").toLower().remove(QRegularExpression("[^a-z ]")),
              "so i think this works");
    const QStringList all = w.j.entries();
    // lastIndexOf finds the second ready message, so this list would hold anything said since.
    EXPECT_EQ(all.mid(all.lastIndexOf("info:Model 'small.en' ready (cpu).") + 1), QStringList{});
    EXPECT_EQ(hub->downloads(), downloads_before + 1);
}

TEST_F(Prewarm, AFileThatCannotLoadIsReportedAfterTheDownload)
{
    const QString vocab = test::vocab_model("qwen2");
    if (vocab.isEmpty())
        GTEST_SKIP() << "ggml-vocab-qwen2.gguf is not in TALVORO_TEST_DATA/llama-models";
    const enhancer::ModelSpec& spec = enhancer::resolve("llama-3.2-1b");
    // The file is a whole GGUF without weights, so the download succeeds and only the load fails.
    hub->serve(spec.repo.toStdString(), spec.filename.toStdString(), test::read_file(vocab));
    start(spec.key);
    ASSERT_TRUE(w.j.wait_for_prefix("info:Enhancement model not ready: ")) << w.j.entries().join("\n").toStdString();

    const QStringList got = after_ready();
    std::cout << "  " << got.join("\n  ").toStdString() << "\n";
    // Three messages are certain: the start of the download, its end and the failed load. Progress
    // stands between the first two.
    ASSERT_GE(got.size(), 3);
    EXPECT_EQ(got.front(), "info:Downloading enhancement model: " + spec.label + "...");
    // "Ready" here means downloaded, which is why it can stand directly before "not ready".
    EXPECT_EQ(got[got.size() - 2], "info:Enhancement model ready: " + spec.label + ".");
    EXPECT_TRUE(got.back().startsWith("info:Enhancement model not ready: Failed to load model: ")) << got.back().toStdString();
    // Progress: from 9 % on, each report at least 10 points above the last, and never a gap
    // wider than the stand-in's chunk can explain.
    const std::vector<int> pct = percentages(got, spec.label);
    EXPECT_EQ(static_cast<qsizetype>(pct.size()), got.size() - 3) << "only progress between the messages";
    // Starting at 9, steps of 10 give ten reports up to 99, and steps of 11 give nine: 9, 20 and
    // so on to 97.
    ASSERT_GE(pct.size(), 9u);
    EXPECT_GE(pct.front(), 9);
    EXPECT_LE(pct.front(), 11);
    for (std::size_t i = 1; i < pct.size(); ++i) {
        EXPECT_GE(pct[i], pct[i - 1] + 10);
        EXPECT_LE(pct[i], pct[i - 1] + 12);
    }
}

TEST_F(Prewarm, ADamagedFileInTheCacheIsMovedAsideAndDownloadedAgain)
{
    const QString vocab = test::vocab_model("qwen2");
    if (vocab.isEmpty())
        GTEST_SKIP() << "ggml-vocab-qwen2.gguf is not in TALVORO_TEST_DATA/llama-models";
    const enhancer::ModelSpec& spec = enhancer::resolve("llama-3.2-1b");
    const QByteArray bytes = test::read_file(vocab);
    hub->serve(spec.repo.toStdString(), spec.filename.toStdString(), bytes);
    start(spec.key);
    const auto not_ready = [](int n) {
        return [n](const QStringList& e) {
            return e.filter(QRegularExpression("^info:Enhancement model not ready: ")).size() >= n;
        };
    };
    ASSERT_TRUE(w.j.wait_for(not_ready(1))) << w.j.entries().join("\n").toStdString();
    const std::optional<QString> file = hub::try_cached_file(spec.repo, spec.filename, enhancer::MODELS_DIR());
    ASSERT_TRUE(file.has_value());
    test::damage_file(*file, false, false);
    const int downloads_before = hub->downloads();

    w.controller->preload_model();
    ASSERT_TRUE(w.j.wait_for(not_ready(2))) << w.j.entries().join("\n").toStdString();
    const QStringList all = w.j.entries();
    const QStringList second = all.mid(all.lastIndexOf("info:Model 'small.en' ready (cpu).") + 1);
    ASSERT_GE(second.size(), 2) << second.join("\n").toStdString();
    EXPECT_EQ(second[0], "info:The model file '" + spec.filename +
                             "' is damaged (its SHA-256 does not match its name); it was moved aside and is downloaded again.");
    EXPECT_EQ(second[1], "info:Downloading enhancement model: " + spec.label + "...");
    EXPECT_EQ(hub->downloads(), downloads_before + 1);
    EXPECT_EQ(test::read_file(*file), bytes);
}

TEST_F(Prewarm, ADownloadThatFailsIsReported)
{
    const enhancer::ModelSpec& spec = enhancer::resolve("gemma-2-2b");  // the stand-in has no such file
    start(spec.key);
    ASSERT_TRUE(w.j.wait_for_prefix("info:Enhancement model not ready: ")) << w.j.entries().join("\n").toStdString();
    const QStringList got = after_ready();
    std::cout << "  " << got.join("\n  ").toStdString() << "\n";
    // Exactly two entries, so a failed download reports no progress in between.
    ASSERT_EQ(got.size(), 2) << got.join("\n").toStdString();
    EXPECT_EQ(got[0], "info:Downloading enhancement model: " + spec.label + "...");
    EXPECT_TRUE(got[1].startsWith("info:Enhancement model not ready: Could not download " + spec.label + ": "))
        << got[1].toStdString();
    // The failure must not leave behind a file that later passes for the model.
    EXPECT_FALSE(enhancer::is_cached(spec));
}

TEST_F(Prewarm, DoesNothingWhenEnhancedWritingIsOff)
{
    const enhancer::ModelSpec& spec = enhancer::resolve("qwen2.5-1.5b");
    // Served although it should not be fetched: a download started by mistake would then succeed
    // and raise the count.
    hub->serve(spec.repo.toStdString(), spec.filename.toStdString(), QByteArray("never fetched"));
    const int downloads_before = hub->downloads();
    // An earlier test may have left a model in the slot, so the check at the end compares with
    // this value instead of expecting none.
    const auto held = enhancer::loaded_model_path();
    start(spec.key, false);
    ASSERT_TRUE(w.j.wait_for_prefix("info:Model 'small.en' ready (cpu)."));
    // A second preparation runs only after the first one, pre-warm request included, has ended.
    w.controller->preload_model();
    ASSERT_TRUE(w.j.wait_for([](const QStringList& e) { return e.count("info:Model 'small.en' ready (cpu).") == 2; }));
    // Compares the whole journal, so a single message or progress line about the enhancement model
    // would fail it.
    EXPECT_EQ(w.j.entries(), QStringList({"info:Model 'small.en' ready (cpu).", "info:Model 'small.en' ready (cpu)."}));
    EXPECT_EQ(hub->downloads(), downloads_before);
    EXPECT_FALSE(enhancer::is_cached(spec));
    EXPECT_EQ(enhancer::loaded_model_path(), held);
}

}  // namespace
