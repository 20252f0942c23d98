/*
 * Writes one history page for an object held by a handle. The group overload reads each requested
 * group with read access and copies its change time, changer, dimension, buffer and size into a
 * HistGroupSource. It then hands these, with the object's type ID, object ID, creation time and
 * creator, to the stream overload of writeHistoryObjectPage. writeHistoryObject picks the groups
 * that are not at their default and takes the same path.
 */
#include "KessVaro/Results.h"
#include "files/HistoryFile.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"

namespace KessVaro {

std::int32_t writeHistoryObjectPage(ObjHandle* handle, std::ostream& stream, const std::vector<std::uint8_t>& groups) {
    Obj* obj = handle != nullptr ? handle->getObj() : nullptr;
    if (obj == nullptr || obj->getType() == nullptr) return Result::INVALID_ARGUMENT;
    std::vector<HistGroupSource> sources;
    sources.reserve(groups.size());
    for (std::uint8_t index : groups) {
        Group* group = nullptr;
        bool isDefault = false;
        // The first group that cannot be read ends the call with its result, before anything
        // reaches the stream.
        const std::int32_t result = obj->getGroup(group, index, EGroupAccess_READ, isDefault);
        if (result != 0) return result;
        HistGroupSource source;
        source.grpIdx = index;
        source.changeTime = group->getChangeTime();
        source.changerIdx = group->getChanger();
        source.multi = group->getDim();
        source.buffer = group->getBuffer();
        source.size = group->getSize();
        sources.push_back(source);
    }
    return writeHistoryObjectPage(stream, obj->getType()->getTypeID(), obj->getObjID(), obj->getCreateTime(),
                                  obj->getCreator(), sources);
}

std::int32_t writeHistoryObject(ObjHandle* handle, std::ostream& stream) {
    Obj* obj = handle != nullptr ? handle->getObj() : nullptr;
    if (obj == nullptr || obj->getType() == nullptr) return Result::INVALID_ARGUMENT;
    std::vector<std::uint8_t> groups;
    for (std::uint8_t index : obj->getType()->getGroupIndexList()) {
        // Starts true so that a group whose default state cannot be queried is left out of the
        // page.
        bool isDefault = true;
        if (obj->isDefault(index, isDefault) == 0 && !isDefault) groups.push_back(index);
    }
    return writeHistoryObjectPage(handle, stream, groups);
}

}  // namespace KessVaro
