// The allocator as the program sets it up: once a large block has been freed, later large blocks
// (a decode's buffers, made on the threads that decode) still come from the system and go back to
// it when freed, instead of staying in a heap as free space.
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

TEST(MemoryAllocator, LargeBlocksGoBackToTheSystemAfterALargerOneWasFreed)
{
    tune_memory_allocator();
    std::free(touched_block(24u << 20));  // as a long recording's buffer

    for (const std::size_t bytes : {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{8} << 20}) {
        SCOPED_TRACE(bytes);
        std::thread([bytes] {
            const std::size_t before = mapped_bytes();
            std::vector<void*> blocks;
            for (int i = 0; i < 4; ++i)
                blocks.push_back(touched_block(bytes));
            for (void* p : blocks)
                ASSERT_NE(p, nullptr);
            EXPECT_GE(mapped_bytes(), before + 4 * bytes);
            for (void* p : blocks)
                std::free(p);
            EXPECT_EQ(mapped_bytes(), before);
        }).join();
    }
}
