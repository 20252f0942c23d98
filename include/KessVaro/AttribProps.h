#pragma once
// Description of one attribute of an object type.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace KessVaro {

class AttribProps {
public:
    AttribProps() = default;
    AttribProps(const AttribProps&) = default;
    AttribProps& operator=(const AttribProps&) = default;
    ~AttribProps() = default;

    std::string m_Name;
    std::uint8_t m_GroupID = 0;
    std::uint32_t m_DataType = 1;  // 1 Bool .. 15 ResString
    std::uint16_t m_BaseUnit = 0;
};

std::ostream& operator<<(std::ostream& os, const AttribProps& props);

}  // namespace KessVaro
