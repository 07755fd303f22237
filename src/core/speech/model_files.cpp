// The Whisper models the user can choose and their files on the hub: which file serves a model
// name at a precision, whether it is in the cache, and fetching it with the voice-activity model.
#include "model_files.h"

#include "downloads.h"
#include "transcriber.h"

#include <QRegularExpression>
#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace talvoro {
namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Size names and their files in WHISPER_REPO: the plain file and the one for "int8" (the
// English-only sizes and large-v3 publish no 8-bit file, only 5-bit ones).
struct SizeFiles {
    const char* name;
    const char* plain;
    const char* int8;
    const char* repo;  // WHISPER_REPO when null
};

constexpr SizeFiles SIZE_TABLE[] = {
    {"tiny.en", "ggml-tiny.en.bin", "ggml-tiny.en-q5_1.bin", nullptr},
    {"tiny", "ggml-tiny.bin", "ggml-tiny-q8_0.bin", nullptr},
    {"base.en", "ggml-base.en.bin", "ggml-base.en-q5_1.bin", nullptr},
    {"base", "ggml-base.bin", "ggml-base-q8_0.bin", nullptr},
    {"small.en", "ggml-small.en.bin", "ggml-small.en-q5_1.bin", nullptr},
    {"small", "ggml-small.bin", "ggml-small-q8_0.bin", nullptr},
    {"medium.en", "ggml-medium.en.bin", "ggml-medium.en-q5_0.bin", nullptr},
    {"medium", "ggml-medium.bin", "ggml-medium-q8_0.bin", nullptr},
    {"large-v1", "ggml-large-v1.bin", "ggml-large-v1.bin", nullptr},
    {"large-v2", "ggml-large-v2.bin", "ggml-large-v2-q8_0.bin", nullptr},
    {"large-v3", "ggml-large-v3.bin", "ggml-large-v3-q5_0.bin", nullptr},
    {"large", "ggml-large-v3.bin", "ggml-large-v3-q5_0.bin", nullptr},
    {"large-v3-turbo", "ggml-large-v3-turbo.bin", "ggml-large-v3-turbo-q8_0.bin", nullptr},
    // The distilled model is published by its authors in a repository of its own, 16-bit only.
    {"distil-large-v3", "ggml-distil-large-v3.bin", "ggml-distil-large-v3.bin", "distil-whisper/distil-large-v3-ggml"},
};

const SizeFiles* size_entry(const QString& name)
{
    for (const auto& e : SIZE_TABLE)
        if (name == QLatin1String(e.name))
            return &e;
    return nullptr;
}

std::mutex g_prefs_lock;
QString g_device = QStringLiteral("auto");
QString g_compute = QStringLiteral("auto");


using downloads_detail::CallbackProgress;
using downloads_detail::ProgressSession;

QString download_precision()
{
    const auto [device, compute] = configured_preferences();
    return _resolve(device, compute).second;
}

enum class Precision { Int8, Float, Unknown };

// "int8" and its variants ("int8_float16", ...), the floating-point types, or a compute type the
// engine does not know.
Precision precision_of(const QString& compute)
{
    if (compute == QLatin1String("int8") || compute.startsWith(QLatin1String("int8_")))
        return Precision::Int8;
    for (const char* name : {"float16", "float32", "bfloat16", "default"})
        if (compute == QLatin1String(name))
            return Precision::Float;
    return Precision::Unknown;
}

}  // namespace

bool is_int8(const QString& compute)
{
    return precision_of(compute) == Precision::Int8;
}

void check_compute(const QString& compute)
{
    if (precision_of(compute) == Precision::Unknown)
        fail(QStringLiteral("unknown compute type '%1' (use int8 or float16)").arg(compute));
}

void _remember_preferences(const QString& device, const QString& compute)
{
    std::lock_guard lock(g_prefs_lock);
    g_device = device;
    g_compute = compute;
}

const std::vector<std::pair<QString, QString>>& MODEL_CHOICES()
{
    static const std::vector<std::pair<QString, QString>> choices = {
        {QStringLiteral("Tiny (English, fastest)"), QStringLiteral("tiny.en")},
        {QStringLiteral("Tiny (multilingual)"), QStringLiteral("tiny")},
        {QStringLiteral("Base (English)"), QStringLiteral("base.en")},
        {QStringLiteral("Base (multilingual)"), QStringLiteral("base")},
        {QStringLiteral("Small (English, recommended)"), QStringLiteral("small.en")},
        {QStringLiteral("Small (multilingual)"), QStringLiteral("small")},
        {QStringLiteral("Medium (English)"), QStringLiteral("medium.en")},
        {QStringLiteral("Medium (multilingual)"), QStringLiteral("medium")},
        {QStringLiteral("Large v3 (most accurate)"), QStringLiteral("large-v3")},
        {QStringLiteral("Large v3 Turbo (fast + accurate)"), QStringLiteral("large-v3-turbo")},
        {QStringLiteral("Distil Large v3 (English, fast)"), QStringLiteral("distil-large-v3")},
    };
    return choices;
}

bool is_size_name(const QString& name)
{
    return size_entry(name) != nullptr;
}

QString file_precision(const QString& filename)
{
    static const QRegularExpression quantised(QStringLiteral("-q[0-9]"));
    return quantised.match(filename).hasMatch() ? QStringLiteral("int8") : QStringLiteral("float16");
}

QString choose_model_file(const std::vector<QString>& files, const QString& compute_type)
{
    std::vector<QString> bins;
    for (const QString& f : files)
        if (!f.contains(QLatin1Char('/')) && f.endsWith(QLatin1String(".bin")) &&
            !f.contains(QLatin1String("silero"), Qt::CaseInsensitive) && !f.contains(QLatin1String("vad"), Qt::CaseInsensitive))
            bins.push_back(f);
    std::sort(bins.begin(), bins.end());
    auto first_with = [&](const char* mark) -> QString {
        for (const QString& f : bins)
            if (f.contains(QLatin1String(mark)))
                return f;
        return {};
    };
    auto first_plain = [&]() -> QString {
        for (const QString& f : bins)
            if (file_precision(f) == QLatin1String("float16"))
                return f;
        return {};
    };
    if (is_int8(compute_type)) {
        for (const char* mark : {"q8_0", "q5_1", "q5_0"})
            if (QString f = first_with(mark); !f.isEmpty())
                return f;
        return first_plain();
    }
    if (QString f = first_plain(); !f.isEmpty())
        return f;
    return bins.empty() ? QString() : bins.front();
}

ModelFileRef model_file_ref(const QString& name, const QString& compute_type)
{
    check_compute(compute_type);
    if (const SizeFiles* e = size_entry(name))
        return {QString::fromLatin1(e->repo ? e->repo : WHISPER_REPO),
                QString::fromLatin1(is_int8(compute_type) ? e->int8 : e->plain)};
    hub::check_repo_id(name);
    return {name, {}};
}

std::optional<QString> cached_model_file(const QString& name, const QString& compute_type,
                                         const std::optional<QString>& cache)
{
    try {
        ModelFileRef ref = model_file_ref(name, compute_type);
        if (ref.filename.isEmpty())
            ref.filename = choose_model_file(hub::cached_files(ref.repo, cache), compute_type);
        if (ref.filename.isEmpty())
            return std::nullopt;
        return hub::try_cached_file(ref.repo, ref.filename, cache);
    } catch (...) {
        return std::nullopt;
    }
}

QString fetch_model_file(const QString& name, const QString& compute_type, const std::optional<QString>& cache,
                         const hub::TrackerFactory& trackers)
{
    ModelFileRef ref = model_file_ref(name, compute_type);
    // A model in the cache is loaded from there: the hub is asked only for what is missing, so a
    // hub that answers with errors, or never, does not stand between the user and the model.
    if (const auto local = cached_model_file(name, compute_type, cache))
        return *local;
    if (ref.filename.isEmpty()) {
        ref.filename = choose_model_file(hub::offline() ? hub::cached_files(ref.repo, cache) : hub::list_repo_files(ref.repo),
                                         compute_type);
        if (ref.filename.isEmpty())
            fail(QStringLiteral("the hub repository '%1' holds no Whisper model file (.bin)").arg(ref.repo));
    }
    return hub::download_file(ref.repo, ref.filename, cache, trackers);
}

std::optional<QString> cached_vad_file(const std::optional<QString>& cache)
{
    return hub::try_cached_file(QString::fromLatin1(VAD_REPO), QString::fromLatin1(VAD_FILE), cache);
}

QString fetch_vad_file(const std::optional<QString>& cache, const hub::TrackerFactory& trackers)
{
    if (const auto local = cached_vad_file(cache))
        return *local;
    return hub::download_file(QString::fromLatin1(VAD_REPO), QString::fromLatin1(VAD_FILE), cache, trackers);
}

std::pair<QString, QString> configured_preferences()
{
    std::lock_guard lock(g_prefs_lock);
    return {g_device, g_compute};
}

// ---- the speech model's downloads ------------------------------------------------------------

QString repo_for(const QString& name)
{
    return is_size_name(name) ? QString::fromLatin1(WHISPER_REPO) : name;
}

bool is_cached(const QString& name)
{
    try {
        return cached_model_file(name, download_precision()).has_value() && cached_vad_file().has_value();
    } catch (...) {
        return false;
    }
}

void download(const QString& name, const ProgressCallback& callback)
{
    ProgressSession session(callback);
    const QString precision = download_precision();
    fetch_model_file(name, precision, std::nullopt, &CallbackProgress::create);
    fetch_vad_file(std::nullopt, &CallbackProgress::create);
}

}  // namespace talvoro
