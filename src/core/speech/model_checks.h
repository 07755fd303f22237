#pragma once
// The speech model's files checked against their sums before they are used (hub/file_checks.h):
// at each preparation of the model, on the user's request (Repair model), and by the self-test.
#include <QString>
#include <optional>
#include <vector>

namespace talvoro {

// A cached file of a model that failed its check, and why.
struct DamagedFile {
    QString path;
    QString reason;
};

// The cached files that the Whisper model `name` at precision `compute_type` and the
// voice-activity model run on: the hub's file, the 8-bit file made from it when there is one,
// and the voice-activity file. Files not in the cache are left out. Disk only; never throws.
std::vector<QString> model_files_in_cache(const QString& name, const QString& compute_type,
                                          const std::optional<QString>& cache = std::nullopt);

// Those files that fail their check (`again`: even those whose good verdict is remembered).
// A file that cannot be read counts as damaged. Never throws.
std::vector<DamagedFile> damaged_model_files(const QString& name, const QString& compute_type, bool again,
                                             const std::optional<QString>& cache = std::nullopt);

// For the configured precision and the default cache: every damaged file is moved aside, so
// that download() fetches it again (a made 8-bit file is made again from the hub's file). One
// line for the user per file, saying which and why; empty when all are sound. Never throws.
std::vector<QString> set_aside_damaged_files(const QString& name, bool again);

}  // namespace talvoro
