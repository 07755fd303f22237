#include "sample_blocks.h"

#include <algorithm>
#include <utility>

namespace talvoro {

SampleBlocks::~SampleBlocks()
{
    // One by one: a long recording is a long chain.
    while (_head)
        delete std::exchange(_head, _head->next);
}

void SampleBlocks::_room()
{
    if (_stored % BLOCK_SAMPLES != 0)
        return;
    // The link is made before any sample of the new block is published, so a reader that may
    // read those samples also sees the link.
    Block* fresh = new Block;
    if (_tail)
        _tail->next = fresh;
    else
        _head = fresh;
    _tail = fresh;
}

std::size_t SampleBlocks::write(const float* samples, std::size_t n)
{
    while (n > 0) {
        _room();
        const std::size_t at = _stored % BLOCK_SAMPLES;
        const std::size_t take = std::min(n, BLOCK_SAMPLES - at);
        std::copy_n(samples, take, _tail->samples + at);
        samples += take;
        n -= take;
        _stored += take;
    }
    return _stored;
}

std::size_t SampleBlocks::write_silence(std::size_t n)
{
    while (n > 0) {
        _room();
        const std::size_t at = _stored % BLOCK_SAMPLES;
        const std::size_t take = std::min(n, BLOCK_SAMPLES - at);
        std::fill_n(_tail->samples + at, take, 0.0f);
        n -= take;
        _stored += take;
    }
    return _stored;
}

AudioBuffer SampleBlocks::copy(std::size_t n) const
{
    AudioBuffer out(n);
    std::size_t done = 0;
    const Block* b = _head;
    while (done < n) {
        const std::size_t take = std::min(n - done, BLOCK_SAMPLES);
        std::copy_n(b->samples, take, out.data() + done);
        done += take;
        if (done < n)
            b = b->next;  // read only when its samples are published, and so the link too
    }
    return out;
}

}  // namespace talvoro
