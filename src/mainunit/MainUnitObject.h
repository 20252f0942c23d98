#pragma once
// The MainUnit object of a MainUnit's own store, shared by the frames and the instance manager.

#include <cstdint>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class MUEntry;
class ObjManager;

// Looks up the MainUnit object (type 433) of the ID; when the store has none, a new ID is written
// back and an object with it is created (creator MAINUNIT_ID) and registered. The object is
// attached to the own entry and owned by the ID. 0 or the store's code; takes the store lock.
std::int32_t attachMainUnitObj(ObjManager& store, MUEntry& own, KessTypes::Binary16& mainUnitId);

}  // namespace KessVaro
