#pragma once
// Waits for a condition that other threads bring about, polling; false when it did not hold in time.

#include <chrono>
#include <thread>

namespace KessVaroTest {

template <class F>
bool eventually(F condition, int limitMs = 5000) {
    for (int waited = 0; waited < limitMs; waited += 2) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace KessVaroTest
