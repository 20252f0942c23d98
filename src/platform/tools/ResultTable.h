#pragma once
// The whole result table, for the tests that check it.

#include <cstdint>
#include <span>

namespace KessVaro {

struct ResultInfo {
    std::int32_t code;
    const char* name;
    const char* text;
};

// Every code once, ordered by value.
std::span<const ResultInfo> resultTable();

}  // namespace KessVaro
