#pragma once
// Description of an object: its type, identity, origins, times and the layout of its type.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class ObjProps {
public:
    ObjProps() = default;
    ObjProps(const ObjProps&) = default;
    ObjProps& operator=(const ObjProps&) = default;
    ~ObjProps() = default;

    std::uint32_t m_TypeID = 0;
    std::string m_TypeName;
    std::uint16_t m_Classification = 0;
    KessTypes::Binary16 m_ObjectID;
    KessTypes::Binary16 m_OwnerID;
    std::uint64_t m_CreateTime = 0;   // ms since 1970
    KessTypes::Binary16 m_CreatorID;
    std::uint64_t m_ChangeTime = 0;   // ms since 1970, last change of the object
    std::vector<std::uint8_t> m_Groups;   // group indices of the type
    std::vector<std::uint8_t> m_Attribs;  // attribute indices of the type, ascending
    bool m_ReadOnly = false;
    std::uint32_t m_ObjState = 0;
    std::uint16_t m_VersMajor = 0;  // bit 15: development version
    std::uint16_t m_VersComp = 0;   // compatibility bit mask
};

std::ostream& operator<<(std::ostream& os, const ObjProps& props);

}  // namespace KessVaro
