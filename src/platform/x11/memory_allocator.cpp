// glibc raises its threshold for serving a block by a mapping of its own each time such a block is
// freed, up to 32 MiB, so after the first decodes a whisper state's buffers land in the heaps of
// the threads that made them, and what is freed there is kept: with base, resident memory went
// from 218 MiB after the load to 663 MiB after 10 dictations with 452 MiB of it free in the heaps
// (bench/memory_bench; fewer arenas alone, 1 or 2, still left 384-416 MiB). A fixed threshold
// turns that rise off. At glibc's own starting value (128 KiB) it cost about four times the page
// faults: the decoder's beam search takes and frees blocks of 200-400 KiB (the vocabulary's
// probabilities) at every step, each then a mapping of fresh pages. At 1 MiB those come from the
// heap again, while a state's buffers and caches (several MiB each) still come from the system.
#include "memory_allocator.h"

#include <climits>  // defines __GLIBC__ under the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talvoro {

void tune_memory_allocator()
{
#if defined(__GLIBC__)
    constexpr int LARGE_BLOCK_BYTES = 1024 * 1024;
    // A refused setting leaves the allocator as it was: the program works, with more memory.
    (void)mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
#endif
}

}  // namespace talvoro
