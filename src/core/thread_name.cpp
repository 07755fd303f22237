/*
 * Names the calling thread on Linux; does nothing elsewhere.
 */
#include "thread_name.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace talvoro {

void set_thread_name(const char* name)
{
#if defined(__linux__)
    // Linux refuses names over 15 bytes, keeping the old one.
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

}  // namespace talvoro
