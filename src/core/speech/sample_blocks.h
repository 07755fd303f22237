#pragma once
// A recording's samples in fixed-size blocks that never move once made. One writer (the audio
// callback) adds samples at the end; readers copy a prefix that the writer has published, without
// holding any lock while they copy. The owner publishes counts: see Recorder.
#include "talvoro_types.h"

#include <cstddef>

namespace talvoro {

class SampleBlocks {
public:
    static constexpr std::size_t BLOCK_SAMPLES = 16000;  // one second

    SampleBlocks() = default;
    ~SampleBlocks();
    SampleBlocks(const SampleBlocks&) = delete;
    SampleBlocks& operator=(const SampleBlocks&) = delete;

    // Writer only: stores `n` samples after the ones stored so far; returns how many are stored.
    // Samples already stored are never touched again, so readers may copy them meanwhile.
    std::size_t write(const float* samples, std::size_t n);
    // Writer only: as write(), with `n` samples of silence.
    std::size_t write_silence(std::size_t n);
    // The first `n` samples. `n` must not exceed a count the writer returned before the caller
    // learnt it (through a lock or another synchronising step).
    AudioBuffer copy(std::size_t n) const;

private:
    // Makes room for the next sample: a new block when the last one is full (or there is none).
    void _room();

    struct Block {
        float samples[BLOCK_SAMPLES];
        Block* next = nullptr;
    };
    Block* _head = nullptr;
    Block* _tail = nullptr;      // writer only
    std::size_t _stored = 0;     // writer only
};

}  // namespace talvoro
