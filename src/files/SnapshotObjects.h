#pragma once
// Object-level snapshot page operations: they ask the store what to write or where a read group
// goes, and leave the page work to the snapshot reader and writer.
//
// The caller holds the store's lock (the store queries used here do not take it) and serialises
// all access to the snapshot stream.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "files/SnapshotRecords.h"
#include "files/SnapshotWriter.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

class ChangesMap;
class ObjHandle;

// Writing (the stream is open for update; the caller flushes after each operation).
std::int32_t appendObject(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint64_t& objectOffset);
std::int32_t rewriteObject(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint64_t objectOffset);
// memo (optional): the pages of the file remembered so far (see rewriteObjectPages).
std::int32_t rewriteObjectGroup(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint8_t grpIdx,
                                std::uint64_t objectOffset, GroupPageMemo* memo = nullptr);
std::int32_t rewriteObjectGroups(ObjManager& mng, ObjHandle* handle, std::iostream& stream,
                                 std::uint64_t objectOffset, const ChangesMap* changes);
std::int32_t deleteObjectPages(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint64_t objectOffset);

// Reading.
std::int32_t findObjectRecord(ObjManager& mng, ObjHandle* handle, std::istream& stream, std::uint64_t& recordOffset);
std::int32_t seekObjectGroup(ObjHandle* handle, std::istream& stream, std::uint64_t recordOffset,
                             std::uint8_t grpIdx, std::uint64_t& pageOffset);
std::int32_t readGroupPage(ObjManager& mng, ObjHandle* handle, std::istream& stream, std::uint8_t grpIdx,
                           std::uint64_t pageOffset) REQUIRES(mng.getLock());
std::int32_t readObjectAt(ObjManager& mng, ObjHandle* handle, std::istream& stream, std::uint64_t recordOffset)
    REQUIRES(mng.getLock());
std::int32_t readObjectGroups(ObjManager& mng, ObjHandle* handle, std::istream& stream, std::uint64_t recordOffset,
                              const ObjDump& record) REQUIRES(mng.getLock());
// Creates the object (unregistered) into the empty handle from its live record in the file.
std::int32_t loadObjectFromFile(ObjManager& mng, ObjHandle*& handle, const std::string& path,
                                const KessTypes::Binary16& objID, std::uint32_t objTypeID) REQUIRES(mng.getLock());

}  // namespace KessVaro
