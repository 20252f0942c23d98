#pragma once
// Identifiers every node knows without being told.

#include "KessTypes/Binary16.h"

namespace KessVaro {

// The MainUnit as creator and changer of the objects and settings it writes itself.
extern const KessTypes::Binary16 MAINUNIT_ID;
// The service framework as owner and changer of what it writes itself.
extern const KessTypes::Binary16 SERVICEAPI_ID;
// Owner of the type definitions and of the objects of read-only snapshots.
extern const KessTypes::Binary16 METADATA_ID;
// The System object of a store (type 1000500): the system's ID and name.
extern const KessTypes::Binary16 SYSTEMOBJECT_ID;

}  // namespace KessVaro
