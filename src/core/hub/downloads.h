#pragma once
// Model downloads with aggregated byte progress. Model preparation fetches the Whisper model
// (the file for the configured precision plus the voice-activity model, model_files.h) before
// the recognizer loads it; the enhancement module fetches one GGUF file into its own folder.
//
// Progress: every tracker that the hub client opens during a download is a CallbackProgress.
// The callback receives (done, total) summed over the chosen trackers: the byte trackers of at
// least LARGE_FILE_BYTES once one is known, else all byte trackers, else all trackers. Finished
// trackers keep counting toward the sums, so total grows in a step when a further large file
// starts. One aggregator serves the process; a download clears it when it ends, whatever the
// outcome.
#include "talvoro_types.h"
#include "hub_client.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace talvoro {

inline constexpr std::int64_t LARGE_FILE_BYTES = 512 * 1024;

// Fetches `filename` of `repo_id` into `cache_folder`, laid out as the hub cache
// (cache_folder/models--owner--name/snapshots/{commit}/{filename}, see hub_client.h);
// hub::try_cached_file(repo_id, filename, cache_folder) finds it afterwards.
void download_file(const QString& repo_id, const QString& filename, const QString& cache_folder,
                   const ProgressCallback& callback = {});

namespace downloads_detail {

// The tracker type handed to the hub client: always enabled, silent, refreshed on every update,
// and registered with the process-wide aggregator.
class CallbackProgress : public hub::ProgressTracker {
public:
    explicit CallbackProgress(hub::TrackerOptions options);
    bool update(std::int64_t amount = 1) override;

    static std::shared_ptr<hub::ProgressTracker> create(hub::TrackerOptions options);
    // Starts (callback set, list emptied) or ends (callback cleared, list emptied) a download.
    static void begin(const ProgressCallback& callback);
    static void end();
    // For tests: the aggregator's state.
    static std::size_t live_count();
    static bool has_callback();
    // Sums the chosen trackers and calls the callback; a failing callback is ignored.
    static void emit_aggregate();

private:
    static std::mutex _lock;
    static std::vector<std::shared_ptr<hub::ProgressTracker>> _live;
    static std::shared_ptr<const ProgressCallback> _cb;
    static std::atomic<bool> _cb_set;  // read without the lock, to skip aggregating at all
};

// Starts the aggregator for one download and clears it however the download ends.
class ProgressSession {
public:
    explicit ProgressSession(const ProgressCallback& callback) { CallbackProgress::begin(callback); }
    ~ProgressSession() { CallbackProgress::end(); }
    ProgressSession(const ProgressSession&) = delete;
    ProgressSession& operator=(const ProgressSession&) = delete;
};

// A text sink that swallows everything.
class NullSink : public hub::TextSink {
public:
    std::size_t write(std::string_view) override { return 0; }
    void flush() override {}
};

}  // namespace downloads_detail
}  // namespace talvoro
