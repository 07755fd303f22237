// Model preparation through the real downloads against a faulty hub stand-in: a connection that
// drops in the middle of a file, a body shorter than announced, a wrong checksum, a server error
// and a stalled transfer. Each failed preparation tells the user once, in one line, why; no
// partial file is ever handed to the recognizer; and the next preparation completes the model,
// resuming a cut transfer where it stopped. The recognizer is the real one, loading the real
// (weightless) test models that the stand-in serves.
#include "audio.h"
#include "config.h"
#include "controller.h"
#include "downloads.h"
#include "hub_client.h"
#include "model_checks.h"
#include "model_files.h"
#include "speech_test_support.h"
#include "transcriber.h"
#include "whisper_quantize.h"
#include "damaged_file.h"
#include "idle_parts.h"
#include "journal.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace talvoro;
using talvoro::test::HubServer;
using talvoro::test::PrivateHub;
using talvoro::test::ScopedEnv;

namespace {

const std::string MODEL_FILE = "ggml-tiny.en.bin";  // the file tiny.en downloads on the CPU (its 8-bit file is made from it)

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// What the CPU loads of a whole downloaded plain file: the 8-bit file made from it.
QByteArray made_from(const QByteArray& plain)
{
    QTemporaryDir dir;
    test::write_file(dir.filePath("plain.bin"), plain);
    quantize_whisper_file(dir.filePath("plain.bin"), dir.filePath("made.bin"));
    return sha256(test::read_file(dir.filePath("made.bin")));
}

// The real recognizer, and what each of its loads actually read from the disk.
class CheckingRecognizer : public SpeechRecognizer {
public:
    struct Load {
        QByteArray model_sha;
        QByteArray vad_sha;
    };

    void configure(const QString& model, const QString& device, const QString& compute_type) override
    {
        _inner.configure(model, device, compute_type);
    }
    void load() override
    {
        _inner.load();
        const auto model = _inner.model();
        Load l{sha256(test::read_file(model->path)),
               model->vad_path ? sha256(test::read_file(*model->vad_path)) : QByteArray()};
        std::lock_guard lock(_mutex);
        _loads.push_back(l);
    }
    QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool vad_filter,
                       const QString& initial_prompt) override
    {
        return _inner.transcribe(audio, language, vad_filter, initial_prompt);
    }
    std::optional<QString> active_device() const override { return _inner.active_device(); }
    void unload() override { _inner.unload(); }

    std::vector<Load> loads() const
    {
        std::lock_guard lock(_mutex);
        return _loads;
    }

private:
    Transcriber _inner{QStringLiteral("tiny.en"), QStringLiteral("cpu"), QStringLiteral("auto")};
    mutable std::mutex _mutex;
    std::vector<Load> _loads;
};

// The controller's model signals in the order they were emitted.
class Events : public talvoro::test::Journal {
public:
    // Waits until `count` messages have come (each preparation ends with one); returns every event.
    QStringList wait_for_info(int count)
    {
        wait_for([&](const QStringList& e) { return e.filter(QRegularExpression("^info:")).size() >= count; });
        return entries();
    }
};

struct FaultCase {
    const char* name;
    std::string repo;  // the repository whose file misbehaves
    std::string file;
    HubServer::Fault fault;
    const char* reason;      // what the message must say
    bool resumes;            // the next preparation asks only for the rest of the file
    std::int64_t kept = -1;  // bytes of the file kept for resuming, when known
};

// The stand-in serving the test models, a private cache and settings folder, and a controller
// preparing tiny.en with the real downloads and recognizer.
class Preparation : public ::testing::Test {
protected:
    void SetUp() override
    {
        const test::TestWhisperFiles files = test::serve_test_whisper(server, MODEL_FILE);
        model = files.model;
        vad = files.vad;
        if (model.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
    }

    std::unique_ptr<Controller> make_controller()
    {
        config.set("model", "tiny.en");
        config.set("device", "cpu");
        ControllerParts parts;
        parts.recorder = std::make_unique<Recorder>();
        auto recognizer = std::make_unique<CheckingRecognizer>();
        recognizer_ = recognizer.get();
        parts.transcriber = std::move(recognizer);
        parts.history = std::make_unique<test::NoHistory>();
        parts.make_hotkey = [](const QString&, std::function<void()>, std::function<void()>) {
            return std::make_unique<test::IdleHotkey>();
        };
        parts.is_cached = [](const QString& name) { return is_cached(name); };
        parts.set_aside_damaged = [](const QString& name, bool again) { return set_aside_damaged_files(name, again); };
        parts.download = [](const QString& name, const ProgressCallback& cb) { download(name, cb); };
        auto controller = std::make_unique<Controller>(config, std::move(parts));
        for (auto [signal, prefix] : {std::pair{&Controller::modelStatusChanged, "status:"},
                                      std::pair{&Controller::info, "info:"}})
            QObject::connect(controller.get(), signal, controller.get(),
                             [this, prefix = QString::fromLatin1(prefix)](const QString& s) { events.add(prefix + s); },
                             Qt::DirectConnection);
        return controller;
    }

    // No file of the repository's cache is a model yet: nothing under snapshots/.
    QStringList snapshot_files() const
    {
        QStringList out;
        QDirIterator it(hub.cache(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (f.contains(QLatin1String("/snapshots/")))
                out << QDir(hub.cache()).relativeFilePath(f);
        }
        return out;
    }

    HubServer server;
    PrivateHub hub{server.endpoint()};
    test::TempAppData appdata;
    Config config;
    QByteArray model, vad;
    Events events;
    CheckingRecognizer* recognizer_ = nullptr;
};

class PreparationFaultTest : public Preparation, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PreparationFaultTest, OneClearMessageThenTheNextPreparationCompletes)
{
    const FaultCase& c = GetParam();
    ScopedEnv timeout("HF_HUB_DOWNLOAD_TIMEOUT", QByteArray("1"));
    server.set_fault(c.repo, c.file, c.fault);
    const bool model_at_fault = c.file == MODEL_FILE;
    auto controller = make_controller();

    // The failing preparation.
    controller->preload_model();
    const QStringList first = events.wait_for_info(1);
    ASSERT_FALSE(first.isEmpty());
    const QStringList infos = first.filter(QRegularExpression("^info:"));
    ASSERT_EQ(infos.size(), 1) << first.join(" | ").toStdString();
    const QString message = infos[0].mid(5);
    EXPECT_TRUE(message.startsWith("Model download failed: ")) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromLatin1(c.reason))) << message.toStdString();
    EXPECT_FALSE(message.contains('\n'));
    EXPECT_EQ(first, (QStringList{"status:downloading", "status:error", infos[0]}));
    EXPECT_FALSE(controller->model_ready());
    EXPECT_TRUE(recognizer_->loads().empty()) << "the recognizer was asked to load an incomplete model";
    EXPECT_FALSE(is_cached("tiny.en"));
    for (const QString& f : snapshot_files()) {
        EXPECT_FALSE(f.endsWith(QString::fromStdString(c.file))) << "a partial file is in the model cache: " << f.toStdString();
    }
    const auto seen_before = server.seen().size();

    // The hub behaves again: the next preparation completes the model and loads it whole.
    server.set_fault(c.repo, c.file, {});
    controller->preload_model();
    const QStringList all = events.wait_for_info(2);
    const QStringList second = all.mid(first.size());
    EXPECT_EQ(second, (QStringList{"status:downloading", "status:loading", "status:ready",
                                   "info:Model 'tiny.en' ready (cpu)."}))
        << all.join(" | ").toStdString();
    EXPECT_TRUE(controller->model_ready());
    const auto loads = recognizer_->loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].model_sha, made_from(model)) << "the loaded model is not made from the whole file";
    EXPECT_EQ(loads[0].vad_sha, sha256(vad)) << "the voice-activity model is not the whole file";

    // What the second preparation asked for: only the rest of a cut file; a file that had been
    // completed before is not fetched again.
    const auto seen = server.seen();
    std::vector<std::string> ranges;
    int model_gets = 0;
    for (std::size_t i = seen_before; i < seen.size(); ++i) {
        if (seen[i].method != "GET")
            continue;
        if (seen[i].path.find(c.file) != std::string::npos)
            ranges.push_back(seen[i].range);
        if (seen[i].path.find(MODEL_FILE) != std::string::npos)
            ++model_gets;
    }
    ASSERT_EQ(ranges.size(), 1u);
    if (c.resumes) {
        EXPECT_EQ(ranges[0].rfind("bytes=", 0), 0u) << "the cut transfer was not resumed";
        if (c.kept >= 0) {
            EXPECT_EQ(ranges[0], "bytes=" + std::to_string(c.kept) + "-");
        }
    } else {
        EXPECT_EQ(ranges[0], "") << "a rejected file must be fetched anew";
    }
    if (!model_at_fault) {
        EXPECT_EQ(model_gets, 0) << "the complete model file was fetched again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PreparationFaultTest,
    ::testing::Values(
        FaultCase{"ConnectionDropsInTheModel", WHISPER_REPO, MODEL_FILE, {.cut_after = 200 * 1024}, "interrupted", true,
                  200 * 1024},
        FaultCase{"ConnectionDropsInTheVoiceActivityModel", VAD_REPO, VAD_FILE, {.cut_after = 300 * 1024},
                  "interrupted", true, 300 * 1024},
        FaultCase{"BodyShorterThanAnnounced", WHISPER_REPO, MODEL_FILE, {.size_delta = 4096}, "is corrupt: expected",
                  false},
        FaultCase{"WrongChecksum", WHISPER_REPO, MODEL_FILE, {.wrong_sha = true}, "SHA-256 does not match", false},
        FaultCase{"ServerError", WHISPER_REPO, MODEL_FILE, {.status = 500}, "HTTP 500", false},
        FaultCase{"StalledTransfer", WHISPER_REPO, MODEL_FILE, {.stall_after = 100 * 1024}, "stalled", true,
                  100 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- damaged files in the cache --------------------------------------------------------------

struct DamagedCase {
    const char* name;
    std::string file;  // MODEL_FILE, VAD_FILE, or "made" for the 8-bit file made from the model
    bool keep_time;    // the damage keeps the file's size and time: only a repair finds it
};

class DamagedCacheTest : public Preparation, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedCacheTest, TheNextPreparationSaysSoFetchesItAgainAndLoadsTheWholeFile)
{
    const DamagedCase& c = GetParam();
    auto controller = make_controller();
    controller->preload_model();
    const QStringList first = events.wait_for_info(1);
    ASSERT_EQ(first.last(), "info:Model 'tiny.en' ready (cpu).") << first.join(" | ").toStdString();

    const bool made = c.file == "made";
    const QString path = made ? cached_model_file("tiny.en", "int8").value_or(QString())
                              : hub::try_cached_file(c.file == VAD_FILE ? VAD_REPO : WHISPER_REPO,
                                                     QString::fromStdString(c.file))
                                    .value_or(QString());
    ASSERT_TRUE(path.contains(made ? "/made/" : "/snapshots/")) << path.toStdString();
    test::damage_file(path, false, c.keep_time);
    const auto seen_before = server.seen().size();

    int infos = 1;
    if (c.keep_time) {
        // The check at a preparation trusts the verdict it remembered for that size and time.
        controller->preload_model();
        const QStringList all = events.wait_for_info(++infos);
        EXPECT_EQ(all.mid(first.size()), (QStringList{"status:loading", "status:ready", "info:Model 'tiny.en' ready (cpu)."}));
        controller->repair_model();
    } else {
        controller->preload_model();
    }
    const QStringList all = events.wait_for_info(infos + 2);
    const qsizetype told_at = all.indexOf(QRegularExpression("info:The model file .*"));
    ASSERT_GE(told_at, first.size()) << all.join(" | ").toStdString();
    const QStringList last = all.mid(told_at);
    const QString told = last[0];
    EXPECT_TRUE(told.startsWith("info:The model file '" + QFileInfo(path).fileName() + "' is damaged (")) << told.toStdString();
    EXPECT_TRUE(told.endsWith(made ? "is made again." : "is downloaded again.")) << told.toStdString();
    QStringList expected{told};
    if (!made)
        expected << "status:downloading";
    expected << "status:loading" << "status:ready" << "info:Model 'tiny.en' ready (cpu).";
    EXPECT_EQ(last, expected) << all.join(" | ").toStdString();

    const auto loads = recognizer_->loads();
    ASSERT_EQ(loads.size(), c.keep_time ? 3u : 2u);
    EXPECT_EQ(loads.back().model_sha, made_from(model)) << "the model is loaded from the repaired files";
    EXPECT_EQ(loads.back().vad_sha, sha256(vad));
    // Only the damaged file is fetched; a made file is made again without the hub.
    std::map<std::string, int> gets;
    const auto seen = server.seen();
    for (std::size_t i = seen_before; i < seen.size(); ++i)
        if (seen[i].method == "GET")
            ++gets[seen[i].path.substr(seen[i].path.rfind('/') + 1)];
    using Gets = std::map<std::string, int>;
    const Gets fetched_again = made ? Gets{} : Gets{{c.file, 1}};
    EXPECT_EQ(gets, fetched_again);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedCacheTest,
                         ::testing::Values(DamagedCase{"VoiceActivityFile", VAD_FILE, false},
                                           DamagedCase{"WhisperFile", MODEL_FILE, false},
                                           DamagedCase{"MadeEightBitFile", "made", false},
                                           DamagedCase{"VoiceActivityFileKeepingItsTime", VAD_FILE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
