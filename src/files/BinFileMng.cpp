/*
 * Life cycle of the file manager, the choice of its current file by storage kind, creation of
 * snapshot files with a fresh header, the owner statements, a printout of its files, and loading
 * of the type-definition objects. init binds the store, close drops the file of the current kind,
 * and deinit closes and then unbinds. Position records are looked up through the store's intern
 * tag of each object.
 */
#include "files/BinFileMng.h"

#include <cstdlib>
#include <ostream>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/BinFileMngInternal.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Statement.h"

namespace KessVaro {

using namespace BinFileMngDetail;
using KessTools::ELogLevel_ERROR;

BinFileMng::BinFileMng() = default;

// deinit closes the files first; the owner statements are released only after that.
BinFileMng::~BinFileMng() {
    deinit();
    // The statements belong to no store; releasing the last reference deletes them.
    for (ObjHandle*& statement : m_OwnerStatements)
        if (statement != nullptr) freeObjHandle(statement);
}

std::int32_t BinFileMng::init(ObjManager* objMng, std::uint32_t storageType) {
    // init only works from state NONE. A second call returns ALREADY_INITIALISED and keeps the
    // bound store, so deinit must run first.
    if (m_State != EBinFileMngState_NONE) return Result::ALREADY_INITIALISED;
    if (objMng == nullptr) {
        const std::int32_t code = Result::INVALID_ARGUMENT;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Initialisation failed, pObjMng is a NULL pointer. Error code: " << code);
        return code;
    }
    m_pObjMng = objMng;
    m_StorageType = storageType;
    m_State = EBinFileMngState_INITIALISED;
    return Result::OK;
}

std::int32_t BinFileMng::deinit() {
    // close has to run before the storage kind is reset; on kind NONE it would switch to default
    // and leave the stream open.
    close();
    m_pObjMng = nullptr;
    m_StorageType = EStorageType_NONE;
    m_TypeDefs.reset();
    m_State = EBinFileMngState_NONE;
    return Result::OK;
}

std::int32_t BinFileMng::close() {
    // Only the file of the current kind is closed. MAINUNIT and SERVICE_PUBLIC share the public
    // snapshot and the system folder.
    switch (m_StorageType) {
        case EStorageType_MAINUNIT:
        case EStorageType_SERVICE_PUBLIC:
            if (m_PublicSnapshot.m_Stream.is_open()) m_PublicSnapshot.m_Stream.close();
            m_PublicSnapshot.m_Stream.clear();
            m_PublicSnapshot.m_Path.clear();
            m_SystemDir.clear();
            break;
        case EStorageType_SERVICE:
            if (m_PrivateSnapshot.m_Stream.is_open()) m_PrivateSnapshot.m_Stream.close();
            m_PrivateSnapshot.m_Stream.clear();
            m_PrivateSnapshot.m_Path.clear();
            break;
        case EStorageType_ALL:
            if (m_AllSnapshot.m_Stream.is_open()) m_AllSnapshot.m_Stream.close();
            m_AllSnapshot.m_Stream.clear();
            m_AllSnapshot.m_Path.clear();
            m_AllSnapshotDir.clear();
            break;
        default:
            break;
    }
    // Also runs from state NONE and drops SYSTEM_SELECTED.
    m_State = EBinFileMngState_INITIALISED;
    return Result::OK;
}

// Kinds 1 and 3, and any other value including NONE, give the public snapshot.
BinFile& BinFileMng::getCurrentFile() {
    if (m_StorageType == EStorageType_SERVICE) return m_PrivateSnapshot;
    if (m_StorageType == EStorageType_ALL) return m_AllSnapshot;
    return m_PublicSnapshot;
}

std::string BinFileMng::getSnapshotPath() const {
    // This range check makes NONE give an empty path, although getCurrentFile would hand back the
    // public file. The const_cast only reads the path.
    if (m_StorageType < EStorageType_MAINUNIT || m_StorageType > EStorageType_ALL) return std::string();
    return const_cast<BinFileMng*>(this)->getCurrentFile().m_Path;
}

std::uint64_t BinFileMng::getSnapshotCreationTime() const {
    SnapHeader header;
    header.readFromFile(getSnapshotPath());
    return header.getCreationTime();
}

// Reopens even an open stream so the requested mode applies, and binary is always added. It fails
// while no public path is set, such as after close.
std::int32_t BinFileMng::openSnapshotStream(std::ios::openmode mode) {
    if (m_PublicSnapshot.m_Path.empty()) return Result::SNAPSHOT_OPEN_FAILED;
    if (m_PublicSnapshot.m_Stream.is_open()) m_PublicSnapshot.m_Stream.close();
    m_PublicSnapshot.m_Stream.clear();
    m_PublicSnapshot.m_Stream.open(m_PublicSnapshot.m_Path, mode | std::ios::binary);
    return m_PublicSnapshot.m_Stream.is_open() ? Result::OK : Result::SNAPSHOT_OPEN_FAILED;
}

// Unlike createPublicSnapshot, this one stores the options and never replaces an existing file's
// stream. The metadata version comes from m_Header.
std::int32_t BinFileMng::createSnapshotFile(const std::string& path, std::uint16_t options) {
    if (!KessTools::File::create(path)) return Result::FILE_CREATE_FAILED;
    SnapHeader header;
    header.setCreationTime(KessTools::KMTime::getCurrentTime());
    header.setMetadataVersion(m_Header.getMetadataVersion());
    header.setOptions(options);
    std::fstream stream(path, UPDATE_MODE);
    if (stream.is_open()) header.write(stream);
    return Result::OK;
}

std::int32_t BinFileMng::createPublicSnapshot(const std::string& folder) {
    m_PublicSnapshot.m_Path = joinPath(folder, PUBLIC_SNAPSHOT_NAME);
    // An existing file is kept as it is, with no new header. The path stays set even when creation
    // fails.
    if (KessTools::File::exists(m_PublicSnapshot.m_Path)) return Result::OK;
    if (!KessTools::File::create(m_PublicSnapshot.m_Path)) return Result::FILE_CREATE_FAILED;
    SnapHeader header;
    header.setCreationTime(KessTools::KMTime::getCurrentTime());
    header.setMetadataVersion(m_Header.getMetadataVersion());
    if (m_PublicSnapshot.m_Stream.is_open()) m_PublicSnapshot.m_Stream.close();
    m_PublicSnapshot.m_Stream.clear();
    m_PublicSnapshot.m_Stream.open(m_PublicSnapshot.m_Path, UPDATE_MODE);
    if (m_PublicSnapshot.m_Stream.is_open()) header.write(m_PublicSnapshot.m_Stream);
    // The stream is closed again, so the public snapshot is not left open by this call.
    m_PublicSnapshot.m_Stream.close();
    return Result::OK;
}

// Slot 0 gets the objects owned by SERVICEAPI_ID and slot 1 those of the empty owner. Calling
// again replaces earlier statements. The store lock spans both builds, and the first non-zero
// result stops the loop.
std::int32_t BinFileMng::createOwnerStatements() {
    if (m_pObjMng == nullptr) return Result::INVALID_ARGUMENT;
    const KessTypes::Binary16 owners[2] = {SERVICEAPI_ID, KessTypes::Binary16::EMPTY};
    KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
    for (int i = 0; i < 2; ++i) {
        if (m_OwnerStatements[i] != nullptr) freeObjHandle(m_OwnerStatements[i]);
        const std::int32_t result =
            Statement::ownerObjects(*m_pObjMng, owners[i], m_OwnerStatements[i], 0, KessTypes::Binary16::EMPTY);
        if (result != 0) return result;
    }
    return Result::OK;
}

std::ostream& BinFileMng::print(std::ostream& os) const {
    os << "Metadata files (" << (m_TypeDefs.hasMetadataFile() ? "yes" : "no") << ")" << '\n';
    if (m_TypeDefs.hasMetadataFile()) os << '\t' << m_TypeDefs.getMetadataPath() << '\n';
    // The metadata file is listed above, so it is skipped here. Each name is printed right after
    // m_ReadOnlyDir with no separator added.
    for (const std::string& name : m_ReadOnlyFiles)
        if (name != METADATA_FILE_NAME) os << '\t' << m_ReadOnlyDir << name << '\n';
    os << "\nSystem directory:" << '\n' << '\t' << m_SystemDir << '\n';
    os << "Snapshot files:" << '\n' << '\t' << m_PublicSnapshot.m_Path << '\n';
    return os;
}

std::int32_t BinFileMng::readMetadataObjects(std::vector<ObjHandle*>& objects) {
    // Handles the caller passes in are released first, under the store lock when a store is bound.
    if (!objects.empty()) {
        if (m_pObjMng != nullptr) {
            KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
            freeObjHandles(m_pObjMng, objects);
        } else {
            for (ObjHandle*& handle : objects)
                if (handle != nullptr) freeObjHandle(handle);
        }
        objects.clear();
    }
    // Without a metadata file the result is OK with an empty vector.
    if (!m_TypeDefs.hasMetadataFile()) return Result::OK;
    std::vector<ObjHandle*> collected;
    const std::int32_t result =
        readSnapshot(METADATA_ID, m_TypeDefs.getMetadataPath(), &collected, false, true, false, true);
    // SNAPSHOT_DAMAGED and FILE_OPEN_FAILED still hand over whatever was collected and return that
    // code. Any other failure releases the collected objects and leaves the vector empty.
    if (result != Result::OK && result != Result::SNAPSHOT_DAMAGED && result != Result::FILE_OPEN_FAILED) {
        for (ObjHandle*& handle : collected) {
            // One reference each, released under the store lock.
            if (m_pObjMng == nullptr) freeObjHandle(handle);
            else freeObjHandle(m_pObjMng, handle);
        }
        return result;
    }
    objects.insert(objects.end(), collected.begin(), collected.end());
    return result;
}

std::uint64_t* BinFileMngDetail::positionRecord(ObjManager* store, ObjHandle* handle) {
    if (store == nullptr || handle == nullptr) return nullptr;
    void* tag = nullptr;
    ObjHandle* h = handle;
    // The intern tag is read as the 8-byte offset block; a non-zero code from the store means no
    // record.
    if (store->getInternTag(h, tag) != 0) return nullptr;
    return static_cast<std::uint64_t*>(tag);
}

bool getObjectPosition(ObjManager* store, ObjHandle* handle, std::uint64_t& offset) {
    // Zeroed first, so a false return leaves the offset at 0.
    offset = 0;
    const std::uint64_t* record = positionRecord(store, handle);
    if (record == nullptr) return false;
    offset = *record;
    return true;
}

}  // namespace KessVaro
