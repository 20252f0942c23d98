/*
 * Puts the object, group and attribute headers into a message payload, reads them back in the same
 * field order, and prints them for logs. The object and group writers are templates, so one field
 * sequence fills either a message or a frame cursor. The object and group readers first try a
 * fixed-layout copy after a single bounds check, then fall back to field-by-field reads. The
 * attribute header is always read field by field. The flag offsets the fast path checks follow
 * from this field order, so a change to the order must move them too.
 */
#include "ddi/messages/ObjDumpHeaders.h"

#include <cstring>
#include <ostream>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

using KessTypes::Convert;

// Copies identity, type version, creation and owner; created is not touched.
void ObjHeader::assignFromProps(const ObjProps& props) {
    ID = props.m_ObjectID;
    TypeID = props.m_TypeID;
    VersMajor = props.m_VersMajor;
    VersComp = props.m_VersComp;
    CreationTime = props.m_CreateTime;
    CreatorID = props.m_CreatorID;
    OwnerID = props.m_OwnerID;
}

namespace {

template <class Stream>
bool putObjHeader(const ObjHeader& header, Stream& out) {
    // The fields go out in wire order, and && stops at the first field that does not fit.
    return writeBinary16(header.ID, out) && writeUInt32(header.TypeID, out) && writeUInt16(header.VersMajor, out) &&
           writeUInt16(header.VersComp, out) && writeUInt64(header.CreationTime, out) &&
           writeBinary16(header.CreatorID, out) && writeBinary16(header.OwnerID, out);
}

template <class Stream>
bool putObjGrpHeader(const ObjGrpHeader& header, Stream& out) {
    // Group header order: GrpIdx, DumpPS, Time, OriginID, Dim.
    return writeUInt8(header.GrpIdx, out) && writeUInt32(header.DumpPS, out) && writeUInt64(header.Time, out) &&
           writeBinary16(header.OriginID, out) && writeUInt16(header.Dim, out);
}

}  // namespace

bool writeObjHeader(const ObjHeader& header, CustomMsg& msg) { return putObjHeader(header, msg); }
bool writeObjHeader(const ObjHeader& header, FrameCursor& cursor) { return putObjHeader(header, cursor); }

bool writeObjGrpHeader(const ObjGrpHeader& header, CustomMsg& msg) { return putObjGrpHeader(header, msg); }
bool writeObjGrpHeader(const ObjGrpHeader& header, FrameCursor& cursor) { return putObjGrpHeader(header, cursor); }

namespace {

// A header whose identifiers all carry their flag 0 (the identifier follows) has one fixed layout and
// is taken after a single bounds check: a synchronisation reads one object header per object and one
// group header per group. Any other flag, or a short stretch, is read field by field, which also
// leaves the read position where a failed field stops it.
class FixedFields {
public:
    explicit FixedFields(const std::uint8_t* at) : m_pAt(at) {}
    template <class T>
    void take(T& value) {
        // memcpy copies the bytes into the field whatever their alignment in the frame.
        std::memcpy(&value, m_pAt, sizeof value);
        m_pAt += sizeof value;
    }
    void take(KessTypes::Binary16& id) {
        // The flag byte (checked to be 0 by readFixed) is skipped, and the 16 identifier bytes
        // follow it, so each identifier takes 17 bytes on this path.
        std::memcpy(id.data(), m_pAt + 1, KessTypes::Binary16::SIZE);
        m_pAt += 1 + KessTypes::Binary16::SIZE;
    }

private:
    const std::uint8_t* m_pAt;
};

template <std::uint32_t Size, std::size_t Flags, class Take>
bool readFixed(CustomMsg& msg, const std::uint32_t (&flagsAt)[Flags], Take&& take) {
    const std::uint32_t position = msg.getReadPos();
    // The whole header must be present before any byte is inspected.
    if (msg.getPayloadRemaining(position) < Size) return false;
    const std::uint8_t* at = msg.getPayload() + position;
    for (std::uint32_t flag : flagsAt)
        if (at[flag] != 0) return false;
    FixedFields fields(at);
    take(fields);
    // The read position moves only on success; a refused fast path leaves it where it was, so the
    // fallback starts at the header's first byte.
    msg.setReadPos(position + Size);
    return true;
}

}  // namespace

bool readObjHeader(ObjHeader& header, CustomMsg& msg) {
    // Offsets: ID takes 0..16, then TypeID 4, VersMajor 2, VersComp 2 and CreationTime 8 bytes
    // bring it to 33, where CreatorID's flag sits; CreatorID's 17 bytes bring it to 50 for
    // OwnerID's flag; OwnerID ends at 67, WIRE_SIZE.
    static constexpr std::uint32_t kFlags[] = {0, 33, 50};
    if (readFixed<ObjHeader::WIRE_SIZE>(msg, kFlags, [&header](FixedFields& f) {
            f.take(header.ID);
            f.take(header.TypeID);
            f.take(header.VersMajor);
            f.take(header.VersComp);
            f.take(header.CreationTime);
            f.take(header.CreatorID);
            f.take(header.OwnerID);
        }))
        return true;
    return readBinary16(header.ID, msg) && readUInt32(header.TypeID, msg) && readUInt16(header.VersMajor, msg) &&
           readUInt16(header.VersComp, msg) && readUInt64(header.CreationTime, msg) &&
           readBinary16(header.CreatorID, msg) && readBinary16(header.OwnerID, msg);
}

bool readObjGrpHeader(ObjGrpHeader& header, CustomMsg& msg) {
    // GrpIdx 1, DumpPS 4 and Time 8 bytes put OriginID's flag at 13; its 17 bytes and Dim's 2 end
    // at 32, WIRE_SIZE.
    static constexpr std::uint32_t kFlags[] = {13};
    if (readFixed<ObjGrpHeader::WIRE_SIZE>(msg, kFlags, [&header](FixedFields& f) {
            f.take(header.GrpIdx);
            f.take(header.DumpPS);
            f.take(header.Time);
            f.take(header.OriginID);
            f.take(header.Dim);
        }))
        return true;
    return readUInt8(header.GrpIdx, msg) && readUInt32(header.DumpPS, msg) && readUInt64(header.Time, msg) &&
           readBinary16(header.OriginID, msg) && readUInt16(header.Dim, msg);
}

bool writeObjAttrHeader(const ObjAttrHeader& header, CustomMsg& msg) {
    // Only the low 16 bits of DataType go on the wire; the rest of the order matches the group
    // header with AttrIdx in front.
    return writeUInt8(header.AttrIdx, msg) && writeUInt8(header.GrpIdx, msg) &&
           writeUInt16(static_cast<std::uint16_t>(header.DataType), msg) && writeUInt32(header.DumpPS, msg) &&
           writeUInt64(header.Time, msg) && writeBinary16(header.OriginID, msg) && writeUInt16(header.Dim, msg);
}

bool readObjAttrHeader(ObjAttrHeader& header, CustomMsg& msg) {
    std::uint16_t type = 0;
    // DataType is read into 16 bits and then widened, so after a read its high bits are 0.
    if (!readUInt8(header.AttrIdx, msg) || !readUInt8(header.GrpIdx, msg) || !readUInt16(type, msg)) return false;
    header.DataType = type;
    // These fields are read only when the first three succeeded.
    return readUInt32(header.DumpPS, msg) && readUInt64(header.Time, msg) && readBinary16(header.OriginID, msg) &&
           readUInt16(header.Dim, msg);
}

std::ostream& printObjHeader(std::ostream& os, const ObjHeader& header) {
    return os << "ID: " << Convert::toAString(header.ID) << " ,TypeID: " << header.TypeID
              << " ,VersMajor: " << header.VersMajor << " ,VersComp: " << header.VersComp
              << " ,CreationTime: " << KessTools::KMTime::toStringWithMilli(header.CreationTime)
              << " ,CreatorID: " << Convert::toAString(header.CreatorID);
}

std::ostream& printObjGrpHeader(std::ostream& os, const ObjGrpHeader& header) {
    // GrpIdx is widened so that it prints as a number rather than as a character.
    return os << "GrpIdx: " << unsigned(header.GrpIdx) << ", DumpPS: " << header.DumpPS
              << ", Time: " << KessTools::KMTime::toStringWithMilli(header.Time)
              << ", OriginID: " << Convert::toAString(header.OriginID) << ", Dim: " << header.Dim;
}

std::ostream& printObjAttrHeader(std::ostream& os, const ObjAttrHeader& header) {
    return os << "AttrIdx: " << unsigned(header.AttrIdx) << ", GrpIdx: " << unsigned(header.GrpIdx)
              << ", DataType: " << header.DataType << ", DumpPS: " << header.DumpPS
              << ", Time: " << KessTools::KMTime::toStringWithMilli(header.Time)
              << ", OriginID: " << Convert::toAString(header.OriginID) << ", Dim: " << header.Dim;
}

}  // namespace KessVaro
