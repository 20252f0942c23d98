#pragma once
// Description of one group of an object (or of a group type when an object type is built).

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class GroupProps {
public:
    GroupProps() = default;
    GroupProps(const GroupProps&) = default;
    GroupProps& operator=(const GroupProps&) = default;
    ~GroupProps() = default;

    std::uint64_t m_ChangeTime = 0;
    KessTypes::Binary16 m_OriginID;        // who made that change
    std::vector<std::uint8_t> m_Attribs;   // attribute indices of the group
    std::uint16_t m_Dim = 0;               // 0 for a container still at its defaults
    bool m_Unique = false;
    bool m_Container = false;
    std::uint32_t m_Alteration = 2;        // 0 const, 1 and 2 writable
    std::uint16_t m_GroupType = 0;
    bool m_Public = true;
    bool m_Counter = false;
    bool m_Default = true;                 // no buffer of its own yet
    std::uint8_t m_AccessRights = 0;       // low nibble read, high nibble write
};

std::ostream& operator<<(std::ostream& os, const GroupProps& props);

}  // namespace KessVaro
