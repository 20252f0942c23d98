#pragma once
// Per-thread action contexts. Whoever runs work on behalf of a caller (an event delivered to the
// application, a request being served) creates an Action, pushes it on the calling thread's action
// stack and pops it when done; code further down finds the innermost one with getCurrent. Event
// arguments carry the action they were raised in.

#include <thread>

#include "KessTools/TLSStack.h"

namespace KessTools {

class Action {
public:
    Action() : m_ThreadId(std::this_thread::get_id()) {}
    virtual ~Action() = default;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // The thread that created the action.
    std::thread::id getThreadId() const { return m_ThreadId; }

    // The process-wide stack of actions, one per thread.
    static TLSStack<Action*>& getActionStack();
    // The innermost action of the calling thread; null when it has none.
    static Action* getCurrent();

private:
    std::thread::id m_ThreadId;
};

class IActionEventArgs {
public:
    virtual ~IActionEventArgs() = default;
    virtual Action& getAction() const = 0;
};

class ActionEventArgs : public virtual IActionEventArgs {
public:
    explicit ActionEventArgs(Action& action) : m_Action(action) {}
    Action& getAction() const override { return m_Action; }

private:
    Action& m_Action;
};

}  // namespace KessTools
