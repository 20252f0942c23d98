#pragma once
// Headers of an object carried in a message: the object (67 bytes on the wire), each group of it
// (32 bytes) or one attribute (35 bytes), each followed by the raw data of the store.

#include <cstdint>
#include <iosfwd>

#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/ObjProps.h"

namespace KessVaro {

struct FrameCursor;

enum EObjContentType : std::uint32_t {
    EObjContentType_Attrib = 0,
    EObjContentType_Group = 1,
    EObjContentType_Object = 2,
};

class ObjHeader {
public:
    static constexpr std::uint32_t WIRE_SIZE = 67;

    void assignFromProps(const ObjProps& props);

    KessTypes::Binary16 ID;
    std::uint32_t TypeID = 0;
    std::uint16_t VersMajor = 0;  // bit 15: development version
    std::uint16_t VersComp = 0;
    std::uint64_t CreationTime = 0;
    KessTypes::Binary16 CreatorID;
    KessTypes::Binary16 OwnerID;
    bool created = false;  // not transmitted: the local object was made from this dump
};

class ObjGrpHeader {
public:
    static constexpr std::uint32_t WIRE_SIZE = 32;

    std::uint8_t GrpIdx = 0;
    std::uint32_t DumpPS = 0;
    std::uint64_t Time = 0;
    KessTypes::Binary16 OriginID;
    std::uint16_t Dim = 0;
};

class ObjAttrHeader {
public:
    static constexpr std::uint32_t WIRE_SIZE = 35;

    ObjAttrHeader() = default;
    ObjAttrHeader(std::uint8_t attrIdx, std::uint8_t grpIdx, std::uint32_t dataType, std::uint32_t dumpPS,
                  std::uint64_t time, const KessTypes::Binary16& originID, std::uint16_t dim)
        : AttrIdx(attrIdx), GrpIdx(grpIdx), DataType(dataType), DumpPS(dumpPS), Time(time), OriginID(originID),
          Dim(dim) {}

    std::uint8_t AttrIdx = 0;
    std::uint8_t GrpIdx = 0;
    std::uint32_t DataType = 1;  // low 16 bits travel
    std::uint32_t DumpPS = 0;
    std::uint64_t Time = 0;
    KessTypes::Binary16 OriginID;
    std::uint16_t Dim = 0;
};

// Writers append (false when the frame would pass DDI_MSG_MTU); readers take from the message's
// read position (false when the payload ends first).
bool writeObjHeader(const ObjHeader& header, CustomMsg& msg);
// The same bytes into a frame stretch sized for them (false when it is too short).
bool writeObjHeader(const ObjHeader& header, FrameCursor& cursor);
bool readObjHeader(ObjHeader& header, CustomMsg& msg);
bool writeObjGrpHeader(const ObjGrpHeader& header, CustomMsg& msg);
bool writeObjGrpHeader(const ObjGrpHeader& header, FrameCursor& cursor);
bool readObjGrpHeader(ObjGrpHeader& header, CustomMsg& msg);
bool writeObjAttrHeader(const ObjAttrHeader& header, CustomMsg& msg);
bool readObjAttrHeader(ObjAttrHeader& header, CustomMsg& msg);

std::ostream& printObjHeader(std::ostream& os, const ObjHeader& header);
std::ostream& printObjGrpHeader(std::ostream& os, const ObjGrpHeader& header);
std::ostream& printObjAttrHeader(std::ostream& os, const ObjAttrHeader& header);

}  // namespace KessVaro
