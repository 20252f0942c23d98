#pragma once
// Where the parts of an object message lie in its frame (publications, requests and answers of
// object, synchronisation and transaction payloads): the object's type and ID, the content type and
// the value dumps of its groups or attribute. Read straight from the frame, without a payload object
// and without moving the message's read position.
//
// Also the attribute whose values a MainUnit never hands to a service (the password digest of user
// objects): the messages keep their shape, only those bytes are changed, so a value that must not
// travel is sent empty, never removed.

#include <cstdint>
#include <utility>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro {

struct ObjDumpPart {
    std::uint8_t groupIndex = 0;
    std::int16_t attrIndex = -1;  // -1: the dump of the whole group
    std::uint16_t dim = 0;
    std::uint32_t offset = 0;  // of the dump, from the start of the frame
    std::uint32_t size = 0;
};

struct ObjMsgLayout {
    std::uint16_t dataType = 0;
    std::uint8_t classifier = 0;  // of object publications, requests, answers and synchronisation records
    std::uint8_t content = 0;     // EObjContentType
    std::uint8_t syncState = 0;   // synchronisation records only
    std::uint32_t typeId = 0;
    KessTypes::Binary16 id;
    std::vector<ObjDumpPart> parts;
};

// False for a message that carries no object, an end record of a synchronisation phase, and a
// payload that does not hold together (a dump running past the frame). out's list keeps its room.
bool readObjMsgLayout(const DDIMsg& msg, ObjMsgLayout& out);

struct WithheldAttrib {
    std::uint32_t typeId = 0;  // 0: nothing is withheld
    std::uint8_t attrIndex = 0;
    std::uint8_t groupIndex = 0;  // the group that holds the attribute

    bool isSet() const { return typeId != 0; }
    // The part is the dump of the group that holds the attribute, or the attribute's own.
    bool holds(const ObjDumpPart& part) const {
        return part.attrIndex < 0 ? part.groupIndex == groupIndex : part.attrIndex == attrIndex;
    }
};

// (offset from the start of the frame, length) of a value dump.
using FrameRange = std::pair<std::uint32_t, std::uint32_t>;

// The dumps of the withheld attribute in an object message: the dump of the group that holds it
// (whole-object and group content) or the attribute's own dump, also those found before a part that
// does not hold together. None for other messages and objects of other types. out is emptied first;
// messages of other kinds cost a look at a few header fields.
void findWithheldValues(const DDIMsg& msg, const WithheldAttrib& attrib, std::vector<FrameRange>& out);

}  // namespace KessVaro
