#include "downloads.h"


#include <cstdlib>

namespace talvoro {
namespace {

// The hub's tools read this; set once, when the module is first used, unless already defined.
const bool _symlinks_warning_set = [] {
    if (!qEnvironmentVariableIsSet("HF_HUB_DISABLE_SYMLINKS_WARNING"))
        qputenv("HF_HUB_DISABLE_SYMLINKS_WARNING", "1");
    return true;
}();

using downloads_detail::CallbackProgress;

}  // namespace

void download_file(const QString& repo_id, const QString& filename, const QString& cache_folder,
                   const ProgressCallback& callback)
{
    downloads_detail::ProgressSession session(callback);
    hub::snapshot_download(repo_id, {filename}, cache_folder, &CallbackProgress::create);
}

// ---- the aggregator -------------------------------------------------------------------------

namespace downloads_detail {

std::mutex CallbackProgress::_lock;
std::vector<std::shared_ptr<hub::ProgressTracker>> CallbackProgress::_live;
std::shared_ptr<const ProgressCallback> CallbackProgress::_cb;
std::atomic<bool> CallbackProgress::_cb_set{false};

namespace {
hub::TrackerOptions silenced(hub::TrackerOptions options)
{
    options.disable = false;
    options.file = std::make_shared<NullSink>();
    options.mininterval = 0;
    return options;
}
}  // namespace

CallbackProgress::CallbackProgress(hub::TrackerOptions options) : hub::ProgressTracker(silenced(std::move(options))) {}

std::shared_ptr<hub::ProgressTracker> CallbackProgress::create(hub::TrackerOptions options)
{
    auto tracker = std::make_shared<CallbackProgress>(std::move(options));
    std::lock_guard lock(_lock);
    _live.push_back(tracker);
    return tracker;
}

bool CallbackProgress::update(std::int64_t amount)
{
    const bool refreshed = hub::ProgressTracker::update(amount);
    emit_aggregate();
    return refreshed;
}

void CallbackProgress::begin(const ProgressCallback& callback)
{
    std::lock_guard lock(_lock);
    _live.clear();
    _cb = callback ? std::make_shared<const ProgressCallback>(callback) : nullptr;
    _cb_set = static_cast<bool>(_cb);
}

void CallbackProgress::end()
{
    std::lock_guard lock(_lock);
    _cb.reset();
    _cb_set = false;
    _live.clear();
}

std::size_t CallbackProgress::live_count()
{
    std::lock_guard lock(_lock);
    return _live.size();
}

bool CallbackProgress::has_callback()
{
    std::lock_guard lock(_lock);
    return static_cast<bool>(_cb);
}

void CallbackProgress::emit_aggregate()
{
    if (!_cb_set)
        return;
    std::shared_ptr<const ProgressCallback> cb;
    std::int64_t done = 0;
    std::int64_t total = 0;
    {
        std::lock_guard lock(_lock);
        cb = _cb;
        if (!cb)
            return;
        std::vector<hub::ProgressTracker*> bytes, large;
        for (const auto& t : _live) {
            if (t->unit() != QLatin1String("B"))
                continue;
            bytes.push_back(t.get());
            if (t->total().value_or(0) >= LARGE_FILE_BYTES)
                large.push_back(t.get());
        }
        std::vector<hub::ProgressTracker*> chosen = !large.empty() ? large : bytes;
        if (chosen.empty())
            for (const auto& t : _live)
                chosen.push_back(t.get());
        for (const auto* t : chosen) {
            total += t->total().value_or(0);
            done += t->n();
        }
    }
    try {
        (*cb)(done, total);
    } catch (const DownloadCanceled&) {
        throw;  // the transfer ends with it
    } catch (...) {
        // A failing progress display never stops a download.
    }
}

}  // namespace downloads_detail
}  // namespace talvoro
