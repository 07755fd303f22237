#include "model_checks.h"

#include "file_checks.h"
#include "hub_client.h"
#include "model_files.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace talvoro {

std::vector<QString> model_files_in_cache(const QString& name, const QString& compute_type,
                                          const std::optional<QString>& cache)
{
    std::vector<QString> files;
    auto add = [&](const std::optional<QString>& file) {
        if (file && std::find(files.begin(), files.end(), *file) == files.end())
            files.push_back(*file);
    };
    try {
        const ModelFileRef ref = model_file_ref(name, compute_type);
        if (ref.make_int8) {
            // The made file is listed whether or not its header still reads: cached_model_file
            // passes over a damaged one.
            const std::optional<QString> plain = hub::try_cached_file(ref.repo, ref.filename, cache);
            add(plain);
            if (plain) {
                const QString made = made_int8_path(hub::repo_folder(ref.repo, cache.value_or(hub::default_cache())), *plain);
                add(QFileInfo::exists(made) ? std::optional<QString>(made) : std::nullopt);
            }
        }
        add(cached_model_file(name, compute_type, cache));
    } catch (const std::exception&) {
        // a name that names no model has no files
    }
    add(cached_vad_file(cache));
    return files;
}

std::vector<DamagedFile> damaged_model_files(const QString& name, const QString& compute_type, bool again,
                                             const std::optional<QString>& cache)
{
    std::vector<DamagedFile> damaged;
    for (const QString& file : model_files_in_cache(name, compute_type, cache)) {
        try {
            if (QString reason = hub::check_cached_file(file, again); !reason.isEmpty())
                damaged.push_back({file, reason});
        } catch (const std::exception& e) {
            damaged.push_back({file, QString::fromUtf8(e.what())});
        }
    }
    return damaged;
}

std::vector<QString> set_aside_damaged_files(const QString& name, bool again)
{
    std::vector<QString> lines;
    QString precision;
    try {
        precision = download_precision();
    } catch (const std::exception&) {
        return lines;  // preferences that no file serves: the load says so
    }
    for (const QString& file : model_files_in_cache(name, precision)) {
        // An 8-bit file made here is made again from the downloaded file; any other is fetched.
        const bool made = QFileInfo(file).absoluteDir().dirName() == QLatin1String("made");
        const QString line = hub::set_aside_if_damaged(file, again, made ? QStringLiteral("made") : QStringLiteral("downloaded"));
        if (!line.isEmpty())
            lines.push_back(line);
    }
    return lines;
}

}  // namespace talvoro
