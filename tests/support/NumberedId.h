#pragma once

#include <cstdint>

#include "KessTypes/Binary16.h"

namespace KessVaroTest {

// A distinct identifier per number.
inline KessTypes::Binary16 id(int n) { return KessTypes::Binary16(std::int32_t{n}); }

}  // namespace KessVaroTest
