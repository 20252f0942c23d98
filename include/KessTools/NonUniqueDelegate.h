#pragma once
// Multicast event. Subscribers see only the register (add, remove); the owner raises the event
// through the delegate. The same callback may be added more than once and is then called as often.
// A raise copies the list under the event's lock and calls the callbacks outside it, in the order
// they were added, so a callback may add or remove subscribers, and a removal during a raise
// affects only later raises.

#include <memory>
#include <mutex>
#include <vector>

#include "KessTools/Callback.h"

namespace KessTools {

template <typename Arg>
class NonUniqueDelegateRegister {
public:
    using Param = CallbackParam<Arg>;
    using Function = typename FunctionCallback<Arg>::Function;

    NonUniqueDelegateRegister() = default;
    virtual ~NonUniqueDelegateRegister() = default;
    NonUniqueDelegateRegister(const NonUniqueDelegateRegister&) = delete;
    NonUniqueDelegateRegister& operator=(const NonUniqueDelegateRegister&) = delete;

    // Stores a clone of the callback.
    void add(const ICallback<Arg>& callback) {
        std::shared_ptr<const ICallback<Arg>> copy = callback.clone();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Callbacks.push_back(std::move(copy));
    }
    void add(Function function, void* context) { add(FunctionCallback<Arg>(function, context)); }

    // Removes the first entry equal to the callback; false when there is none.
    bool remove(const ICallback<Arg>& callback) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto it = m_Callbacks.begin(); it != m_Callbacks.end(); ++it) {
            if ((*it)->equals(callback)) {
                m_Callbacks.erase(it);
                return true;
            }
        }
        return false;
    }
    bool remove(Function function, void* context) { return remove(FunctionCallback<Arg>(function, context)); }

protected:
    std::vector<std::shared_ptr<const ICallback<Arg>>> copyCallbacks() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Callbacks;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::shared_ptr<const ICallback<Arg>>> m_Callbacks;
};

template <typename Arg>
class NonUniqueDelegate : public NonUniqueDelegateRegister<Arg> {
public:
    using Param = CallbackParam<Arg>;

    void call(Param arg) const {
        for (const auto& callback : this->copyCallbacks()) (*callback)(arg);
    }
    void operator()(Param arg) const { call(arg); }
};

}  // namespace KessTools
