#pragma once
// Builders of statement objects: new, unregistered filter objects of type 1015000 that describe a
// selection no stored filter holds. The caller runs them like any filter and releases them.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/WellKnownIDs.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;

// The attributes of a filter object: its type selection, its where-parts (one element per part), its
// named conditions, validity and limit.
namespace StatementAttrib {
constexpr std::uint8_t SEL_KIND = 3, SEL_VALUE = 4;
constexpr std::uint8_t PART_COND = 5, PART_KIND = 6, PART_ATTRIB = 7, PART_OP = 8, PART_VALUE = 9, PART_TEXT = 10;
constexpr std::uint8_t NAMED_COND = 11, NAMED_ID = 12, VALIDITY = 13, LIMIT = 14;
}

class Statement {
public:
    static constexpr std::uint32_t mc_TypeID = TypeID::STATEMENT;
    static constexpr std::uint32_t mc_UserTypeID = TypeID::USER;

    static std::int32_t authenticateUser(ObjManager& manager, const std::wstring& userName, ObjHandle*& out,
                                         const std::uint64_t& time, const KessTypes::Binary16& changer);
    static std::int32_t objecttype(ObjManager& manager, std::uint32_t typeID, ObjHandle*& out,
                                   const std::uint64_t& time, const KessTypes::Binary16& changer);
    static std::int32_t scope(ObjManager& manager, std::int32_t scope, ObjHandle*& out, const std::uint64_t& time,
                              const KessTypes::Binary16& changer);
    static std::int32_t attribute(ObjManager& manager, std::uint32_t attribIndex, const std::uint32_t& op,
                                  const KessTypes::Binary16& value, ObjHandle*& out, const std::uint64_t& time,
                                  const KessTypes::Binary16& changer);
    static std::int32_t ownerObjects(ObjManager& manager, const KessTypes::Binary16& owner, ObjHandle*& out,
                                     const std::uint64_t& time, const KessTypes::Binary16& changer);
    static std::int32_t objectclass(ObjManager& manager, std::uint16_t classID, const std::uint32_t& selector,
                                    ObjHandle*& out, const std::uint64_t& time, const KessTypes::Binary16& changer);
    static std::int32_t classTree(ObjManager& manager, ObjHandle*& out, const std::uint64_t& time,
                                  const KessTypes::Binary16& changer);
    static std::int32_t locationTree(ObjManager& manager, ObjHandle*& out, const std::uint64_t& time,
                                     const KessTypes::Binary16& changer);
};

}  // namespace KessVaro
