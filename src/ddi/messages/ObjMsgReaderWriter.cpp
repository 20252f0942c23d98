// Object and group dumps: writers from the store into a message, readers with the type version
// check, the time rule and the rollback of a failed object read.
#include "ddi/messages/ObjMsgReaderWriter.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/ObjTypeVersion.h"
#include "KessVaro/Results.h"
#include "ddi/messages/MsgFields.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjManagerDetail.h"

namespace KessVaro {

using KessTypes::Convert;

namespace {

using ObjMsgLog::LOCATION;
// Log location for the type version check; failures of the readers and writers themselves log
// under LOCATION.
const char* const DIST_LOCATION = "ObjDist";

using ObjManagerDetail::invalid;

// Renders a group header as text so the error logs of the readers and writers can show the last
// group header they handled.
std::string grpHeaderText(const ObjGrpHeader& header) {
    std::ostringstream os;
    printObjGrpHeader(os, header);
    return os.str();
}

// The content a received group dump stands for. A dump of 0 bytes for a group that is not a
// container is a group still holding the type default (the writer sends no bytes for it), so the
// default content of the local type takes its place.
struct GroupContent {
    // Either the received payload or the default group's own buffer; start and end are offsets
    // into it, so end - start is the byte count applied.
    const void* buffer = nullptr;  // base the offsets count from
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint16_t dim = 0;
};

// A non-empty dump maps to {payload, position, position + DumpPS, Dim}. Example: DumpPS 0 for
// non-container group 3, whose type has a 24-byte default group of dim 2, gives {default buffer,
// 0, 24, 2}. If the group type cannot be found, is a container, or has no default group, the empty
// range in the payload is kept (start == end).
GroupContent contentOf(ObjHandle* handle, const ObjGrpHeader& header, const std::uint8_t* payload,
                       std::uint32_t position) {
    GroupContent content{payload, position, position + header.DumpPS, header.Dim};
    if (header.DumpPS != 0) return content;
    GroupType* groupType = nullptr;
    if (handle->getObj()->getType()->getGroupType(header.GrpIdx, groupType) != Result::OK) return content;
    if (groupType->isContainer()) return content;
    const Group* defaults = groupType->getDefaultGroup();
    if (defaults == nullptr) return content;
    return GroupContent{defaults->getBuffer(), 0, defaults->getSize(), defaults->getDim()};
}

// Checks one group dump at the read position and moves past it: the header complete, its data
// inside the payload and, for a group the local type knows, laid out as Dim elements of it.
std::int32_t checkGroupData(const ObjType* type, const CustomMsg& msg, const ObjGrpHeader& header,
                            std::uint32_t position) {
    // The size is checked first, so checkLayout never reads past the payload. An overrun reports
    // the same code as a short header. An empty dump, or a group the local type does not know,
    // gets no layout check.
    if (header.DumpPS > msg.getPayloadRemaining(position)) return Result::GRP_HEADER_READ;
    GroupType* groupType = nullptr;
    if (header.DumpPS != 0 && type->getGroupType(header.GrpIdx, groupType) == Result::OK &&
        !groupType->checkLayout(msg.getPayload() + position, header.DumpPS, header.Dim))
        return Result::INVALID_DIM;
    return Result::OK;
}

// The read position moves past the dump only on OK. On failure it stays just after the header, and
// checkGroupDumps resets it in any case.
std::int32_t checkGroupDump(const ObjType* type, CustomMsg& msg, ObjGrpHeader& header) {
    if (!readObjGrpHeader(header, msg)) return Result::GRP_HEADER_READ;
    const std::uint32_t position = msg.getReadPos();
    const std::int32_t result = checkGroupData(type, msg, header, position);
    if (result == Result::OK) msg.setReadPos(position + header.DumpPS);
    return result;
}

// Every group dump from the read position to the end of the payload, checked before anything is
// applied; the read position is left where it was.
std::int32_t checkGroupDumps(ObjHandle* handle, CustomMsg& msg, ObjGrpHeader& header) {
    // Saved so the caller can read the same dumps again after they are checked. header is the
    // caller's, so after a failure it holds the header of the group that failed, for the log.
    const std::uint32_t start = msg.getReadPos();
    const std::uint32_t end = msg.getPayloadLength();
    const ObjType* type = handle->getObj()->getType();
    std::int32_t result = Result::OK;
    while (result == Result::OK && msg.getReadPos() < end) result = checkGroupDump(type, msg, header);
    msg.setReadPos(start);
    return result;
}

// Puts every writable group of the object back as the copy holds it, stamps included.
void restoreFrom(ObjHandle* handle, ObjHandle* backup) {
    // Const groups are skipped. A group the backup holds at its default is reset rather than
    // copied. Groups whose lookup fails in either object are left as they are.
    Obj* obj = handle->getObj();
    Obj* saved = backup->getObj();
    const ObjType* type = obj->getType();
    for (std::uint8_t g : type->getGroupIndexList()) {
        GroupType* groupType = nullptr;
        if (type->getGroupType(g, groupType) != Result::OK || groupType->isConst()) continue;
        Group* source = nullptr;
        bool sourceDefault = false;
        if (saved->getGroup(source, g, EGroupAccess_READ, sourceDefault) != Result::OK) continue;
        if (sourceDefault) {
            obj->resetGroup(g);
            continue;
        }
        Group* target = nullptr;
        bool targetDefault = false;
        if (obj->getGroup(target, g, EGroupAccess_WRITE, targetDefault) != Result::OK) continue;
        target->assign(*source);
    }
    ObjHandle::invalidateSelect(handle);
}

// Creates the object restoreFrom later reads from. newObj is given the original handle, its object
// ID, creation time and creator, and true. If the properties cannot be read, that error is
// returned and no backup exists.
std::int32_t makeBackup(ObjManager* store, ObjHandle*& handle, ObjHandle*& backup) REQUIRES(store->getLock()) {
    ObjProps props;
    std::int32_t result = store->getObjProperties(handle, props);
    if (result != Result::OK) return result;
    return store->newObj(backup, handle, props.m_ObjectID, props.m_CreateTime, props.m_CreatorID, true);
}

// One group dump into the store. listed: the object is in (or was in) the store's registry.
std::int32_t applyGroup(ObjManager* store, ObjHandle*& handle, bool listed, bool notify, const ObjGrpHeader& header,
                        const GroupContent& content, bool compare) REQUIRES(store->getLock()) {
    // A registered object goes through the unique-check setter, which takes the base buffer and
    // the end/start offsets. An unregistered one gets a pointer and a length: for example start 40
    // and end 64 mean 24 bytes from buffer + 40.
    if (listed)
        return store->setGroupUnsaveUniqueCheck(handle, notify, header.Time, header.OriginID, header.GrpIdx,
                                                content.dim, compare, content.buffer, content.end, content.start);
    const auto* bytes = static_cast<const std::uint8_t*>(content.buffer) + content.start;
    return store->setGroupUnsave(bytes, content.end - content.start, handle, notify, header.Time, header.OriginID,
                                 header.GrpIdx, content.dim, compare);
}

std::int32_t appendGroup(ObjManager* store, ObjHandle*& handle, CustomMsg& msg, std::uint8_t g,
                         ObjGrpHeader& header, std::int32_t headerFailure, std::int32_t tooLarge) {
    // Reset so no field carries over from the previous group. GrpIdx is set before any store call,
    // so a failure log names the group even when usedsize fails.
    header = ObjGrpHeader();
    header.GrpIdx = g;
    std::uint32_t size = 0;
    // Size, dimension and version are all read before the header is written; any failure returns
    // with nothing appended for this group.
    std::int32_t result = store->usedsize(handle, g, size);
    if (result != Result::OK) return result;
    std::uint16_t dim = 0;
    result = store->getDim(handle, g, dim);
    if (result != Result::OK) return result;
    result = store->getVersion(handle, g, header.Time, header.OriginID);
    if (result != Result::OK) return result;
    GroupType* groupType = nullptr;
    handle->getObj()->getType()->getGroupType(g, groupType);
    // A container still at its defaults has no elements, whatever its default group holds.
    header.Dim = (size == 0 && groupType != nullptr && groupType->isContainer()) ? 0 : dim;
    header.DumpPS = size;
    if (!writeObjGrpHeader(header, msg)) return headerFailure;
    // Counts the header just written plus the dump bytes against the MTU, widened to 64 bits so
    // the sum cannot wrap.
    if (std::uint64_t(msg.getSize()) + size > DDI_MSG_MTU) return tooLarge;
    // An empty dump sends only the header; receivers substitute the local type default (see
    // contentOf).
    if (size == 0) return Result::OK;
    const std::uint32_t offset = msg.getPayloadLength();
    // Grows the payload by exactly the dump size; the store then copies the group straight into
    // the frame at payload base + offset.
    if (!msg.resizePayload(offset + size, true)) return tooLarge;
    std::uint32_t copied = 0;
    result = store->getGroup(copied, handle, g, dim, msg.getFrame() + msg.getPayloadBase() + offset, size, 0);
    return result;
}

}  // namespace

// ------------------------------------------------------------------ version check

std::int32_t ObjMsgReaderWriter::checkObjTypeVersion(std::uint16_t readMajor, std::uint16_t readComp,
                                                     std::uint32_t typeID, const ObjHeader& header,
                                                     ObjManager* store) {
    // Looks up the local version of typeID. A failed lookup is logged as an error and its code
    // returned. A result other than OK from isCompatible is logged as a warning and returned
    // unchanged.
    if (store == nullptr) return Result::INVALID_HANDLE;
    std::uint16_t localMajor = 0;
    std::uint16_t localComp = 0;
    std::int32_t result = store->getObjTypeVersion(typeID, localMajor, localComp);
    if (result != Result::OK) {
        KVA_LOG(KessTools::ELogLevel_ERROR, DIST_LOCATION,
                "Getting Object Type Version failed, ObjTypeID=" << typeID << ", ObjID=" << Convert::toAString(header.ID)
                                                                 << ", read version: maj=" << readMajor
                                                                 << " comp=" << readComp << ". Error code " << result);
        return result;
    }
    result = ObjTypeVersion::isCompatible(localMajor, localComp, readMajor, readComp);
    if (result != Result::OK) {
        KVA_LOG(KessTools::ELogLevel_WARN, DIST_LOCATION,
                "Object Type Version is not compatible, can't create new Object ObjTypeID="
                    << typeID << ", ObjID=" << Convert::toAString(header.ID) << ", expected version: maj="
                    << localMajor << " comp=" << localComp << ", read version: maj=" << readMajor
                    << " comp=" << readComp << ". Error code " << result);
    }
    return result;
}

// ------------------------------------------------------------------ writers

std::int32_t ObjMsgReaderWriter::writeObj(const ObjProps& props, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                          bool skipDefaults, const GroupMask* groupMask) REQUIRES(store->getLock()) {
    // Groups go out in the order of props.m_Groups. Groups outside groupMask, const groups and,
    // with skipDefaults, groups at their defaults are skipped. A negative result from appendGroup
    // stops the loop and is logged with the header appendGroup last filled.
    if (store == nullptr || invalid(handle)) return Result::INVALID_ARGUMENT;
    std::int32_t result = Result::OK;
    ObjGrpHeader header;
    for (std::uint8_t g : props.m_Groups) {
        if (groupMask != nullptr && !groupMask->testID(g)) continue;
        bool isConst = false;
        result = store->getGroupProperties(handle, g, isConst);
        if (result != Result::OK) break;
        if (isConst) continue;
        if (skipDefaults) {
            bool isDefault = false;
            result = store->isDefault(handle, g, isDefault);
            if (result != Result::OK) break;
            if (isDefault) continue;
        }
        result = appendGroup(store, handle, msg, g, header, Result::GRP_HEADER_APPEND,
                             Result::OBJ_GRP_TOO_LARGE);
        if (result < 0) break;
    }
    if (result < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, LOCATION,
                "writeObj failed. Error code: " << result << grpHeaderText(header));
        return result;
    }
    return Result::OK;
}

// Fast path: sums the size of every group that goes out, grows the payload once, then writes the
// header and groups straight into the frame. Any lookup failure, MTU overrun, resize failure or
// short write falls back to fieldByField, which appends through writeObj group by group.
std::int32_t ObjMsgReaderWriter::writeObjRecord(ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                                ObjHeader& header, std::int32_t headerFailure)
    REQUIRES(store->getLock()) {
    if (store == nullptr) return Result::INVALID_ARGUMENT;
    // Fills header from the store's properties and writes it, then skips default groups via
    // writeObj. An invalid handle goes here directly, and the store's error is returned.
    const auto fieldByField = [&]() -> std::int32_t {
        store->getLock().assertHeld();  // the lambda runs inside this function's hold
        ObjProps props;
        const std::int32_t result = store->getObjProperties(handle, props);
        if (result != Result::OK) return result;
        header.assignFromProps(props);
        if (!writeObjHeader(header, msg)) return headerFailure;
        return writeObj(props, store, handle, msg, true, nullptr);
    };
    if (invalid(handle)) return fieldByField();
    Obj* obj = handle->getObj();
    const ObjType* type = obj->getType();
    const std::vector<std::uint8_t>& groups = type->getGroupIndexList();
    // The groups that go out: neither const nor at their defaults (an object holds no group of its
    // own for those).
    const auto sent = [&](std::uint8_t g, GroupType*& groupType, Group*& own) {
        bool isDefault = false;
        if (type->getGroupType(g, groupType) != Result::OK ||
            obj->getGroup(own, g, EGroupAccess_OWN, isDefault) != Result::OK)
            return -1;
        return groupType->isConst() || own == nullptr ? 0 : 1;
    };
    // Example: header plus two sent groups of 16 and 0 bytes gives WIRE_SIZE + 2 *
    // ObjGrpHeader::WIRE_SIZE + 16.
    std::uint64_t total = ObjHeader::WIRE_SIZE;
    for (std::uint8_t g : groups) {
        GroupType* groupType = nullptr;
        Group* own = nullptr;
        const int state = sent(g, groupType, own);
        if (state < 0) return fieldByField();
        if (state > 0) total += ObjGrpHeader::WIRE_SIZE + own->getSize();
    }
    const std::uint32_t offset = msg.getPayloadLength();
    // Checked before anything is written, so the fallback starts from the untouched payload.
    if (msg.getSize() + total > DDI_MSG_MTU || !msg.resizePayload(offset + static_cast<std::uint32_t>(total), true))
        return fieldByField();
    std::uint8_t* const start = msg.getFrame() + msg.getPayloadBase() + offset;
    // Writes are bounded by start + total; a header write that would pass the end fails and clears
    // written.
    FrameCursor out{start, start + total};
    header.ID = obj->getObjID();
    header.TypeID = type->getTypeID();
    header.VersMajor = type->getVersion();
    header.VersComp = type->getCompMask();
    header.CreationTime = obj->getCreateTime();
    // Creator, owner and changer are sent as the store's origin IDs, not as raw object references.
    header.CreatorID = store->getOriginId(obj->getCreator());
    header.OwnerID = store->getOriginId(obj->getOwner());
    bool written = writeObjHeader(header, out);
    ObjGrpHeader group;
    for (std::uint8_t g : groups) {
        GroupType* groupType = nullptr;
        Group* own = nullptr;
        // The second pass calls sent again and must pick the same groups as the first, or out.at
        // will not land on out.end.
        if (sent(g, groupType, own) <= 0) continue;
        const std::uint32_t size = own->getSize();
        group.GrpIdx = g;
        group.DumpPS = size;
        group.Time = own->getChangeTime();
        group.OriginID = store->getOriginId(own->getChanger());
        // A container emptied holds no elements, whatever dimension its group was left with.
        group.Dim = (size == 0 && groupType->isContainer()) ? 0 : own->getDim();
        written = written && writeObjGrpHeader(group, out);
        if (!written || size == 0) continue;
        // A group with a size but no buffer is sent as zeros of that size.
        if (own->getBuffer() != nullptr)
            std::memcpy(out.at, own->getBuffer(), size);
        else
            std::memset(out.at, 0, size);
        out.at += size;
    }
    // The sizes summed above are those written: a shortfall would be a fault of this function.
    if (!written || out.at != out.end) {
        // Drops the partly written record so the fallback appends a fresh one at the same offset.
        msg.resizePayload(offset, true);
        return fieldByField();
    }
    return Result::OK;
}

std::int32_t ObjMsgReaderWriter::writeGrp(ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                          std::uint8_t groupIndex) REQUIRES(store->getLock()) {
    // A const group is not an error: OK is returned and nothing is appended.
    if (store == nullptr || invalid(handle)) return Result::INVALID_ARGUMENT;
    ObjGrpHeader header;
    header.GrpIdx = groupIndex;
    bool isConst = false;
    std::int32_t result = store->getGroupProperties(handle, groupIndex, isConst);
    if (result == Result::OK) {
        if (isConst) return Result::OK;
        result = appendGroup(store, handle, msg, groupIndex, header, Result::WRITE_GRP_HEADER_APPEND,
                             Result::WRITE_GRP_TOO_LARGE);
    }
    if (result < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, LOCATION,
                "writeGrp failed. Error code: " << result << grpHeaderText(header));
        return result;
    }
    return Result::OK;
}

// ------------------------------------------------------------------ readers

std::int32_t ObjMsgReaderWriter::readObj(ObjHeader& header, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                         bool history, bool& force, GroupMask* changedGroups,
                                         std::uint64_t timeOverride) REQUIRES(store->getLock()) {
    // Order: version check, check all dumps, back up a registered object, then apply the dumps one
    // by one under the time rule; on failure the backup is restored.
    if (store == nullptr || invalid(handle)) return Result::INVALID_HANDLE;
    // Cleared first, so after a return it lists only groups of this message.
    if (changedGroups != nullptr) changedGroups->clear();
    std::int32_t result = checkObjTypeVersion(header.VersMajor, header.VersComp, header.TypeID, header, store);
    if (result != Result::OK) return result;

    const std::uint32_t end = msg.getPayloadLength();
    const bool listed = handle->isRegistered();
    ObjGrpHeader groupHeader;
    bool applied = false;
    ObjHandle* backup = nullptr;
    std::vector<std::uint8_t> written;

    // Every dump is checked before any is applied, so a malformed later dump cannot leave the
    // object half updated. Only registered objects are backed up.
    result = checkGroupDumps(handle, msg, groupHeader);
    if (result == Result::OK && listed) result = makeBackup(store, handle, backup);
    if (result == Result::OK) {
        while (msg.getReadPos() < end) {
            if (!readObjGrpHeader(groupHeader, msg)) {
                result = Result::GRP_HEADER_READ;
                break;
            }
            // The override replaces every received time, both for the comparison below and as the
            // stamp stored with the group.
            if (timeOverride != 0) groupHeader.Time = timeOverride;
            const std::uint32_t position = msg.getReadPos();
            bool write = force;
            if (!force) {
                std::uint64_t localTime = 0;
                std::uint16_t changer = 0;
                result = store->getVersion(handle, groupHeader.GrpIdx, localTime, changer);
                if (result != Result::OK) break;
                // Equal times are written. Example: received 100 against local 100 is applied; 99
                // is skipped, but the read position still moves past its dump.
                write = groupHeader.Time >= localTime;
            }
            if (write) {
                // Marked before the apply, so a group whose apply fails is still listed as
                // changed.
                if (changedGroups != nullptr) changedGroups->setID(groupHeader.GrpIdx);
                result = applyGroup(store, handle, listed, false, groupHeader,
                                    contentOf(handle, groupHeader, msg.getPayload(), position), !force);
                // Under force any attempt counts as applied; otherwise only an OK result does.
                if (force || result == Result::OK) applied = true;
                if (history && result == Result::OK) written.push_back(groupHeader.GrpIdx);
                // OUT_OF_BOUNDS and positive codes let the loop go on, but only OK is recorded for
                // history.
                if (result == Result::OUT_OF_BOUNDS || result > 0) result = Result::OK;
                if (result < 0) break;
            }
            // Advances by the received DumpPS from the dump start, whatever the apply consumed.
            msg.setReadPos(position + groupHeader.DumpPS);
        }
    }
    // force is also an output: whether any group was applied.
    force = applied;

    if (result < 0) {
        Obj* obj = handle->getObj();
        KVA_LOG(KessTools::ELogLevel_ERROR, LOCATION,
                "readObj ObjID=" << Convert::toAString(obj->getObjID()) << ", ObjTypeID="
                                 << obj->getType()->getTypeID() << " failed. Error code: " << result
                                 << ", objGrpHeader: " << grpHeaderText(groupHeader) << ", bForce=" << (force ? 1 : 0));
        // Only registered objects have a backup, so an unregistered object keeps whatever was
        // applied before the failure.
        if (backup != nullptr) restoreFrom(handle, backup);
    } else if (history && !written.empty() && listed) {
        store->history().noteObjGroups(handle, written);
    }
    // The backup is released on every path once it is no longer needed.
    if (backup != nullptr) freeObjHandleUnsave(store, backup);
    return result < 0 ? result : Result::OK;
}

std::int32_t ObjMsgReaderWriter::readGrp(ObjHeader& header, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                         std::uint8_t& groupIndex, bool history, bool& force,
                                         std::uint64_t timeOverride) REQUIRES(store->getLock()) {
    // Zero unless a group is applied or found older than the local copy.
    groupIndex = 0;
    if (store == nullptr || invalid(handle)) return Result::INVALID_HANDLE;
    std::int32_t result = checkObjTypeVersion(header.VersMajor, header.VersComp, header.TypeID, header, store);
    if (result != Result::OK) return result;
    ObjGrpHeader groupHeader;
    if (!readObjGrpHeader(groupHeader, msg)) return Result::GRP_HEADER_READ;
    const std::uint32_t position = msg.getReadPos();
    if (timeOverride != 0) groupHeader.Time = timeOverride;
    // Only this one dump is checked; the read position stays at its start.
    result = checkGroupData(handle->getObj()->getType(), msg, groupHeader, position);

    if (result == Result::OK && !force) {
        std::uint64_t localTime = 0;
        std::uint16_t changer = 0;
        result = store->getVersion(handle, groupHeader.GrpIdx, localTime, changer);
        if (result == Result::OK) {
            // An older dump is not an error: OK is returned with groupIndex set and nothing
            // written. force stays false, which tells the caller no write happened; otherwise
            // force is set to report the write.
            if (groupHeader.Time < localTime) {
                groupIndex = groupHeader.GrpIdx;
                return Result::OK;
            }
            force = true;
        }
    }
    if (result == Result::OK) {
        // Always goes through the registered path, and history is passed as the store's notify
        // flag.
        result = applyGroup(store, handle, true, history, groupHeader,
                            contentOf(handle, groupHeader, msg.getPayload(), position), true);
        // Positive codes count as success, as in readObj.
        if (result >= 0) {
            groupIndex = groupHeader.GrpIdx;
            return Result::OK;
        }
    }
    Obj* obj = handle->getObj();
    KVA_LOG(KessTools::ELogLevel_ERROR, LOCATION,
            "readGrp of ObjID=" << Convert::toAString(obj->getObjID()) << ", ObjTypeID=" << obj->getType()->getTypeID()
                                << " failed. Error code: " << result << ", objGrpHeader: " << grpHeaderText(groupHeader)
                                << ", bForce=" << (force ? 1 : 0));
    return result;
}

// An existing object is returned with getObj's code, and created is left untouched. Otherwise a
// new object is made and, when owner is given, registered under it. Any failure releases the
// handle and returns the code; success sets created and returns 0.
std::int32_t ObjMsgReaderWriter::getOrCreateObj(ObjHeader& header, ObjManager& store, ObjHandle*& handle,
                                                const KessTypes::Binary16* owner, bool notify)
    REQUIRES(store.getLock()) {
    std::int32_t rc = store.getObj(handle, header.TypeID, header.ID);
    if (rc >= 0) return rc;
    rc = store.newObj(handle, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
    if (rc >= 0 && owner) rc = store.registerObjImplicit(handle, *owner, notify);
    if (rc < 0) {
        if (handle) freeObjHandle(&store, handle);
        return rc;
    }
    header.created = true;
    return 0;
}

std::int32_t ObjMsgReaderWriter::readContent(ObjHeader& header, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                             bool history, std::uint32_t contentType) REQUIRES(store->getLock()) {
    // force starts true, so the time rule is bypassed and every group is applied. The reported
    // index is discarded, and no time override is used.
    bool force = true;
    std::uint8_t index = 0;
    switch (contentType) {
    case EObjContentType_Attrib:
        return readAttr(header, store, handle, msg, index, history, force, 0);
    case EObjContentType_Group:
        return readGrp(header, store, handle, msg, index, history, force, 0);
    case EObjContentType_Object:
        return readObj(header, store, handle, msg, history, force, nullptr, 0);
    default:
        return Result::UNKNOWN_CONTENT;
    }
}

std::int32_t ObjMsgReaderWriter::readObjDump(ObjHeader& header, ObjManager* store, ObjHandle*& handle, PublishMsg& msg)
    REQUIRES(store->getLock()) {
    // handle must come in empty; it is filled with the found or new object.
    if (store == nullptr || handle != nullptr) return Result::INVALID_ARGUMENT;
    std::int32_t result = checkObjTypeVersion(header.VersMajor, header.VersComp, header.TypeID, header, store);
    if (result != Result::OK) return result;

    ObjHandle* backup = nullptr;
    result = store->getObj(handle, header.TypeID, header.ID);
    // An unknown object is created and gets no backup, since there is no earlier state to restore.
    if (result == Result::NOT_REGISTERED) {
        result = store->newObj(handle, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
        if (result != Result::OK) return result;
        header.created = true;
    } else if (result != Result::OK) {
        return result;
    } else {
        header.created = false;
        // If the backup cannot be made, the found object's handle is released before returning.
        result = makeBackup(store, handle, backup);
        if (result != Result::OK) {
            freeObjHandleUnsave(store, handle);
            return result;
        }
    }

    ObjGrpHeader groupHeader;
    // Unlike readObj, there is no time rule: every checked dump is applied. A newly created object
    // takes the unregistered path.
    result = checkGroupDumps(handle, msg, groupHeader);
    const std::uint32_t end = msg.getPayloadLength();
    while (result == Result::OK && msg.getReadPos() < end) {
        if (!readObjGrpHeader(groupHeader, msg)) {
            result = Result::GRP_HEADER_READ;
            break;
        }
        const std::uint32_t position = msg.getReadPos();
        result = applyGroup(store, handle, !header.created, false, groupHeader,
                            contentOf(handle, groupHeader, msg.getPayload(), position), true);
        // Positive codes count as success; any negative code ends the loop.
        if (result > 0) result = Result::OK;
        msg.setReadPos(position + groupHeader.DumpPS);
    }

    if (result < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, LOCATION,
                "readObjDump ObjID=" << Convert::toAString(header.ID) << ", ObjTypeID=" << header.TypeID
                                     << " failed. Error code: " << result
                                     << ", ObjGrpHeader: " << grpHeaderText(groupHeader));
        // An existing object is put back as it was before the handle is released; a newly created
        // one is only released.
        if (backup != nullptr) restoreFrom(handle, backup);
        freeObjHandleUnsave(store, handle);
    }
    if (backup != nullptr) freeObjHandleUnsave(store, backup);
    return result;
}

}  // namespace KessVaro
