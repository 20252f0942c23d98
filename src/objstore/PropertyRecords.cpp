/*
 * Stream output operators for object, group and attribute property records. Each operator writes
 * its fields as space-separated "Name=value" pairs, puts names in single quotes and index lists in
 * brackets. Byte-sized numeric fields are cast to unsigned so they print as numbers rather than as
 * characters.
 */
#include <ostream>

#include "KessVaro/AttribProps.h"
#include "KessVaro/GroupProps.h"
#include "KessVaro/ObjProps.h"

namespace KessVaro {

namespace {

// Writes the byte list as comma-separated decimals, with no comma before the first element: {3, 7}
// gives "[3,7]" and an empty list gives "[]". The cast keeps a byte such as 65 from printing as
// 'A'.
void printIndices(std::ostream& os, const std::vector<std::uint8_t>& list) {
    os << '[';
    for (std::size_t i = 0; i < list.size(); ++i) os << (i ? "," : "") << static_cast<unsigned>(list[i]);
    os << ']';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ObjProps& p) {
    os << "TypeID=" << p.m_TypeID << " TypeName='" << p.m_TypeName << "' Classification=" << p.m_Classification
       << " ObjectID=" << p.m_ObjectID << " OwnerID=" << p.m_OwnerID << " CreateTime=" << p.m_CreateTime
       << " CreatorID=" << p.m_CreatorID << " ChangeTime=" << p.m_ChangeTime << " Groups=";
    // Groups and Attribs hold indices, so they go through the same bracketed form as the group's
    // own Attribs.
    printIndices(os, p.m_Groups);
    os << " Attribs=";
    printIndices(os, p.m_Attribs);
    return os << " ReadOnly=" << p.m_ReadOnly << " State=" << p.m_ObjState << " VersMajor=" << p.m_VersMajor
              << " VersComp=" << p.m_VersComp;
}

std::ostream& operator<<(std::ostream& os, const GroupProps& p) {
    os << "ChangeTime=" << p.m_ChangeTime << " OriginID=" << p.m_OriginID << " Attribs=";
    printIndices(os, p.m_Attribs);
    return os << " Dim=" << p.m_Dim << " Unique=" << p.m_Unique << " Container=" << p.m_Container
              << " Alteration=" << p.m_Alteration << " GroupType=" << p.m_GroupType << " Public=" << p.m_Public
              << " Counter=" << p.m_Counter << " Default=" << p.m_Default
              << " AccessRights=" << static_cast<unsigned>(p.m_AccessRights);
}

std::ostream& operator<<(std::ostream& os, const AttribProps& p) {
    return os << "Name='" << p.m_Name << "' GroupID=" << static_cast<unsigned>(p.m_GroupID)
              << " DataType=" << p.m_DataType << " BaseUnit=" << p.m_BaseUnit;
}

}  // namespace KessVaro
