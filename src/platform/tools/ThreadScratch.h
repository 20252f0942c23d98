#pragma once
// A scratch object that each thread keeps between calls (a buffer, a list of identifiers) so that a
// hot path does not allocate it each time.
//
// Library code can still run on the main thread after that thread's thread-local objects were
// destroyed: a frame or a service framework that a static object's destructor takes down while the
// process exits still writes its state and its pages. A plain thread-local object would then be used
// after its destructor ran; here each use after that point gets an object of its own instead.
//
// `Site` tells the scratch objects of one type apart: each place declares a type of its own (a local
// struct does), so two of them live at once in one call chain never share an object.
//
//     struct BeforeIds {};
//     KessTools::ThreadScratch<std::vector<Binary16>, BeforeIds> before;
//     before->clear();

#include <optional>

namespace KessTools {

template <class T, class Site>
class ThreadScratch {
public:
    ThreadScratch() : m_pValue(gone() ? &m_Spare.emplace() : &slot().value) {}
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    T& operator*() { return *m_pValue; }
    T* operator->() { return m_pValue; }

private:
    struct Slot {
        T value{};
        ~Slot() { gone() = true; }
    };
    // Trivially destructible, so it can still be read once the slot is gone.
    static bool& gone() {
        static thread_local bool flag = false;
        return flag;
    }
    static Slot& slot() {
        static thread_local Slot kept;
        return kept;
    }

    std::optional<T> m_Spare;
    T* m_pValue;
};

}  // namespace KessTools
