// The Windows heap serves large blocks from the system and returns them when freed by itself.
#include "memory_allocator.h"

namespace talvoro {

void tune_memory_allocator() {}

}  // namespace talvoro
