// Who hears of a change: receivers selecting the object before and after it keep it, before only
// lose it, after only gain it; both forms of the rule give the same classes in the same order.

#include "objstore/FanOut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KessVaro::FanOut;
using KessVaro::splitFanOut;
using Names = std::vector<std::string>;

struct Case {
    const char* name;
    Names candidates;  // the one list both looks of FanOut use, in its order
    Names before, after;
    Names keep, lose, gain;
};

bool contains(const Names& list, const std::string& n) {
    for (const std::string& e : list)
        if (e == n) return true;
    return false;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"nobody selects", {"a", "b"}, {}, {}, {}, {}, {}},
        {"all keep", {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, {}, {}},
        {"all lose", {"a", "b"}, {"a", "b"}, {}, {}, {"a", "b"}, {}},
        {"all gain", {"a", "b"}, {}, {"a", "b"}, {}, {}, {"a", "b"}},
        {"one of each, order kept",
         {"a", "b", "c", "d"},
         {"a", "b"},
         {"a", "c"},
         {"a"},
         {"b"},
         {"c"}},
        {"interleaved",
         {"a", "b", "c", "d", "e", "f"},
         {"b", "c", "e"},
         {"a", "c", "d", "e"},
         {"c", "e"},
         {"b"},
         {"a", "d"}},
        {"no candidates", {}, {}, {}, {}, {}, {}},
    };
    return table;
}

TEST(FanOut, OneListLookedAtTwiceSplitsIntoKeepLoseGain) {
    FanOut<std::string> fan;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        fan.before(c.candidates, [&](const std::string& n) { return contains(c.before, n); });
        std::size_t asked = 0;
        fan.after([&](const std::string& n) {
            ++asked;
            return contains(c.after, n);
        });
        EXPECT_EQ(c.candidates.size(), asked);
        EXPECT_EQ(c.keep, fan.keep());
        EXPECT_EQ(c.lose, fan.lose());
        EXPECT_EQ(c.gain, fan.gain());
    }
    // The lists are reused: a change after a busy one starts empty.
    fan.clear();
    EXPECT_TRUE(fan.keep().empty() && fan.lose().empty() && fan.gain().empty());
    fan.after([](const std::string&) { return true; });
    EXPECT_TRUE(fan.gain().empty());
}

TEST(FanOut, TwoSeparateLooksGiveTheSameClasses) {
    const auto same = [](const std::string& a, const std::string& b) { return a == b; };
    Names keep{"stale"}, lose{"stale"}, gain{"stale"};
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        splitFanOut(c.before, c.after, keep, lose, gain, same);
        EXPECT_EQ(c.keep, keep);
        EXPECT_EQ(c.lose, lose);
        EXPECT_EQ(c.gain, gain);
    }
    // Keep and lose follow the first look's order, gain the second's.
    splitFanOut<std::string>({"c", "b", "a"}, {"d", "a", "e", "c"}, keep, lose, gain, same);
    EXPECT_EQ((Names{"c", "a"}), keep);
    EXPECT_EQ((Names{"b"}), lose);
    EXPECT_EQ((Names{"d", "e"}), gain);
}

}  // namespace
