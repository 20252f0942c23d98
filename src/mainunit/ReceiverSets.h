#pragma once
// Whether a remote MainUnit receives an object: one of its services selects it.

#include "KessTypes/Binary16.h"
#include "ddi/MUEntry.h"

namespace KessVaro {

class ObjHandle;

// Whether a service of the MainUnit (other than the excluded one; only the connected ones when
// onlyConnected) selects the object by its filters.
bool selectedByServicesOf(MUEntry& mainUnit, ObjHandle* handle, const KessTypes::Binary16* excluded = nullptr,
                          bool onlyConnected = true);

}  // namespace KessVaro
