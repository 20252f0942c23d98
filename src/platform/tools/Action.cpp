#include "KessTools/Action.h"

namespace KessTools {

TLSStack<Action*>& Action::getActionStack() {
    // Never destroyed: threads may still use their stacks while the process ends.
    static TLSStack<Action*>* stack = new TLSStack<Action*>();
    return *stack;
}

Action* Action::getCurrent() {
    auto& stack = getActionStack().get();
    return stack.empty() ? nullptr : stack.back();
}

}  // namespace KessTools
