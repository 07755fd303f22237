#pragma once
// Shared by the enhancer's tests: a private settings folder for the whole test process (the
// models folder is computed once per process), GGUF files laid out in that folder as the hub
// cache does, and the real instruct model that tests/support/fetch_test_llm.sh fetches.
#include "enhancer.h"
#include "hub_client.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

namespace talvoro::test {

inline constexpr const char* CACHE_COMMIT = "fedcba9876543210fedcba9876543210fedcba98";

class SettingsFolderForProcess : public testing::Environment {
public:
    void SetUp() override { _app = std::make_unique<TempAppData>(); }
    void TearDown() override { _app.reset(); }

private:
    std::unique_ptr<TempAppData> _app;
};

// Lays the model's GGUF file into the models folder as a link to `source`, as a finished download
// would leave it.
inline QString place_model(const enhancer::ModelSpec& spec, const QString& source)
{
    const QString repo_dir = hub::repo_folder(spec.repo, enhancer::MODELS_DIR());
    const QString snapshot = QStringLiteral("%1/snapshots/%2").arg(repo_dir, CACHE_COMMIT);
    QDir().mkpath(snapshot);
    QDir().mkpath(repo_dir + "/refs");
    write_file(repo_dir + "/refs/main", CACHE_COMMIT);
    const QString target = snapshot + "/" + spec.filename;
    QFile::remove(target);
    if (!QFile::link(QFileInfo(source).absoluteFilePath(), target))
        throw std::runtime_error("cannot link " + target.toStdString());
    return target;
}

inline void remove_model(const enhancer::ModelSpec& spec)
{
    QDir(hub::repo_folder(spec.repo, enhancer::MODELS_DIR())).removeRecursively();
}

// The real SmolLM2 135M Instruct GGUF, or empty (skip then).
inline QString real_model()
{
    const QString path = qEnvironmentVariable("TALVORO_TEST_LLM");
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

inline const char* REAL_MODEL_MISSING =
    "the SmolLM2 135M Instruct GGUF is not available (tests/support/fetch_test_llm.sh makes it from "
    "the model its authors publish on the Hugging Face hub; see its output in the enhancer_fetch_llm test)";

inline QString vocab_model(const char* name)
{
    return test_data(QStringLiteral("llama-models/ggml-vocab-%1.gguf").arg(QLatin1String(name)));
}

}  // namespace talvoro::test
