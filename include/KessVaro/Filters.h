#pragma once
// Named values of filter objects, for applications that make and register their own filters
// (ServiceAPI::createFilterObj, setAttrib, registerObj). docs/writing-a-service.md explains them.
//
// A service receives another service's objects only through a filter it registered: a filter that
// selects them, in mode EFilterMode_SUBSCRIBE, and, for objects that another service owns, not
// executed by the MainUnit (FILTER_ATTRIB_MAINUNIT_FILTER false) but handed to that owner
// (FILTER_ATTRIB_SERVICE_ID). The type defaults are query once, executed by the MainUnit, no owner:
// such a filter selects, but no change of a service's own object ever reaches its author.

#include <cstdint>

namespace KessVaro {

// Object type of filter objects (statements): the objects createFilterObj makes.
constexpr std::uint32_t FILTER_TYPE_ID = 1015000;

// The `kind` argument of ServiceAPI::createFilterObj, with what it reads from `value` and `operand`.
enum EFilterObjKind : std::uint32_t {
    EFilterObjKind_ALL = 0,           // every object; value and operand unused
    EFilterObjKind_OBJECT_CLASS = 1,  // value: std::uint16_t class; operand non-zero: with its sub-classes
    EFilterObjKind_OBJECT_TYPE = 2,   // value: std::uint32_t type ID
    EFilterObjKind_OWNER = 3,         // value: KessTypes::Binary16 owner ServiceID
    EFilterObjKind_LOCATION = 4,      // value: KessTypes::Binary16 location (attribute 1); operand: EFilterOperator
    EFilterObjKind_CONTEXT = 5,       // value: KessTypes::Binary16 context (attribute 2); operand: EFilterOperator
    EFilterObjKind_SCOPE = 6,         // value: std::uint32_t scope
};

// Comparison operators of a filter's conditions (the operand of the location and context kinds),
// read as: attribute OP value.
enum EFilterOperator : std::uint32_t {
    EFilterOperator_EQ = 0,
    EFilterOperator_LT = 1,
    EFilterOperator_LE = 2,
    EFilterOperator_GT = 3,
    EFilterOperator_GE = 4,
    EFilterOperator_NE = 5,
};

// Attributes of a filter object that a service sets before it registers the filter.
constexpr std::uint8_t FILTER_ATTRIB_VALID = 0;             // Bool: false takes the filter out of use
constexpr std::uint8_t FILTER_ATTRIB_VALIDITY = 13;         // Byte: EFilterValidity
constexpr std::uint8_t FILTER_ATTRIB_MAX_OBJECTS = 14;      // UInt32: at most this many objects; 0 no limit
constexpr std::uint8_t FILTER_ATTRIB_MODE = 15;             // Byte: EFilterMode; type default query once
constexpr std::uint8_t FILTER_ATTRIB_MAINUNIT_FILTER = 16;  // Bool: type default true, see below
constexpr std::uint8_t FILTER_ATTRIB_SERVICE_ID = 17;       // ID: the service the filter is handed to

// FILTER_ATTRIB_MODE: what the filter's owner receives.
enum EFilterMode : std::uint8_t {
    EFilterMode_QUERY_ONCE = 1,  // what the filter selects now, once; no later change
    EFilterMode_SUBSCRIBE = 2,   // what it selects now, and every later change of it
};

// FILTER_ATTRIB_MAINUNIT_FILTER true: the MainUnit runs the filter over its store (public objects)
// and synchronises what it selects to the filter's owner; the filter goes to no other service.
// False: the MainUnit hands the filter to the service named by FILTER_ATTRIB_SERVICE_ID, which then
// publishes the objects it owns that the filter selects (its private objects) to the filter's
// owner, now and, with EFilterMode_SUBSCRIBE, at every change.

// FILTER_ATTRIB_VALIDITY: selection by the Valid attribute (0) of the objects.
enum EFilterValidity : std::uint8_t {
    EFilterValidity_ANY = 0,
    EFilterValidity_VALID = 1,
    EFilterValidity_INVALID = 2,
};

}  // namespace KessVaro
