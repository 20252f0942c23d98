#pragma once
// Identifiers every node knows without being told.

#include "KessTypes/Binary16.h"

namespace KessVaro {

// The MainUnit as creator and changer of the objects and settings it writes itself.
extern const KessTypes::Binary16 MAINUNIT_ID;

}  // namespace KessVaro
