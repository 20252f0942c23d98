#pragma once

#include <cstdint>

#include "KessTypes/Binary16.h"

namespace ObjstoreTest {

// The changer the store tests stamp on what they write.
inline const KessTypes::Binary16 kChanger(std::uint32_t{0xC0FFEE});

}  // namespace ObjstoreTest
