// Loading snapshots into the store and reading single objects back from the current file.

#include <cstdlib>
#include <memory>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Exception.h"
#include "KessVaro/ObjTypeVersion.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/BinFileMng.h"
#include "files/BinFileMngInternal.h"
#include "files/MappedFileStream.h"
#include "files/SnapshotObjects.h"
#include "files/SnapshotBytesReader.h"
#include "files/SnapshotReader.h"
#include "objstore/BlockPool.h"
#include "objstore/Obj.h"
#include "objstore/ObjLoadBatch.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using namespace BinFileMngDetail;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;

namespace {

std::int32_t takeLoadedGroup(void* context, std::uint8_t grpIdx, const GrpDump& page, const std::uint8_t* content,
                             std::uint32_t size) {
    return static_cast<LoadedGroups*>(context)->add(page.getChangeTime(), page.getChangerIdx(), grpIdx,
                                                     page.getMulti(), size ? content : nullptr, size);
}

// The fewest bytes an object's record takes in a file (the object record alone): a file holds at most
// its size over this many objects.
constexpr std::uint64_t kSmallestRecord = OBJ_DUMP_SIZE;

// Records between two takings of the store lock: objects are not visible before the end of the load,
// so the lock is held for runs of records, not taken once per record.
constexpr int kRecordsPerLock = 256;
constexpr std::uint64_t kReleaseStep = 4 * 1024 * 1024;

// Below this many bytes of file a load fills its types' first, small chunks (off the heap) for the most.
constexpr std::size_t kPreparedLoad = 8 * HUGE_PAGE_BYTES;

// The pages of a snapshot are read where they lie in the mapped file; a file that is no regular one is
// read into memory first, as far as a snapshot's offsets reach.
struct SnapshotBytes {
    const MemoryStreamBuf* memory = nullptr;
    std::vector<char> copy;
    const char* data = nullptr;
    std::size_t size = 0;
};

void takeSnapshotBytes(std::istream& stream, SnapshotBytes& bytes) {
    bytes.memory = dynamic_cast<const MemoryStreamBuf*>(stream.rdbuf());
    if (bytes.memory != nullptr) {
        bytes.data = bytes.memory->data();
        bytes.size = bytes.memory->size();
        return;
    }
    stream.seekg(0);
    char chunk[64 * 1024];
    while (bytes.copy.size() <= MAX_SNAPSHOT_FILE_SIZE && stream.read(chunk, sizeof chunk).gcount() > 0)
        bytes.copy.insert(bytes.copy.end(), chunk, chunk + stream.gcount());
    bytes.data = bytes.copy.data();
    bytes.size = bytes.copy.size();
}

// What the scan has passed is seldom read again: the file's pages behind it are given back.
void releaseScannedPages(const SnapshotBytes& bytes, const SnapshotBytesReader& reader, std::uint64_t scanPos,
                         std::uint64_t& released) {
    if (bytes.memory != nullptr && !reader.readsThrough() && scanPos - released >= kReleaseStep) {
        bytes.memory->releaseBefore(static_cast<std::size_t>(scanPos));
        released = scanPos;
    }
}

// Every message names the record the same way.
std::string recordPlace(const ObjDump& record, std::uint64_t offset, const std::string& path) {
    std::ostringstream os;
    os << "ObjTypeID=" << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
       << ", unObjPos=" << offset << ", strFileName=" << path;
    return os.str();
}

// What becomes of a record after one step of its load.
enum class RecordStep { Take, Skip, Stop };

// The type last met: most files hold long runs of one type.
struct LastType {
    std::uint32_t id = 0;
    ObjType* type = nullptr;
};

// The type of the record. Skip for a type whose version the store cannot tell, Stop (with the result)
// for one it cannot make.
RecordStep lookUpRecordType(ObjManager& mng, LastType& last, const ObjDump& record, std::uint64_t offset,
                            const std::string& path, std::int32_t& stopResult) {
    const std::uint32_t typeID = record.getObjTypeID();
    if (last.type != nullptr && typeID == last.id) return RecordStep::Take;
    std::uint16_t versMajor = 0, versComp = 0;
    std::int32_t result = mng.getObjTypeVersion(typeID, versMajor, versComp);
    if (result != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Getting Object Type Version failed, ObjTypeID="
                    << typeID << ", ObjID=" << record.getObjID().toString()
                    << ", read version: maj=" << record.getObjTypeMajVer() << " comp=" << record.getObjTypeComp()
                    << ", unObjPos=" << offset << ", strFileName=" << path << ". Error code " << result);
        return RecordStep::Skip;
    }
    ObjType* type = nullptr;
    result = mng.getObjTypeDefinition()->getType(typeID, type);
    if (result != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Reading snapshot failed, can't create new Object " << recordPlace(record, offset, path)
                                                                   << ". Error code " << result);
        stopResult = result;
        return RecordStep::Stop;
    }
    last.id = typeID;
    last.type = type;
    return RecordStep::Take;
}

// Skip for a record written by a type version the loaded type cannot read.
RecordStep checkRecordVersion(const ObjType& type, const ObjDump& record, std::uint64_t offset,
                              const std::string& path) {
    const std::int32_t compatible = ObjTypeVersion::isCompatible(type.getVersion(), type.getCompMask(),
                                                                 record.getObjTypeMajVer(), record.getObjTypeComp());
    if (compatible == 0) return RecordStep::Take;
    KVA_LOG(ELogLevel_WARN, KVA_LOC("BinFileMng"),
            "Object Type Version is not compatible, can't create new Object ObjTypeID="
                << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                << ", expected version: maj=" << type.getVersion() << " comp=" << type.getCompMask()
                << ", read version: maj=" << record.getObjTypeMajVer() << " comp=" << record.getObjTypeComp()
                << ", unObjPos=" << offset << ", strFileName=" << path << ". Error code " << compatible);
    return RecordStep::Skip;
}

// The record's object, made with its groups in one block (the groups are read first); null when the
// record or a group is damaged, which costs that object only.
std::unique_ptr<Obj> readRecordObject(SnapshotBytesReader& reader, LoadedGroups& groups, ObjType* type,
                                      const ObjDump& record, std::uint64_t offset, const std::string& path,
                                      std::uint16_t ownerIndex) {
    groups.begin(type);
    const std::int32_t result = reader.readObjectGroups(offset, record, takeLoadedGroup, &groups);
    if (result != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Reading snapshot failed, can't read the Object " << recordPlace(record, offset, path)
                                                                  << ". Error code: " << result);
        return nullptr;
    }
    std::unique_ptr<Obj> obj(groups.make(record.getObjID(), record.getCreateTime(), record.getCreator()));
    obj->setOwner(ownerIndex);
    return obj;
}

// Skip for an object whose 'Valid' attribute is false (it is freed), Stop (with the result) when the
// attribute cannot be read.
RecordStep keepIfValid(ObjManager& mng, std::unique_ptr<Obj>& obj, const ObjDump& record, std::uint64_t offset,
                       const std::string& path, std::int32_t& stopResult) {
    // The batch's lock, held by the load, is this store's.
    mng.getLock().assertHeld();
    bool valid = false;
    ObjHandle* handle = getObjHandle(obj.release(), false);
    const std::int32_t result = mng.getAttrib<DT::Bool>(handle, 0, &valid, 0);
    Obj* taken = handle->getObj();
    if (result != 0 || !valid) {
        freeObjHandleUnsave(&mng, handle);
        if (result == 0) return RecordStep::Skip;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Reading snapshot failed, can't get 'Valid' attribute of Object " << recordPlace(record, offset, path)
                                                                                << ". Error code: " << result);
        stopResult = result;
        return RecordStep::Stop;
    }
    // The object goes on without the handle made for the question.
    taken->setHandle(nullptr);
    handle->clearObj();
    freeObjHandleUnsave(&mng, handle);
    obj.reset(taken);
    return RecordStep::Take;
}

// The object remembers where its record lies and whether its file is read-only.
void keepRecordPosition(Obj& obj, std::uint64_t offset, bool readOnly) {
    *obj.useInternWord() = offset;
    const std::uint8_t flags = obj.getFlags();
    obj.setFlags(readOnly ? (flags | Obj::FLAG_READONLY) : (flags & static_cast<std::uint8_t>(~Obj::FLAG_READONLY)));
}

}  // namespace

std::int32_t BinFileMng::readSnapshotRecords(std::istream& stream, std::uint16_t ownerIndex,
                                             const KessTypes::Binary16& /*owner: its index is given*/,
                                             const std::string& path, std::vector<ObjHandle*>* objects,
                                             bool registerObjs, bool readOnly, bool skipInvalid, bool keepPosition) {
    ObjManager& mng = *m_pObjMng;
    SnapshotBytes bytes;
    takeSnapshotBytes(stream, bytes);
    SnapshotBytesReader reader(reinterpret_cast<const std::uint8_t*>(bytes.data), bytes.size, path);
    if (bytes.memory != nullptr && bytes.memory->isMapped()) reader.readThrough(path);
    // A big file's objects take many chunks: they are made ready on another thread while the records are
    // read. The store takes somewhat more bytes than the file holds.
    ChunkPreparer preparer(POOLS_TAKE_CHUNKS && bytes.size >= kPreparedLoad ? bytes.size : 0);
    ObjLoadBatch batch(mng);
    // Virtual room only: the list touches what it fills.
    if (registerObjs) batch.reserve(static_cast<std::size_t>(bytes.size / kSmallestRecord));
    LoadedGroups groups;
    // The objects of a load are listed together when it ends, also where it stops early.
    auto finish = [&](std::int32_t result) {
        KessTools::CriticalSection::Lock lock(batch.storeLock());
        batch.list(objects);
        return result;
    };
    std::uint64_t scanPos = PAGE_FILE_HEADER_SIZE;
    ObjDump record;
    std::uint64_t offset = 0;
    bool damaged = false;
    LastType last;
    KessTools::CriticalSection::Lock lock(batch.storeLock());
    int lockedRecords = 0;
    std::uint64_t released = 0;
    std::int32_t stopResult = Result::OK;
    try {
        while (reader.findNextValidObject(scanPos, record, offset, damaged)) {
            scanPos = offset + OBJ_DUMP_SIZE;
            releaseScannedPages(bytes, reader, scanPos, released);
            if (record.isEmpty()) continue;
            if (++lockedRecords == kRecordsPerLock) {
                lock.leave();
                lock.enter();
                lockedRecords = 0;
            }
            RecordStep step = lookUpRecordType(mng, last, record, offset, path, stopResult);
            if (step == RecordStep::Take) step = checkRecordVersion(*last.type, record, offset, path);
            if (step == RecordStep::Stop) return finish(stopResult);
            if (step == RecordStep::Skip) continue;
            if (registerObjs) batch.expect(record.getObjTypeID(), record.getObjID());
            std::unique_ptr<Obj> obj = readRecordObject(reader, groups, last.type, record, offset, path, ownerIndex);
            if (!obj) {
                damaged = true;
                continue;
            }
            step = skipInvalid ? keepIfValid(mng, obj, record, offset, path, stopResult) : RecordStep::Take;
            if (step == RecordStep::Stop) return finish(stopResult);
            if (step == RecordStep::Skip) continue;
            if (!registerObjs) {
                if (objects != nullptr) objects->push_back(getObjHandle(obj.release(), false));
                continue;
            }
            if (keepPosition) keepRecordPosition(*obj, offset, readOnly);
            if (!batch.add(obj.get())) {
                const std::int32_t code = Result::DUPLICATE_OBJID;
                obj.reset();
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                        "Reading snapshot failed, can't register new Object " << recordPlace(record, offset, path)
                                                                              << ". Error code: " << code);
                return finish(code);
            }
            obj.release();
        }
    } catch (...) {
        lock.leave();
        finish(0);
        throw;
    }
    lock.leave();
    return finish(damaged ? Result::SNAPSHOT_DAMAGED : Result::OK);
}

std::int32_t BinFileMng::readSnapshot(const KessTypes::Binary16& owner, const std::string& path,
                                      std::vector<ObjHandle*>* objects, bool registerObjs, bool readOnly,
                                      bool skipInvalid, bool keepPosition) {
    if (m_pObjMng == nullptr) return Result::INVALID_ARGUMENT;
    const std::uint16_t ownerIndex = m_pObjMng->m_OriginIdMap.getOriginIndex(owner);
    MappedFileStream file(path);
    if (!file.isOpen()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "Could not open file to read snapshot, strFileName=" << path);
        return Result::FILE_OPEN_FAILED;
    }
    std::istream& stream = file.stream();
    std::int32_t result = Result::OK;
    try {
        result = checkSnapshotHeader(stream, path);
        if (result != Result::OK) return result;
        if (owner != METADATA_ID) {
            stream.clear();
            result = checkMetadataVersion(stream, path, m_Header);
            if (result < 0) return result;
        }
        stream.clear();
        if (streamLength(stream) <= static_cast<std::int64_t>(PAGE_FILE_HEADER_SIZE)) return result;
        // A scan that stopped on a failure reports it; the objects before it stay loaded.
        const std::int32_t scan = readSnapshotRecords(stream, ownerIndex, owner, path, objects, registerObjs, readOnly,
                                                      skipInvalid, keepPosition);
        if (scan != Result::OK) result = scan;
    } catch (...) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Exception occured during reading snapshot, strFileName=" << path << ". Error code:" << result);
        file.close();
        throw;
    }
    return result;
}

std::int32_t BinFileMng::loadPublicSnapshot(const std::string& folder, bool skipInvalid) {
    const std::string path = joinPath(folder, PUBLIC_SNAPSHOT_NAME);
    const std::int32_t result = readSnapshot(KessTypes::Binary16::EMPTY, path, nullptr, true, false, skipInvalid, true);
    if (result < 0) return result;
    m_SystemDir = folder;
    m_PublicSnapshot.m_Path = path;
    if (m_StorageType == EStorageType_SERVICE) m_StorageType = EStorageType_SERVICE_PUBLIC;
    return result == Result::SNAPSHOT_DAMAGED ? result : Result::OK;
}

std::int32_t BinFileMng::loadAllSnapshot(const std::string& folder, bool skipInvalid) {
    const std::string path = joinPath(folder, ALL_SNAPSHOT_NAME);
    const std::int32_t result = readSnapshot(KessTypes::Binary16::EMPTY, path, nullptr, true, false, skipInvalid, true);
    if (result < 0) return result;
    m_AllSnapshot.m_Path = path;
    m_AllSnapshotDir = folder;
    m_StorageType = EStorageType_ALL;
    return Result::OK;
}

std::int32_t BinFileMng::openServiceSnapshot(const KessTypes::Binary16& owner, const std::string& folder,
                                             SnapHeader& header, bool create, bool skipInvalid) {
    const std::string path = joinPath(folder, SERVICE_SNAPSHOT_NAME);
    if (KessTools::File::exists(path)) {
        if (KessTools::File::isDir(path)) return Result::FILE_OPEN_FAILED;
        const std::int32_t result = readSnapshot(owner, path, nullptr, true, false, skipInvalid, true);
        if (result < 0) return result;
    } else {
        if (!create) return Result::FILE_OPEN_FAILED;
        if (!folder.empty() && folder != "." && !KessTools::File::exists(folder) &&
            !KessTools::File::createDir(folder)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "Can not create directory. strDir=" << folder);
            return Result::DIR_CREATE_FAILED;
        }
        if (!KessTools::File::create(path)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                    "Can not create private snapshot file for Service. strFile=" << path);
            return Result::FILE_CREATE_FAILED;
        }
        std::fstream stream(path, UPDATE_MODE);
        header.setCreationTime(KessTools::KMTime::getCurrentTime());
        header.setMetadataVersion(m_Header.getMetadataVersion());
        if (stream.is_open()) header.write(stream);
    }
    if (m_PrivateSnapshot.m_Stream.is_open()) m_PrivateSnapshot.m_Stream.close();
    m_PrivateSnapshot.m_Stream.clear();
    m_PrivateSnapshot.m_Path = path;
    m_ServiceDir = folder;
    m_SystemDir = folder;
    {
        std::ifstream stream(path, std::ios::in | std::ios::binary);
        if (stream.is_open()) header.read(stream);
    }
    m_StorageType = EStorageType_SERVICE;
    return Result::OK;
}

std::int32_t BinFileMng::readReadOnlySnapshots(const std::string& folder) {
    m_ReadOnlyDir = folder;
    m_ReadOnlyFiles.clear();
    KessTools::File::getFiles(m_ReadOnlyFiles, folder, ".osd");
    if (m_ReadOnlyFiles.empty()) {
        KVA_LOG(ELogLevel_WARN, KVA_LOC("BinFileMng"), "no read only files found in " << folder);
        return Result::FILE_OPEN_FAILED;
    }
    std::int32_t result = Result::OK;
    for (const std::string& name : m_ReadOnlyFiles) {
        if (name == METADATA_FILE_NAME) continue;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".osd") != 0) continue;
        result = readSnapshot(METADATA_ID, folder + name, nullptr, true, true, false, true);
        if (result != 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                    "Can not read private snapshot file '" << name << "' in folder " << folder);
        KVA_LOG(ELogLevel_INFO, KVA_LOC("BinFileMng"), "'read-only' snapshot file " << folder << name << " read");
    }
    return result;
}

std::int32_t BinFileMng::readObject(ObjHandle* handle) { return readStoredObject(handle, 0, false); }

std::int32_t BinFileMng::readObjectGroup(ObjHandle* handle, std::uint8_t grpIdx) {
    return readStoredObject(handle, grpIdx, true);
}

std::int32_t BinFileMng::readStoredObject(ObjHandle* handle, std::uint8_t grpIdx, bool oneGroup) {
    if (handle == nullptr || m_pObjMng == nullptr) {
        const std::int32_t code = Result::INVALID_ARGUMENT;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "Reading Object failed, argument hObj=NULL. Error code: " << code);
        return code;
    }
    KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
    const std::uint64_t* position = positionRecord(m_pObjMng, handle);
    if (position == nullptr) {
        const std::int32_t code = Result::NO_STORED_POSITION;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "No fileseek value available to read Object. Write Object first. Error code: " << code);
        return code;
    }
    BinFile& file = getCurrentFile();
    if (!oneGroup) return readObjectAt(*m_pObjMng, handle, file.m_Stream, *position);
    std::uint64_t pageOffset = 0;
    if (seekObjectGroup(handle, file.m_Stream, *position, grpIdx, pageOffset) != 0) {
        const std::int32_t code = Result::GROUP_NOT_STORED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can't read Object, specified group index of Object not available, grpIdx="
                    << static_cast<unsigned>(grpIdx) << ", strFile=" << file.m_Path << ". Error code: " << code);
        return code;
    }
    return readGroupPage(*m_pObjMng, handle, file.m_Stream, grpIdx, pageOffset);
}

bool BinFileMng::isObjValid(ObjHandle* handle) {
    if (m_pObjMng == nullptr || handle == nullptr) return false;
    bool valid = false;
    ObjHandle* h = handle;
    return m_pObjMng->getAttrib<DT::Bool>(h, 0, &valid, 0) == 0 && valid;
}

}  // namespace KessVaro
