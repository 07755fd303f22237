#pragma once
// A microphone that hands over a clip at the pace it was spoken: the recording so far is the part
// of the clip that the time since start() covers, and stop() gives the whole clip.
#include "collaborators.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace talvoro::test {

class RealTimeClip : public AudioInput {
public:
    explicit RealTimeClip(AudioBuffer clip = {}) : _clip(std::move(clip)) {}
    void set_clip(AudioBuffer clip)
    {
        std::lock_guard lock(_lock);
        _clip = std::move(clip);
    }
    void set_device(const Json&) override {}
    void start() override
    {
        std::lock_guard lock(_lock);
        _t0 = std::chrono::steady_clock::now();
        _recording = true;
    }
    AudioBuffer stop() override
    {
        std::lock_guard lock(_lock);
        _recording = false;
        return _clip;
    }
    AudioBuffer recorded_so_far() override
    {
        std::lock_guard lock(_lock);
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - _t0;
        const auto n = std::min(_clip.size(), static_cast<std::size_t>(since.count() * SAMPLE_RATE));
        return AudioBuffer(_clip.begin(), _clip.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bool is_recording() const override { return _recording; }
    float get_level() const override { return 0; }
    double seconds() const
    {
        std::lock_guard lock(_lock);
        return static_cast<double>(_clip.size()) / SAMPLE_RATE;
    }

private:
    mutable std::mutex _lock;
    AudioBuffer _clip;
    std::chrono::steady_clock::time_point _t0;
    std::atomic<bool> _recording{false};
};

}  // namespace talvoro::test
