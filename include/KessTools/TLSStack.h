#pragma once
// One stack per thread. A thread's stack is created on its first use, kept in the TLSStack's list
// (so it lives until the TLSStack is destroyed, also after its thread ended) and found again
// through the TLSStack's thread-local slot.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "KessTools/TLS.h"

namespace KessTools {

template <typename T>
class TLSStack {
public:
    using Stack = std::vector<T>;

    TLSStack() : m_Slot(TLS::alloc()) {
        if (m_Slot == 0) throw std::runtime_error("TLSStack: no thread-local slot left");
    }
    ~TLSStack() { TLS::free(m_Slot); }
    TLSStack(const TLSStack&) = delete;
    TLSStack& operator=(const TLSStack&) = delete;

    // The calling thread's own stack.
    Stack& get() {
        if (auto* stack = static_cast<Stack*>(TLS::get(m_Slot))) return *stack;
        auto created = std::make_unique<Stack>();
        Stack* stack = created.get();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stacks.push_back(std::move(created));
        }
        TLS::set(m_Slot, stack);
        return *stack;
    }

    void push(const T& value) { get().push_back(value); }
    // Removes the last element; nothing when the stack is empty.
    void pop() {
        Stack& stack = get();
        if (!stack.empty()) stack.pop_back();
    }
    bool empty() { return get().empty(); }
    // The last element; the stack must not be empty.
    T& top() { return get().back(); }

    // Pops the calling thread's stack when it goes out of scope.
    class auto_pop {
    public:
        explicit auto_pop(TLSStack& stack) : m_Stack(stack) {}
        ~auto_pop() { m_Stack.pop(); }
        auto_pop(const auto_pop&) = delete;
        auto_pop& operator=(const auto_pop&) = delete;

    private:
        TLSStack& m_Stack;
    };

private:
    TLS::Index m_Slot;
    std::mutex m_Mutex;
    std::vector<std::unique_ptr<Stack>> m_Stacks;
};

}  // namespace KessTools
