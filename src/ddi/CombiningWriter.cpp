/*
 * The bounded busy wait of a caller whose frame is left for another thread's write.
 */
#include "ddi/CombiningWriter.h"

#include <chrono>

#include "ddi/SpinPolicy.h"

namespace KessVaro {

namespace {
// A few writes of a loopback connection.
constexpr auto WRITE_SPIN_TIME = std::chrono::microseconds(20);
}  // namespace

// Returns false at once where spinning is not allowed. Otherwise it checks 32 times between clock
// reads, returns true once the frame is done or the writing has stopped, and returns false after
// about 20 microseconds.
bool CombiningWriter::spinWhileWriting(const Waiter& me) const {
    if (!spinAllowed()) return false;
    const auto end = std::chrono::steady_clock::now() + WRITE_SPIN_TIME;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            // The writing flag is only a hint here; the caller checks it again under the lock.
            if (me.done.load(std::memory_order_acquire) || !m_bWriting.load(std::memory_order_relaxed)) return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

}  // namespace KessVaro
