// Writing objects into the current file at the position each object remembers.

#include <cstdlib>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "files/BinFileMngInternal.h"
#include "files/SnapshotObjects.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using namespace BinFileMngDetail;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;

namespace {

// Any error from getReadOnly counts as "not read-only", so the caller goes on to write the object.
bool isReadOnly(ObjManager& mng, ObjHandle* handle) {
    bool readOnly = false;
    ObjHandle* h = handle;
    return mng.getReadOnly(h, readOnly) == 0 && readOnly;
}

struct ObjName {
    std::uint32_t typeID = 0;
    std::string id;
};

// The result codes of both getters are ignored; a failed lookup leaves typeID at 0 and the ID at
// whatever an untouched Binary16 prints. The name is only used in log texts.
ObjName nameOf(ObjManager& mng, ObjHandle* handle) {
    ObjName name;
    ObjHandle* h = handle;
    KessTypes::Binary16 objID;
    mng.getObjPropType(h, name.typeID);
    mng.getObjPropID(h, objID);
    name.id = objID.toString();
    return name;
}

// Creates the object's position record: an 8-byte value starting at 0, attached to the object as
// its intern tag. The object holds the record from here on, until dropInternTag releases it.
std::uint64_t* newPositionRecord(ObjManager& mng, ObjHandle* handle) {
    auto* position = static_cast<std::uint64_t*>(std::malloc(sizeof(std::uint64_t)));
    *position = 0;
    ObjHandle* h = handle;
    mng.setInternTag(h, position);
    return position;
}

// Appends an object that has no record in the file yet. When the append fails nothing of the object
// stays in the file, and neither does the position: the next write appends it whole again.
std::int32_t appendWithPosition(ObjManager& mng, ObjHandle* handle, std::iostream& stream) {
    // The record is attached before the append, so appendObject is handed the record's value as
    // the position of the new record.
    std::uint64_t* position = newPositionRecord(mng, handle);
    const std::int32_t result = appendObject(mng, handle, stream, *position);
    if (result != Result::OK) handle->getObj()->dropInternTag();
    return result;
}

// Rewrites an object at the record it remembers, or appends it whole when it has none yet (and
// from then on remembers where).
template <typename Rewrite>
std::int32_t writeAtPosition(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint64_t* position,
                             Rewrite rewrite) {
    // A non-null position means the object already has a record in this file, so it is rewritten
    // in place; null means first write, so it is appended. The flush runs in both cases, whether
    // or not the write succeeded.
    const std::int32_t result = position ? rewrite(*position) : appendWithPosition(mng, handle, stream);
    stream.flush();
    return result;
}

// Every write of one object starts alike: the handle checked, the store lock held through the write,
// read-only objects left alone, the file opened and readied, a failed stream refused. Only the texts
// differ between the operations, and they are what the logs have always said.
template <typename FailText, typename Write>
std::int32_t writeOne(BinFileMng& files, ObjManager* store, ObjHandle* handle, const char* nullText,
                      FailText failText, Write write) {
    // A null handle and a missing object store are answered alike, with INVALID_ARGUMENT and the
    // caller's nullText.
    if (handle == nullptr || store == nullptr) {
        const std::int32_t code = Result::INVALID_ARGUMENT;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), nullText << code);
        return code;
    }
    ObjManager& mng = *store;
    // The lock is scoped to this function, so it is still held while the write callback runs and
    // is released only after it returns.
    KessTools::CriticalSection::Lock lock(mng.getLock());
    BinFile& file = files.getCurrentFile();
    // Read-only objects return OK before the file is opened, so they never touch the file or its
    // stream.
    if (isReadOnly(mng, handle)) return Result::OK;
    file.ensureOpen();
    file.readyForWrite();
    // Checked after readyForWrite, so a stream that readying could not recover is refused here
    // before any byte is written.
    if (file.m_Stream.fail()) {
        std::ostringstream text;
        failText(text, nameOf(mng, handle), file.m_Path);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), text.str() << Result::WRITE_STREAM_FAILED);
        return Result::WRITE_STREAM_FAILED;
    }
    return write(mng, file);
}

}  // namespace

std::int32_t BinFileMng::writeObject(ObjHandle* handle) {
    return writeOne(
        *this, m_pObjMng, handle, "Can't write Object, handle is NULL. Error code ",
        [](std::ostream& os, const ObjName& name, const std::string& path) {
            os << "Can't write Object objTypeID=" << name.typeID << ", objID=" << name.id << " to file '" << path
               << "', failbit of stream is set. Error code ";
        },
        [&](ObjManager& mng, BinFile& file) {
            // positionRecord returns null when the object has no record yet, which sends
            // writeAtPosition down the append path.
            const std::int32_t result = writeAtPosition(mng, handle, file.m_Stream, positionRecord(&mng, handle),
                                                        [&](std::uint64_t& position) {
                                                            // The file's pages entry for the old record is
                                                            // dropped before the rewrite, so no entry for the
                                                            // record survives it.
                                                            file.pages().erase(position);
                                                            return rewriteObject(mng, handle, file.m_Stream, position);
                                                        });
            // Every outcome, including a failure, passes through noteWrite, and its return value
            // is what the caller gets.
            return file.noteWrite(result);
        });
}

std::int32_t BinFileMng::writeObjectGroup(ObjHandle* handle, std::uint8_t grpIdx) {
    return writeOne(
        *this, m_pObjMng, handle, "Can't write Object group, handle is NULL. Error code: ",
        [](std::ostream& os, const ObjName& name, const std::string& path) {
            os << "Can't write Object ObjID=" << name.id << ", ObjTypeID=" << name.typeID << " to file '" << path
               << "', failbit of stream is set. Error code: ";
        },
        [&](ObjManager& mng, BinFile& file) {
            // Unlike writeObject, the pages entry is not erased here; the page map is handed to
            // rewriteObjectGroup together with the group index.
            const std::int32_t result = writeAtPosition(
                mng, handle, file.m_Stream, positionRecord(&mng, handle), [&](std::uint64_t& position) {
                    return rewriteObjectGroup(mng, handle, file.m_Stream, grpIdx, position, &file.pages());
                });
            return file.noteWrite(result);
        });
}

std::int32_t BinFileMng::writeObjectGroups(ObjHandle* handle, const ChangesMap* changes) {
    // Only checked when handle and store are both set; if either is null, writeOne reports that
    // instead. Example: handle null and changes null logs "handle is NULL", not "groupIDMap is
    // NULL".
    if (handle != nullptr && m_pObjMng != nullptr && changes == nullptr) {
        const std::int32_t code = Result::INVALID_ARGUMENT;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can't write Object groups, groupIDMap is NULL. Error code " << code);
        return code;
    }
    return writeOne(
        *this, m_pObjMng, handle, "Can't write Object groups, handle is NULL. Error code ",
        [](std::ostream& os, const ObjName& name, const std::string& path) {
            os << "Can't write groups of Object objTypeID=" << name.typeID << ", objID=" << name.id << " to file '"
               << path << "', failbit of stream is set. Error code ";
        },
        [&](ObjManager& mng, BinFile& file) {
            const std::int32_t result = writeAtPosition(mng, handle, file.m_Stream, positionRecord(&mng, handle),
                                                        [&](std::uint64_t& position) {
                                                            file.pages().erase(position);
                                                            return rewriteObjectGroups(mng, handle, file.m_Stream,
                                                                                       position, changes);
                                                        });
            return file.noteWrite(result);
        });
}

std::int32_t BinFileMng::deleteObject(ObjHandle* handle) {
    return writeOne(
        *this, m_pObjMng, handle, "Can't delete Object, handle is NULL. Error code ",
        [](std::ostream& os, const ObjName& name, const std::string& path) {
            os << "Can't delete Object objTypeID=" << name.typeID << ", objID=" << name.id << " to file '" << path
               << "', failbit of stream is set. Error code ";
        },
        [&](ObjManager& mng, BinFile& file) {
            std::uint64_t* position = positionRecord(&mng, handle);
            // An object that was never written to or found in this file has no record; the call
            // returns at once and neither file nor object is changed.
            if (position == nullptr) return Result::DELETE_NO_POSITION;
            file.pages().erase(*position);
            const std::int32_t result = deleteObjectPages(mng, handle, file.m_Stream, *position);
            // On failure the object keeps its record, so a later delete or write still finds the
            // old position.
            if (result == Result::OK) {
                // A block of its own or the word a load left in the object: the object knows which.
                handle->getObj()->dropInternTag();
            }
            file.m_Stream.flush();
            return file.noteWrite(result);
        });
}

std::int32_t BinFileMng::deleteObjects(const std::vector<ObjHandle*>& handles) {
    // Each handle is tried whatever earlier ones returned, and the overall result is always OK;
    // per-object failures only show in the log.
    for (ObjHandle* handle : handles) deleteObject(handle);
    return Result::OK;
}

std::int32_t BinFileMng::writeObjects(const std::vector<ObjHandle*>& handles) {
    if (m_pObjMng == nullptr) return Result::INVALID_ARGUMENT;
    ObjManager& mng = *m_pObjMng;
    KessTools::CriticalSection::Lock lock(mng.getLock());
    BinFile& file = getCurrentFile();
    // Remembers whether the stream was closed on entry, so the stream is closed at the end only
    // when this call opened it.
    const bool opened = !file.m_Stream.is_open();
    file.ensureOpen();
    file.readyForWrite();
    std::int32_t result = Result::OK;
    for (ObjHandle* handle : handles) {
        // A null handle stops the batch. Objects already written stay written, and the final flush
        // and noteWrite still run.
        if (handle == nullptr) {
            result = Result::INVALID_ARGUMENT;
            break;
        }
        // Read-only objects are skipped without changing result.
        if (isReadOnly(mng, handle)) continue;
        void* tag = nullptr;
        ObjHandle* h = handle;
        result = mng.getInternTag(h, tag);
        // A failing tag lookup stops the batch with the store's code.
        if (result != 0) break;
        if (tag != nullptr) {
            file.pages().erase(*static_cast<std::uint64_t*>(tag));
            // Same in-place rewrite as writeObject, but inline under the one lock held for the
            // whole batch and with a single flush at the end.
            result = rewriteObject(mng, handle, file.m_Stream, *static_cast<std::uint64_t*>(tag));
        } else {
            result = appendWithPosition(mng, handle, file.m_Stream);
        }
        if (result != 0) break;
    }
    // Runs after a break too, so whatever the loop wrote before failing is flushed and reported
    // through noteWrite.
    file.m_Stream.flush();
    file.noteWrite(result);
    if (opened) file.m_Stream.close();
    return result;
}

std::int32_t BinFileMng::writeSnapshotFile(const std::string& path, const std::vector<ObjHandle*>& handles,
                                           SnapHeader& header) {
    // The header goes to a new file at path, not to the current file, and the store lock is not
    // yet held while it is written.
    if (!KessTools::File::create(path)) return Result::FILE_CREATE_FAILED;
    std::fstream stream(path, UPDATE_MODE);
    header.setCreationTime(KessTools::KMTime::getCurrentTime());
    header.setMetadataVersion(m_Header.getMetadataVersion());
    header.write(stream);
    if (!stream) return Result::FILE_CREATE_FAILED;
    // Without an object store the header-only file counts as success only for an empty handle
    // list.
    if (m_pObjMng == nullptr) return handles.empty() ? Result::OK : Result::INVALID_ARGUMENT;
    ObjManager& mng = *m_pObjMng;
    KessTools::CriticalSection::Lock lock(mng.getLock());
    for (ObjHandle* handle : handles) {
        if (handle == nullptr) return Result::INVALID_ARGUMENT;
        // Read-only objects are left out of the snapshot, the same as in the other writers.
        if (isReadOnly(mng, handle)) continue;
        std::uint64_t offset = 0;
        // offset is local and discarded, so objects keep no record of where they sit in the
        // snapshot; their positions in the current file are untouched.
        const std::int32_t result = appendObject(mng, handle, stream, offset);
        // An early return leaves a partial file on disk, closed when the stream is destroyed.
        if (result != 0) return result;
    }
    stream.close();
    // close sets failbit if flushing the last bytes fails, so a late write error still turns into
    // FILE_CREATE_FAILED.
    return stream.fail() ? Result::FILE_CREATE_FAILED : Result::OK;
}

std::int32_t BinFileMng::seekObject(ObjHandle* handle) {
    if (handle == nullptr || m_pObjMng == nullptr) return Result::INVALID_ARGUMENT;
    ObjManager& mng = *m_pObjMng;
    KessTools::CriticalSection::Lock lock(mng.getLock());
    BinFile& file = getCurrentFile();
    // Unlike the writers, seek neither opens nor readies the file; a stream in a failed state is
    // refused as it is.
    if (file.m_Stream.fail()) {
        const std::int32_t code = Result::SEEK_STREAM_FAILED;
        const ObjName name = nameOf(mng, handle);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can't seek Object ObjID=" << name.id << ", ObjTypeID=" << name.typeID << " in file '" << file.m_Path
                                           << "', failbit of stream is set. Error code: " << code);
        return code;
    }
    std::uint64_t offset = 0;
    const std::int32_t result = findObjectRecord(mng, handle, file.m_Stream, offset);
    // Running into the end of the file is how a search ends, not a fault of the stream.
    file.m_Stream.clear();
    if (result == Result::OK) {
        // Only an existing position record is updated; an object without one stays without, and
        // the offset found is dropped.
        if (std::uint64_t* position = positionRecord(m_pObjMng, handle)) *position = offset;
    } else if (result == Result::NOT_REGISTERED) {
        const ObjName name = nameOf(mng, handle);
        KVA_LOG(ELogLevel_INFO, KVA_LOC("BinFileMng"),
                "Can not find Object ObjID=" << name.id << ", ObjTypeID=" << name.typeID << " in file '" << file.m_Path
                                             << "'. Error code: " << result);
    }
    return result;
}

}  // namespace KessVaro
