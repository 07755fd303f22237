#pragma once
// The Whisper models the user can choose and their files on the hub.
//
// Model names are size names (MODEL_CHOICES and a few more) or hub repository ids. A size name
// maps to a file of WHISPER_REPO for each precision: the plain (16-bit) file for "float16", the
// 8-bit file for "int8" where one is published; the English-only sizes publish only slower
// 5-bit files, so for them the plain file is fetched and an 8-bit file made from it here once
// (made_int8_file); large-v3 keeps its published 5-bit file. A
// repository id names a repository holding ggml Whisper files; of its top-level ".bin" files
// (voice-activity files aside) the one for the precision is chosen by name: for "int8" the first
// in name order containing "q8_0", else "q5_1", else "q5_0", else the first without a "-q"
// quantisation mark; for "float16" the first without such a mark, else the first.
#include "hub_client.h"
#include "talvoro_types.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace talvoro {

// (label, model name) in the order the windows list them.
const std::vector<std::pair<QString, QString>>& MODEL_CHOICES();

inline constexpr const char* WHISPER_REPO = "ggerganov/whisper.cpp";
inline constexpr const char* VAD_REPO = "ggml-org/whisper-vad";
inline constexpr const char* VAD_FILE = "ggml-silero-v6.2.0.bin";

// Where a model name's file for a precision lives. `filename` is empty for a repository id
// whose file is chosen from its listing.
struct ModelFileRef {
    QString repo;
    QString filename;
    bool make_int8 = false;  // the 8-bit file is made here from `filename`
};
// Throws for a name that is neither a size name nor a repository id, and for a compute type
// the engine does not know.
ModelFileRef model_file_ref(const QString& name, const QString& compute_type);
bool is_size_name(const QString& name);
// "int8" or one of its variants ("int8_float16", ...).
bool is_int8(const QString& compute);
// Throws for a compute type the engine does not know.
void check_compute(const QString& compute);
// The precision a file holds: "int8" for a quantised file, else "float16".
QString file_precision(const QString& filename);
// The choice among a repository's files described above; empty when none fits.
QString choose_model_file(const std::vector<QString>& files, const QString& compute_type);

// The model's file in the cache for that precision, or none. Disk only; never throws.
std::optional<QString> cached_model_file(const QString& name, const QString& compute_type,
                                         const std::optional<QString>& cache = std::nullopt);
// The file: the cached one when there is one, without any network request; else fetched.
QString fetch_model_file(const QString& name, const QString& compute_type,
                         const std::optional<QString>& cache = std::nullopt, const hub::TrackerFactory& trackers = {});
std::optional<QString> cached_vad_file(const std::optional<QString>& cache = std::nullopt);
QString fetch_vad_file(const std::optional<QString>& cache = std::nullopt, const hub::TrackerFactory& trackers = {});

// The 8-bit file made from the plain file `plain` of the hub repository folder `repo_folder`,
// kept in that folder's "made" folder under a name that tells which copy of `plain` it was made
// from; none while it is not made (or is damaged). Disk only; never throws.
std::optional<QString> made_int8_file(const QString& repo_folder, const QString& plain);
// Where that file lies when it is made, whether it is there and sound or not. Throws when
// `plain` cannot be read.
QString made_int8_path(const QString& repo_folder, const QString& plain);
// That file, made now when there is none (a second or two); `plain` itself, with a console
// line, when it cannot be made (a full disk, a read-only cache): the model still loads.
QString make_int8_file(const QString& repo_folder, const QString& plain);

// The device and compute preferences of the most recently configured recognizer: the
// precision that model downloads fetch.
std::pair<QString, QString> configured_preferences();
// The precision those preferences load on this machine: the files that downloads fetch and
// the checks look at. Throws for preferences the engine does not know.
QString download_precision();
// Kept by Transcriber::configure for configured_preferences().
void _remember_preferences(const QString& device, const QString& compute);

// The hub repository of a model name: the Whisper file repository for a size name, the name
// itself otherwise.
QString repo_for(const QString& name);

// The Whisper model named `name` (for the precision of the configured recognizer) and the
// voice-activity model are complete in the default cache. Disk only; never throws.
bool is_cached(const QString& name);

// Fetches the Whisper model and the voice-activity model into the default cache.
void download(const QString& name, const ProgressCallback& callback = {});

}  // namespace talvoro
