#pragma once
// A microphone that hands over a clip at the pace it was spoken, or faster or slower: the
// recording so far is the part of the clip that the time since start() covers, in whole blocks
// as a sound device delivers them, and stop() gives the whole clip.
#include "collaborators.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace talvoro::test {

class RealTimeClip : public AudioInput {
public:
    explicit RealTimeClip(AudioBuffer clip = {}) : _clip(std::move(clip)) {}
    void set_clip(AudioBuffer clip)
    {
        std::lock_guard lock(_lock);
        _clip = std::move(clip);
    }
    // The clip arrives `speed` times as fast as it was spoken, in blocks of these sizes in turn.
    void set_pace(double speed, std::vector<std::size_t> blocks)
    {
        std::lock_guard lock(_lock);
        _speed = speed;
        _blocks = std::move(blocks);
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
        const auto due = std::min(_clip.size(), static_cast<std::size_t>(since.count() * _speed * SAMPLE_RATE));
        std::size_t cycle = 0;
        for (std::size_t b : _blocks)
            cycle += b;
        std::size_t n = due / cycle * cycle;  // the blocks delivered by now
        for (std::size_t b : _blocks) {
            if (n + b > due)
                break;
            n += b;
        }
        if (due == _clip.size())
            n = due;  // the last block, cut short
        return AudioBuffer(_clip.begin(), _clip.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bool is_recording() const override { return _recording; }
    float get_level() const override { return 0; }
    double seconds() const
    {
        std::lock_guard lock(_lock);
        return static_cast<double>(_clip.size()) / SAMPLE_RATE;
    }
    // How long the clip takes to arrive.
    double arriving_seconds() const
    {
        std::lock_guard lock(_lock);
        return static_cast<double>(_clip.size()) / SAMPLE_RATE / _speed;
    }

private:
    mutable std::mutex _lock;
    AudioBuffer _clip;
    std::chrono::steady_clock::time_point _t0;
    double _speed = 1.0;
    std::vector<std::size_t> _blocks{1};
    std::atomic<bool> _recording{false};
};

}  // namespace talvoro::test
