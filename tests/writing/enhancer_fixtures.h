#pragma once
// Shared by the enhancer module's tests: the sample sentence, skips for missing GGUF files, what a
// call throws, and a recording runtime whose loads succeed or fail as a test asks.
#include "enhancer.h"
#include "enhancer_llama.h"
#include "enhancer_test_support.h"
#include "processor_cores.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace talvoro::test {

inline const QString SO = QStringLiteral("so i think this works");

#define REQUIRE_REAL_MODEL()                                \
    if (real_model().isEmpty())                             \
        GTEST_SKIP() << talvoro::test::REAL_MODEL_MISSING;
#define REQUIRE_VOCAB(name)                                                                               \
    if (vocab_model(name).isEmpty())                                                                      \
        GTEST_SKIP() << "ggml-vocab-" name ".gguf is not in TALVORO_TEST_DATA/llama-models (engine build)";

inline QStringList words_of(const QString& text)
{
    return text.toLower().split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}_]+"),
                                                   QRegularExpression::UseUnicodePropertiesOption),
                                Qt::SkipEmptyParts);
}

inline std::string what_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

inline bool is_enhancer_error(const std::function<void()>& f)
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

// A runtime that only records its steps, for the loading steps no GPU or crafted file is needed for.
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

class RecordedModel : public enhancer::LanguageModel {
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
inline enhancer::ModelRuntime recording_runtime(std::shared_ptr<LoadJournal> j, std::vector<int> fail_gpu = {}, bool bring_up_fails = false)
{
    enhancer::ModelRuntime rt;
    rt.bring_up = [j, bring_up_fails] {
        j->add("bring_up");
        if (bring_up_fails)
            throw std::runtime_error("no compute device");
    };
    rt.load = [j, fail_gpu](const QString& path, int gpu, int threads) -> std::unique_ptr<enhancer::LanguageModel> {
        const bool rule = threads == enhancer::_thread_count(static_cast<unsigned>(usable_processors()));
        j->add(QStringLiteral("load:%1:%2:%3").arg(path).arg(gpu).arg(rule ? 1 : 0));
        if (std::find(fail_gpu.begin(), fail_gpu.end(), gpu) != fail_gpu.end())
            throw std::runtime_error(std::to_string(gpu) + " failed");
        auto model = std::make_unique<RecordedModel>(j, path);
        j->add("loaded:" + path);
        return model;
    };
    return rt;
}

}  // namespace talvoro::test
