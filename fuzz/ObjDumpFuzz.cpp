// Arbitrary bytes as the dump of an object publication: every reader (object, group, attribute,
// object creation) must end in a result code without reading outside the frame. The type below has
// fixed, container, string, resource-string, unique and const groups.
// Run with -malloc_limit_mb=1: no size read from the dump may steer an allocation.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "KessTools/CriticalSection.h"
#include "ddi/messages/MsgFields.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/TypeSource.h"

using namespace KessVaro;

namespace {

// TYPE_ID must equal the type number written in TYPE_SOURCE, since every handle and publication
// head built here names this type.
constexpr std::uint32_t TYPE_ID = 1030000;

// Parsed once, when Store is first built; any failure to parse or define it traps.
const char* const TYPE_SOURCE = R"(metadata-version 1
type 1030000 DumpFuzz version 3 compatible 0x3
  group 0 access 0xFF
    attr 0 Valid Bool default true
  group 1 container access 0xFF
    attr 1 Location ID default EMPTY
  group 2 access 0xFF
    attr 2 Context ID default EMPTY
  group 3 access 0xFF
    attr 3 Count Int32 default 5 min -1000 max 1000
    attr 4 Level Int16 default 0
    attr 5 Ratio Float default 0
    attr 6 Until Tick default 0
  group 4 container access 0xFF
    attr 7 Values Int32 default 9 min 0 max 1000
    attr 8 Labels String default "x" min 0 max 10
  group 5 unique access 0xFF
    attr 9 Code Int32 default 0
  group 6 const access 0xFF
    attr 10 Fixed Int32 default 42
  group 7 access 0xFF
    attr 11 Ref ID default EMPTY
    attr 12 Flag Bool default false
    attr 13 Small Byte default 0
    attr 14 Big UInt64 default 0
    attr 15 Real Double default 0
  group 8 access 0xFF
    attr 16 Description String default "" min 0 max 100
    attr 17 Title ResString default "" max 40
end
)";

// The manager gets the definition before the types are defined into it. Because types is declared
// before mng, it is built first and destroyed last, so it outlives the manager that points at it.
struct Store {
    Store() {
        mng.setObjTypeDefinition(&types);
        TypeSource source;
        std::string error;
        std::istringstream text(TYPE_SOURCE);
        if (!parseTypeSource(text, source, error) || defineSourceTypes(mng, source) != 0) __builtin_trap();
    }
    ObjTypeDefinition types;
    ObjManager mng;
};

// A function-local static built on the first input and kept for every later one. Each input must
// therefore free or remove the objects it makes before it returns.
Store& store() {
    static Store instance;
    return instance;
}

// A publication whose head and ObjHeader name the fuzz type, followed by the input as the dump.
PublishMsg makeMsg(const std::uint8_t* data, std::size_t size, ObjectPublish& head) {
    // Each reader gets its own message built afresh, so every read starts at the head rather than
    // where an earlier read stopped. The head is written through the caller's reference and reused
    // for the reads that follow.
    PublishMsg msg;
    head.m_ObjHeader.ID = KessTypes::Binary16(std::uint64_t(0xF0F0));
    head.m_ObjHeader.TypeID = TYPE_ID;
    head.m_ObjHeader.VersMajor = 3;
    head.write(msg);
    writeObjHeader(head.m_ObjHeader, msg);
    msg.appendPayload(data, static_cast<std::uint32_t>(size));
    return msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no mode byte to take, and inputs above 0x10000 bytes are skipped.
    if (size < 1 || size > 0x10000) return 0;
    Store& s = store();
    // The manager's lock is held for the whole input, around every call made on s.mng.
    KessTools::CriticalSection::Lock lock(s.mng.getLock());
    // The first byte selects the variant and the rest is the dump. For example, 0x05 registers the
    // listed object, does not force, and passes 5000 to readObjFromPublish.
    const std::uint8_t mode = data[0];
    ++data;
    --size;

    ObjHandle* listed = nullptr;
    if (s.mng.newObj(listed, TYPE_ID, KessTypes::Binary16(std::uint64_t(0xF0F0)), 1000, KessTypes::Binary16()) != 0)
        return 0;
    if (mode & 1) s.mng.registerObj(listed, KessTypes::Binary16(), false);
    ObjHandle* copy = nullptr;
    s.mng.newObj(copy, TYPE_ID, KessTypes::Binary16(std::uint64_t(0xF0F1)), 1000, KessTypes::Binary16());

    ObjectPublish head;
    bool force = (mode & 2) != 0;
    GroupMask changed;
    // Stays 0 throughout, so the group and attribute readers are always handed index 0.
    std::uint8_t index = 0;
    // The same three readers run against the listed object, which may be registered, and against
    // the copy, which never is.
    for (ObjHandle* target : {listed, copy}) {
        PublishMsg objMsg = makeMsg(data, size, head);
        (void)ObjMsgReaderWriter::readObjFromPublish(head, &s.mng, target, objMsg, false, force, &changed,
                                                     (mode & 4) ? 5000 : 0);
        PublishMsg grpMsg = makeMsg(data, size, head);
        (void)ObjMsgReaderWriter::readGrpFromPublish(head, &s.mng, target, grpMsg, index, false, force, 0);
        PublishMsg attrMsg = makeMsg(data, size, head);
        (void)ObjMsgReaderWriter::readAttrFromPublish(head, &s.mng, target, attrMsg, index, false, force, 0);
    }
    PublishMsg dumpMsg = makeMsg(data, size, head);
    ObjHandle* made = nullptr;
    // An object made from the dump is freed only when the read returns 0 and actually hands back a
    // handle.
    if (ObjMsgReaderWriter::readObjDumpFromPublish(head, &s.mng, made, dumpMsg) == 0 && made != nullptr)
        freeObjHandleUnsave(&s.mng, made);

    // What was applied must dump again within the frame.
    PublishMsg out;
    ObjProps props;
    if (s.mng.getObjProperties(listed, props) == 0)
        (void)ObjMsgReaderWriter::writeObjPublish(head, &s.mng, listed, props, out, nullptr, false);

    // A registered object leaves the manager before its handle is freed, so the shared store keeps
    // nothing from one input to the next.
    if (listed->isRegistered()) s.mng.removeObj(listed);
    freeObjHandleUnsave(&s.mng, listed);
    freeObjHandleUnsave(&s.mng, copy);
    return 0;
}
