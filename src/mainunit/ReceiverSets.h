#pragma once
// Combining receiver lists: entries are the same when their identifiers are (ServiceID,
// MainUnitID). The results point at the entries of the inputs and add no reference of their own.

#include "ddi/MUEntry.h"

namespace KessVaro {

// out = the entries of a (in a's order) present in b.
void intersectServiceEntries(const ServiceEntryList& a, const ServiceEntryList& b, ServiceEntryList& out);
void intersectMUEntries(const MUEntryList& a, const MUEntryList& b, MUEntryList& out);
// out = y without x: a copy of y from which, for every entry of x, the first equal entry goes.
void subtractServiceEntries(const ServiceEntryList& x, const ServiceEntryList& y, ServiceEntryList& out);
void subtractMUEntries(const MUEntryList& x, const MUEntryList& y, MUEntryList& out);

}  // namespace KessVaro
