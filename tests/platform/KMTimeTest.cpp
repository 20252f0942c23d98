/*
 * Checks KMTime's millisecond UTC ticks against their file-name form YYYYMMDD_HHMMSS_mmm and their
 * display texts, including the round trip from tick to name and back to tick.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "KessTools/KMTime.h"

using KessTools::KMTime;

TEST(KMTime, NamesRoundTripAndSortByTime) {
    const std::uint64_t now = KMTime::getCurrentTime();
    const std::vector<std::uint64_t> ticks = {0, 999, 1000, 86399999, 86400000, 951782400000 /* 2000-02-29 */,
                                              now, KMTime::mc_nOpenEnd};
    std::vector<std::string> names;
    for (std::uint64_t t : ticks) {
        std::string name = KMTime::tickToName(t);
        // Starting at 1 shows that nameToTick really writes 0 for the first tick.
        std::uint64_t back = 1;
        ASSERT_TRUE(KMTime::nameToTick(name, back)) << name;
        EXPECT_EQ(t, back) << name;
        names.push_back(name);
    }
    EXPECT_EQ("19700102_000000_000", KMTime::tickToName(86400000));
    // The ticks are ascending, so sorted names show that name order follows time order.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size());
}

TEST(KMTime, OtherNamesAreRefused) {
    const char* refused[] = {
        "~00112233-4455-6677-8899-aabbccddeeff",  // received history
        "-trans20261214_083455_123",              // transaction copy
        "",
        "20261214_083455_12",
        "20261214_083455_1234",
        "20261214-083455_123",
        "2026121a_083455_123",
        "20261314_083455_123",  // month 13
        "20250229_083455_123",  // no leap day
        "20261214_243455_123",
        "19691231_235959_999",
    };
    for (const char* name : refused) {
        std::uint64_t t = 7;
        EXPECT_FALSE(KMTime::nameToTick(name, t)) << name;
        // A refused name leaves the output at its prior value.
        EXPECT_EQ(7u, t) << name;
    }
}

TEST(KMTime, TextsAndBrokenDownTime) {
    // 3723004 ms = 3600000 + 120000 + 3000 + 4, that is 1 h, 2 min, 3 s and 4 ms.
    const std::uint64_t t = 86400000ull + 3723004;  // 1970-01-02 01:02:03.004
    EXPECT_EQ("1970-01-02 01:02:03", KMTime::toString(t));
    EXPECT_EQ("1970-01-02 01:02:03.004", KMTime::toStringWithMilli(t));
    EXPECT_EQ("9999-12-31 23:59:59.999", KMTime::toStringWithMilli(KMTime::mc_nOpenEnd));
    std::tm tm = KMTime::getGMTime(t);
    // std::tm counts years from 1900 and months from 0.
    EXPECT_EQ(70, tm.tm_year);
    EXPECT_EQ(0, tm.tm_mon);
    EXPECT_EQ(2, tm.tm_mday);
    EXPECT_EQ(1, tm.tm_hour);
    EXPECT_EQ(2, tm.tm_min);
    // diff(10, 5) gives -5, the second tick minus the first; with one argument the result is
    // measured against the current time.
    EXPECT_EQ(-5, KMTime::diff(10, 5));
    EXPECT_GE(KMTime::diff(KMTime::getCurrentTime()), 0);
}
