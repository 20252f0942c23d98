/*
 * Checks KessTools callbacks and NonUniqueDelegate: comparing and cloning member and function
 * callbacks, raising an event over several subscribers in order, duplicates, removals during a
 * raise and from another thread while a raise runs, and also the per-thread Action stack and what
 * Platform reports about the node and process. Listener and the free functions record each call
 * into a vector so the order can be compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KessTools/Action.h"
#include "KessTools/NonUniqueDelegate.h"
#include "KessTools/Platform.h"

using namespace KessTools;

namespace {

struct EventArgs : ActionEventArgs {
    EventArgs(Action& action, int v) : ActionEventArgs(action), value(v) {}
    int value;
};

struct Listener {
    std::string name;
    std::vector<std::string>* log;
    // Set only where onEventOnce must find the register to remove itself.
    NonUniqueDelegateRegister<EventArgs>* reg = nullptr;

    void onEvent(EventArgs& args) { log->push_back(name + std::to_string(args.value)); }
    void onOther(EventArgs& args) { log->push_back(name + "other" + std::to_string(args.value)); }
    // Unsubscribes itself while the event is being raised.
    void onEventOnce(EventArgs& args) {
        log->push_back(name + "once" + std::to_string(args.value));
        // A new Callback on the same object and member function equals the registered one, which
        // is how remove finds it.
        reg->remove(Callback<Listener, EventArgs>(this, &Listener::onEventOnce));
    }
};

void countTypes(std::uint32_t typeId, void* context) { static_cast<std::vector<std::uint32_t>*>(context)->push_back(typeId); }

struct Once {
    NonUniqueDelegate<std::uint32_t>* event;
    int calls = 0;
};

// Unsubscribes itself on the raising thread.
void removeItself(std::uint32_t, void* context) {
    auto& once = *static_cast<Once*>(context);
    ++once.calls;
    EXPECT_TRUE(once.event->remove(&removeItself, context));
}

}  // namespace

TEST(Callback, CloneAndEquality) {
    std::vector<std::string> log;
    Listener a{"a", &log}, b{"b", &log};
    const Callback<Listener, EventArgs> cb(&a, &Listener::onEvent);
    auto copy = cb.clone();
    EXPECT_TRUE(*copy == cb);
    // Equality needs both the same object and the same member function, and a function callback
    // never equals a member callback.
    EXPECT_FALSE(cb == (Callback<Listener, EventArgs>(&b, &Listener::onEvent)));
    EXPECT_FALSE(cb == (Callback<Listener, EventArgs>(&a, &Listener::onOther)));
    std::vector<std::uint32_t> ids;
    EXPECT_FALSE(cb == (FunctionCallback<EventArgs>(nullptr, &ids)));

    Action action;
    EventArgs args(action, 7);
    (*copy)(args);
    EXPECT_EQ(log, (std::vector<std::string>{"a7"}));
    EXPECT_EQ(&args.getAction(), &action);
}

TEST(NonUniqueDelegate, AddRemoveAndCallInOrder) {
    std::vector<std::string> log;
    NonUniqueDelegate<EventArgs> event;
    NonUniqueDelegateRegister<EventArgs>& reg = event;
    Listener a{"a", &log, &reg}, b{"b", &log, &reg};

    reg.add(Callback<Listener, EventArgs>(&a, &Listener::onEvent));
    reg.add(Callback<Listener, EventArgs>(&b, &Listener::onEventOnce));
    // Subscribers run in the order added; the second raise lacks "bonce" because onEventOnce
    // removed itself during the first, yet the rest of that first raise still ran.
    reg.add(Callback<Listener, EventArgs>(&a, &Listener::onEvent));  // twice: called twice
    reg.add(Callback<Listener, EventArgs>(&b, &Listener::onEvent));

    Action action;
    EventArgs first(action, 1), second(action, 2);
    event.call(first);
    event(second);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "bonce1", "a1", "b1", "a2", "a2", "b2"}));

    log.clear();
    // Of the two equal subscriptions only the first is removed, so one "a1" stays.
    EXPECT_TRUE(reg.remove(Callback<Listener, EventArgs>(&a, &Listener::onEvent)));  // the first of the two
    EXPECT_FALSE(reg.remove(Callback<Listener, EventArgs>(&b, &Listener::onEventOnce)));
    event.call(first);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1"}));
}

TEST(NonUniqueDelegate, FunctionWithContextOverScalarArgument) {
    NonUniqueDelegate<std::uint32_t> typeDefined;
    std::vector<std::uint32_t> seen, other;
    // The same function with two contexts is two subscriptions; remove matches function and
    // context together, so a null context finds nothing.
    typeDefined.add(&countTypes, &seen);
    typeDefined.add(&countTypes, &other);
    typeDefined.call(1008000);
    EXPECT_TRUE(typeDefined.remove(&countTypes, &other));
    EXPECT_FALSE(typeDefined.remove(&countTypes, nullptr));
    typeDefined.call(1015000);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1008000, 1015000}));
    EXPECT_EQ(other, (std::vector<std::uint32_t>{1008000}));
}

// A subscriber goes right after its removal (the file-transfer agent when its MainUnit stops), while
// the transport's thread may be raising the event: the removal waits for the raise that is calling
// it. A callback that removes itself does not wait for its own raise.
TEST(NonUniqueDelegate, ARemovalReturnsOnlyOnceNoRaiseCallsTheCallback) {
    NonUniqueDelegate<std::uint32_t> lost;
    // Shared flags under one mutex: the callback sets entered and waits for released, and the
    // remover sets removed once remove returns.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, released = false, finished = false, removed = false;
    } gate;
    const auto slow = [](std::uint32_t, void* context) {
        auto& g = *static_cast<Gate*>(context);
        std::unique_lock<std::mutex> lock(g.m);
        g.entered = true;
        g.cv.notify_all();
        g.cv.wait(lock, [&] { return g.released; });
        g.finished = true;
    };
    lost.add(slow, &gate);
    std::thread raiser([&] { lost.call(1); });
    bool finishedAtRemoval = false;
    {
        std::unique_lock<std::mutex> lock(gate.m);
        // The remover starts only after the raise is inside the callback, so its remove must meet
        // a running raise.
        gate.cv.wait(lock, [&] { return gate.entered; });
    }
    std::thread remover([&] {
        EXPECT_TRUE(lost.remove(slow, &gate));
        std::lock_guard<std::mutex> lock(gate.m);
        // Records whether the callback had finished when remove returned; true shows the removal
        // waited for it.
        finishedAtRemoval = gate.finished;
        gate.removed = true;
        gate.cv.notify_all();
    });
    {
        // The raise is held in the callback: the removal cannot have returned.
        std::unique_lock<std::mutex> lock(gate.m);
        // wait_for returns the predicate's value, false after 200 ms while remove is still
        // blocked.
        EXPECT_FALSE(gate.cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return gate.removed; }));
        gate.released = true;
        gate.cv.notify_all();
    }
    remover.join();
    raiser.join();
    EXPECT_TRUE(finishedAtRemoval);

    Once once{&lost};
    lost.add(&removeItself, &once);
    // The self-removing callback runs on the first raise only; the count of 1 shows the second
    // raise skips it.
    lost.call(2);
    lost.call(3);
    EXPECT_EQ(1, once.calls);
}

TEST(Action, StacksArePerThreadAndPoppedByGuard) {
    auto& stack = Action::getActionStack();
    EXPECT_EQ(Action::getCurrent(), nullptr);
    Action outer;
    stack.push(&outer);
    {
        Action inner;
        stack.push(&inner);
        // The guard is declared after inner, so it pops inner before inner is destroyed and the
        // stack never points at a dead Action.
        TLSStack<Action*>::auto_pop guard(stack);
        EXPECT_EQ(Action::getCurrent(), &inner);

        Action* seenByOther = &inner;
        // A new thread has its own empty stack.
        std::thread([&] { seenByOther = Action::getCurrent(); }).join();
        EXPECT_EQ(seenByOther, nullptr);
    }
    EXPECT_EQ(Action::getCurrent(), &outer);
    {
        // This guard pops outer, leaving the stack empty.
        TLSStack<Action*>::auto_pop guard(stack);
    }
    EXPECT_TRUE(stack.empty());
    { TLSStack<Action*>::auto_pop guard(stack); }  // popping an empty stack does nothing
    EXPECT_TRUE(stack.empty());
}

TEST(Platform, DescribesNodeAndProcess) {
    const std::string cmd = Platform::getCommandLine();
    EXPECT_NE(cmd.find("test_platform"), std::string::npos) << cmd;
    EXPECT_NE(Platform::getOSInfo().find("Linux"), std::string::npos);
    EXPECT_NE(Platform::getHardwareInfo().find(" CPUs"), std::string::npos);
    const std::string mac = Platform::getEthernetAddress();
    EXPECT_TRUE(mac.empty() || mac.size() == 17) << mac;
}
