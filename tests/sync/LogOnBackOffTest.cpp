// The waits after wrong passwords, by service and by user name.

#include <gtest/gtest.h>

#include "sync/LogOnBackOff.h"

using KessTypes::Binary16;
using KessVaro::LogOnBackOff;

namespace {

// Each wrong password doubles the wait, up to its bound; a right one ends it. Both tables are
// bounded, and the longest waits are the last to make room.
TEST(LogOnBackOffTable, WaitsDoubleUpToTheirBoundAndTheTablesToo) {
    LogOnBackOff backOff;
    std::uint64_t now = 1000000;
    backOff.setClock([&] { return now; });
    const Binary16 service(7);
    const std::uint64_t expected[] = {100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000};
    for (std::uint64_t wait : expected) {
        EXPECT_EQ(wait, backOff.failed(service, L"anna"));
        EXPECT_EQ(wait, backOff.remaining(service, L"anna"));
        EXPECT_EQ(wait, backOff.remaining(Binary16(8), L"anna"));
        EXPECT_EQ(wait, backOff.remaining(service, L"bert"));
        EXPECT_EQ(0u, backOff.remaining(Binary16(8), L"bert"));
    }
    backOff.succeeded(service, L"anna");
    EXPECT_EQ(0u, backOff.remaining(service, L"anna"));
    EXPECT_EQ(100u, backOff.failed(service, L"anna"));

    // anna's long wait outlives a flood of names and services, each wrong once.
    for (int i = 0; i < 10; ++i) backOff.failed(service, L"anna");
    for (std::uint32_t i = 0; i < 3 * LogOnBackOff::MAX_ENTRIES; ++i)
        backOff.failed(Binary16(100 + i), L"name" + std::to_wstring(i));
    EXPECT_LE(backOff.size(), 2 * LogOnBackOff::MAX_ENTRIES);
    EXPECT_EQ(30000u, backOff.remaining(Binary16(99), L"anna"));
}

}  // namespace
