/* Force-included into the engines' C sources when they are built for Windows: declarations that
 * the Windows SDK has and MinGW-w64 10's headers lack. Only macros and plain types, so that it
 * may come before <windows.h>. */
#ifndef TALVORO_MINGW_COMPAT_H
#define TALVORO_MINGW_COMPAT_H
#include <_mingw.h>
#if defined(__MINGW64_VERSION_MAJOR) && __MINGW64_VERSION_MAJOR <= 10

/* SetThreadInformation(ThreadPowerThrottling): ggml asks Windows 11 not to park its threads. */
#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1
#define THREAD_POWER_THROTTLING_VALID_FLAGS THREAD_POWER_THROTTLING_EXECUTION_SPEED
typedef struct _THREAD_POWER_THROTTLING_STATE {
    unsigned long Version;
    unsigned long ControlMask;
    unsigned long StateMask;
} THREAD_POWER_THROTTLING_STATE;

#endif
#endif
