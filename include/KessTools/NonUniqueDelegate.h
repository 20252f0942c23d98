#pragma once
// Multicast event. Subscribers see only the register (add, remove); the owner raises the event
// through the delegate. The same callback may be added more than once and is then called as often.
// A raise copies the list under the event's lock and calls the callbacks outside it, in the order
// they were added, so a callback may add or remove subscribers, and a removal during a raise
// affects only later raises. A removal returns once no raise on another thread still calls the
// removed callback, so that its subscriber may go right after it; a callback that removes a
// subscriber on the raising thread itself (itself, say) does not wait for the raise it is part of.
// A remover therefore holds no lock that its callback takes.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (auto it = m_Callbacks.begin(); it != m_Callbacks.end(); ++it) {
            if ((*it)->equals(callback)) {
                const std::shared_ptr<const ICallback<Arg>> removed = std::move(*it);
                m_Callbacks.erase(it);
                // Each raise holds its own copy of the entry while it calls it.
                const bool raisingHere = std::find(m_Raising.begin(), m_Raising.end(), std::this_thread::get_id()) !=
                                         m_Raising.end();
                while (!raisingHere && removed.use_count() > 1) m_RaiseEnded.wait(lock);
                return true;
            }
        }
        return false;
    }
    bool remove(Function function, void* context) { return remove(FunctionCallback<Arg>(function, context)); }

protected:
    // Calls each callback of the list as it is now, this thread marked as raising meanwhile.
    void raise(Param arg) const {
        std::vector<std::shared_ptr<const ICallback<Arg>>> callbacks;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            callbacks = m_Callbacks;
            m_Raising.push_back(std::this_thread::get_id());
        }
        for (const auto& callback : callbacks) (*callback)(arg);
        callbacks.clear();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Raising.erase(std::find(m_Raising.begin(), m_Raising.end(), std::this_thread::get_id()));
        m_RaiseEnded.notify_all();
    }

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_RaiseEnded;
    std::vector<std::shared_ptr<const ICallback<Arg>>> m_Callbacks;
    mutable std::vector<std::thread::id> m_Raising;  // a thread once per raise it is in
};

template <typename Arg>
class NonUniqueDelegate : public NonUniqueDelegateRegister<Arg> {
public:
    using Param = CallbackParam<Arg>;

    void call(Param arg) const { this->raise(arg); }
    void operator()(Param arg) const { call(arg); }
};

}  // namespace KessTools
