#pragma once
// When a thread that waits for another may look in a busy loop for a few microseconds instead of
// going to sleep: only where a core is free for it. On one or two cores the thread it waits for
// needs the core the looking one would hold.

#include <thread>

namespace KessVaro {

// Counted in the process's own CPU set, so that a process pinned to two cores does not spin.
bool spinAllowed();

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    // The builtin behind _mm_pause: <immintrin.h> would cost every source that includes this
    // header most of a second to parse with GCC.
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace KessVaro
