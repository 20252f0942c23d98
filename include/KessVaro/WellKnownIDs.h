#pragma once
// Identifiers every node knows without being told.

#include <cstdint>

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

// The object types the library itself knows by their IDs.
namespace TypeID {
inline constexpr std::uint32_t APPLICATION = 23;          // an installed application
inline constexpr std::uint32_t HISTORY_FILTER = 170;      // a history request's filter
inline constexpr std::uint32_t MAINUNIT = 433;            // the MainUnit object
inline constexpr std::uint32_t FILTER_BASE = 449;         // user right filters and history filters
inline constexpr std::uint32_t CLASS = 2000;              // a classification (class) object
inline constexpr std::uint32_t SYSTEM = 1000500;          // the System object
inline constexpr std::uint32_t USER = 1008000;            // a user
inline constexpr std::uint32_t SERVICE = 1010000;         // a service object
inline constexpr std::uint32_t STATEMENT = 1015000;       // statements and the services' filter objects
}  // namespace TypeID

}  // namespace KessVaro
