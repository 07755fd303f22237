// The allocator as the program sets it up: once a large block has been freed, later large blocks
// (a decode's buffers, made on the threads that decode) still come from the system and go back to
// it when freed, instead of staying in a heap as free space, while the blocks a decode takes and
// frees at every step stay in the heap instead of being fresh pages each time.
#include "memory_allocator.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>
#include <thread>
#include <vector>

using namespace talvoro;

namespace {

// Bytes the allocator holds as mappings of their own.
std::size_t mapped_bytes()
{
    return mallinfo2().hblkhd;
}

// A block written to and seen by the world outside, so that no allocation is optimised away.
void* touched_block(std::size_t bytes)
{
    static void* volatile seen = nullptr;
    void* p = std::malloc(bytes);
    if (p)
        std::memset(p, 1, bytes);
    seen = p;
    return seen;
}

}  // namespace

TEST(MemoryAllocator, LargeBlocksGoBackToTheSystemAfterALargerOneWasFreedAndSmallerOnesStayInTheHeap)
{
    tune_memory_allocator();
    std::free(touched_block(24u << 20));  // as a long recording's buffer

    struct Case {
        std::size_t bytes;
        bool own_mapping;
    };
    // 400 KiB: the vocabulary's probabilities that the beam search takes and frees at every step.
    for (const Case c : {Case{std::size_t{400} << 10, false}, Case{std::size_t{1} << 20, true}, Case{std::size_t{8} << 20, true}}) {
        SCOPED_TRACE(c.bytes);
        std::thread([c] {
            const std::size_t before = mapped_bytes();
            std::vector<void*> blocks;
            for (int i = 0; i < 4; ++i)
                blocks.push_back(touched_block(c.bytes));
            for (void* p : blocks)
                ASSERT_NE(p, nullptr);
            if (c.own_mapping)
                EXPECT_GE(mapped_bytes(), before + 4 * c.bytes);
            else
                EXPECT_EQ(mapped_bytes(), before);
            for (void* p : blocks)
                std::free(p);
            EXPECT_EQ(mapped_bytes(), before);
        }).join();
    }
}
