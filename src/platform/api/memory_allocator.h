#pragma once

namespace talvoro {

// Sets the C library's allocator up for a program that runs all day and decodes speech again and
// again, before any other thread starts: large blocks (a decode's buffers and caches) always come
// straight from the system and go back to it when freed, instead of staying in the heap as
// free space that only fragments further. Does nothing where the allocator already does so.
void tune_memory_allocator();

}  // namespace talvoro
