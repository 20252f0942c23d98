#pragma once
// Waits for a condition that other threads bring about, polling; false when it did not hold in time.

#include <chrono>
#include <thread>

namespace KessVaroTest {

// How long a test waits at most for something that must come. It guards against a hang, not against a
// slow machine: under the sanitizers, with other processes on the same core, things take what they take.
constexpr int HANG_GUARD_MS = 120000;

// A condition that must come; a test that expects it not to come names a short limit itself.
template <class F>
bool eventually(F condition, int limitMs = HANG_GUARD_MS) {
    for (int waited = 0; waited < limitMs; waited += 2) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Waits for the condition as long as the others get on: false only when the progress value (a count
// the other threads advance) stood still for stallMs, that is when they stopped rather than went slowly.
template <class F, class P>
bool eventuallyWhileProgressing(F condition, P progress, int stallMs = 10000) {
    auto seen = progress();
    auto since = std::chrono::steady_clock::now();
    while (!condition()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto now = progress();
        if (now != seen) {
            seen = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(stallMs)) {
            return condition();
        }
    }
    return true;
}

}  // namespace KessVaroTest
