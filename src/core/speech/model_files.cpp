// The Whisper models the user can choose and their files on the hub: which file serves a model
// name at a precision, whether it is in the cache, and fetching it with the voice-activity model.
#include "model_files.h"

#include "console.h"
#include "downloads.h"
#include "file_checks.h"
#include "transcriber.h"
#include "whisper_file.h"
#include "whisper_quantize.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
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

// Size names and their files in WHISPER_REPO: the plain file and the one for "int8". The
// English-only sizes publish no 8-bit file, only 5-bit ones, which cost 1.5-1.9x the time of
// an 8-bit or the plain file on the CPU (tiny.en, base, small.en: bench/decode_cost_bench): for
// them the plain file is fetched and the 8-bit one made from it here (null below). large-v3
// keeps its published 5-bit file (a third of the plain file's 3 GB; not measured here).
struct SizeFiles {
    const char* name;
    const char* plain;
    const char* int8;  // null: made from the plain file
    const char* repo;  // WHISPER_REPO when null
};

constexpr SizeFiles SIZE_TABLE[] = {
    {"tiny.en", "ggml-tiny.en.bin", nullptr, nullptr},
    {"tiny", "ggml-tiny.bin", "ggml-tiny-q8_0.bin", nullptr},
    {"base.en", "ggml-base.en.bin", nullptr, nullptr},
    {"base", "ggml-base.bin", "ggml-base-q8_0.bin", nullptr},
    {"small.en", "ggml-small.en.bin", nullptr, nullptr},
    {"small", "ggml-small.bin", "ggml-small-q8_0.bin", nullptr},
    {"medium.en", "ggml-medium.en.bin", nullptr, nullptr},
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

// A repository's folder in `cache`, or in the default cache.
QString repo_folder_in(const QString& repo, const std::optional<QString>& cache)
{
    return hub::repo_folder(repo, cache.value_or(hub::default_cache()));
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

QString download_precision()
{
    const auto [device, compute] = configured_preferences();
    return _resolve(device, compute).second;
}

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
    if (const SizeFiles* e = size_entry(name)) {
        const bool int8 = is_int8(compute_type);
        return {QString::fromLatin1(e->repo ? e->repo : WHISPER_REPO),
                QString::fromLatin1(int8 && e->int8 ? e->int8 : e->plain), int8 && !e->int8};
    }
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
        const std::optional<QString> file = hub::try_cached_file(ref.repo, ref.filename, cache);
        if (file && ref.make_int8)
            return made_int8_file(repo_folder_in(ref.repo, cache), *file).value_or(*file);
        return file;
    } catch (...) {
        return std::nullopt;
    }
}

QString fetch_model_file(const QString& name, const QString& compute_type, const std::optional<QString>& cache,
                         const hub::TrackerFactory& trackers)
{
    ModelFileRef ref = model_file_ref(name, compute_type);
    if (ref.make_int8) {
        const std::optional<QString> local = hub::try_cached_file(ref.repo, ref.filename, cache);
        return make_int8_file(repo_folder_in(ref.repo, cache),
                              local ? *local : hub::download_file(ref.repo, ref.filename, cache, trackers));
    }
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

// ---- 8-bit files made here -------------------------------------------------------------------

namespace talvoro {
namespace {

// The made file's name: the plain file's, marked as 8-bit, and a digest of which copy of it the
// file was made from (its blob, size and time), so that a newer copy gets a file of its own.
QString made_name(const QString& plain)
{
    const QFileInfo pointer(plain);
    const QFileInfo source(pointer.canonicalFilePath());
    const QByteArray id = source.absoluteFilePath().toUtf8() + '\n' + QByteArray::number(source.size()) + '\n' +
                          QByteArray::number(source.lastModified().toMSecsSinceEpoch());
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(12));
    return pointer.completeBaseName() + QStringLiteral("-q8_0-") + digest + QStringLiteral(".bin");
}

QString made_folder(const QString& repo_folder)
{
    return repo_folder + QStringLiteral("/made");
}

}  // namespace

QString made_int8_path(const QString& repo_folder, const QString& plain)
{
    return made_folder(repo_folder) + QLatin1Char('/') + made_name(plain);
}

std::optional<QString> made_int8_file(const QString& repo_folder, const QString& plain)
{
    try {
        const QString path = made_int8_path(repo_folder, plain);
        if (!QFileInfo(path).isFile())
            return std::nullopt;
        check_whisper_file(path);
        return path;
    } catch (...) {
        return std::nullopt;
    }
}

QString make_int8_file(const QString& repo_folder, const QString& plain)
{
    if (const std::optional<QString> made = made_int8_file(repo_folder, plain))
        return *made;
    if (!holds_float_weights(plain))
        return plain;  // quantised already (a copy put into the cache by hand, say)
    const QString folder = made_folder(repo_folder);
    const QString name = made_name(plain);
    try {
        if (!QDir().mkpath(folder))
            fail(QStringLiteral("cannot create the folder '%1'").arg(folder));
        quantize_whisper_file(plain, folder + QLatin1Char('/') + name);
        hub::record_sum(folder + QLatin1Char('/') + name);
        // Files made from an earlier copy of the same model are of no use any more.
        const QString earlier = QFileInfo(plain).completeBaseName() + QStringLiteral("-q8_0-*.bin");
        for (const QString& old : QDir(folder).entryList({earlier}, QDir::Files))
            if (old != name)
                QFile::remove(folder + QLatin1Char('/') + old);
        return folder + QLatin1Char('/') + name;
    } catch (const std::exception& e) {
        console_line("transcriber", QStringLiteral("cannot make the 8-bit model file from '%1' (%2); loading that file as it is.")
                                        .arg(plain, QString::fromUtf8(e.what())));
        return plain;
    }
}

}  // namespace talvoro
