#pragma once
// File manager of one object store: binds an ObjManager to the files that persist it - the type
// definitions "metadata.osd" with their index, the snapshot files of its storage kind and the
// read-only snapshots beside the type definitions - loads the store from them and writes every
// change back group by group at the position the object remembers.
//
// The manager loads and writes objects itself; its other paths are collaborators that share its
// state: the type definitions (TypeDefFiles), the safety copy with recovery and backups
// (SnapshotSafety), the system and service folders (SystemFolders); each file with its stream
// keeps its own write state and defragments itself (BinFile).
//
// A loaded or written object carries in its intern tag an 8-byte block (std::malloc) with the
// offset of its record in the current file; the object frees it when it is deleted.
//
// No thread and no lock of its own: callers serialise the operations of one manager. The on-demand
// type load takes the store lock itself; the readers and writers take it (it is re-entrant) around
// the store work of each object.

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "files/BinFile.h"
#include "files/SnapshotRecords.h"
#include "files/SnapshotSafety.h"
#include "files/TypeDefFiles.h"

namespace KessVaro {

class ChangesMap;
class ObjHandle;
class ObjManager;
class SystemLocalhost;

enum EStorageType : std::uint32_t {
    EStorageType_NONE = 0,
    EStorageType_MAINUNIT = 1,
    EStorageType_SERVICE = 2,
    EStorageType_SERVICE_PUBLIC = 3,
    EStorageType_ALL = 4,
};

enum EBinFileMngState : std::uint32_t {
    EBinFileMngState_NONE = 0,
    EBinFileMngState_INITIALISED = 1,
    EBinFileMngState_SYSTEM_SELECTED = 2,
};

class BinFileMng {
public:
    BinFileMng();
    ~BinFileMng();
    // Not copied nor moved: its collaborators keep a reference to it.
    BinFileMng(const BinFileMng&) = delete;
    BinFileMng& operator=(const BinFileMng&) = delete;

    // ---- life cycle
    std::int32_t init(ObjManager* objMng, std::uint32_t storageType);
    std::int32_t deinit();
    std::int32_t close();

    // ---- accessors
    std::uint32_t getStorageType() const { return m_StorageType; }
    void setStorageType(std::uint32_t storageType) { m_StorageType = storageType; }
    std::uint32_t getState() const { return m_State; }
    ObjManager* getObjManager() const { return m_pObjMng; }
    std::string getSystemDir() const { return m_SystemDir; }
    std::string getServiceDir() const { return m_ServiceDir; }
    std::string getAllSnapshotDir() const { return m_AllSnapshotDir; }
    std::string getReadOnlyDir() const { return m_ReadOnlyDir; }
    std::vector<std::string> getReadOnlyFiles() const { return m_ReadOnlyFiles; }
    std::string getPublicSnapshotPath() const { return m_PublicSnapshot.m_Path; }
    const std::uint64_t& getMetadataVersion() const { return m_Header.getMetadataVersion(); }
    // The current file's path for storage kinds 1 to 4; empty for any other kind.
    std::string getSnapshotPath() const;
    // The file the writers work on: private snapshot for kind 2, all snapshot for kind 4, else public.
    BinFile& getCurrentFile();
    // The safety copy with the recovery of a change that did not finish, the aside copies of a
    // restore, and backups.
    SnapshotSafety& safety() { return m_Safety; }
    // "metadata.osd" and the index of on-demand loading.
    const TypeDefFiles& typeDefs() const { return m_TypeDefs; }

    // ---- files
    std::uint64_t getSnapshotCreationTime() const;
    std::int32_t openSnapshotStream(std::ios::openmode mode);
    std::int32_t createSnapshotFile(const std::string& path, std::uint16_t options);
    std::int32_t createPublicSnapshot(const std::string& folder);
    std::int32_t createOwnerStatements();
    std::ostream& print(std::ostream& os) const;

    // ---- type definitions
    // 0, or METADATA_MISSING when the file does not exist; every other failure is thrown as
    // KessTypes::Exception.
    std::int32_t readMetadata(const std::string& path, bool onDemand) { return m_TypeDefs.read(path, onDemand); }
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) {
        return m_TypeDefs.loadTypeDefinition(typeID, handle);
    }
    std::int32_t readMetadataObjects(std::vector<ObjHandle*>& objects);

    // ---- loading snapshots
    std::int32_t readSnapshot(const KessTypes::Binary16& owner, const std::string& path,
                              std::vector<ObjHandle*>* objects, bool registerObjs, bool readOnly, bool skipInvalid,
                              bool keepPosition);
    std::int32_t loadPublicSnapshot(const std::string& folder, bool skipInvalid);
    std::int32_t loadAllSnapshot(const std::string& folder, bool skipInvalid);
    std::int32_t openServiceSnapshot(const KessTypes::Binary16& owner, const std::string& folder,
                                     SnapHeader& header, bool create, bool skipInvalid);
    std::int32_t readReadOnlySnapshots(const std::string& folder);
    std::int32_t readObject(ObjHandle* handle);
    std::int32_t readObjectGroup(ObjHandle* handle, std::uint8_t grpIdx);
    std::int32_t readStoredObject(ObjHandle* handle, std::uint8_t grpIdx, bool oneGroup);
    bool isObjValid(ObjHandle* handle);

    // ---- writing objects (current file)
    std::int32_t writeObject(ObjHandle* handle);
    std::int32_t writeObjectGroup(ObjHandle* handle, std::uint8_t grpIdx);
    std::int32_t writeObjectGroups(ObjHandle* handle, const ChangesMap* changes);
    std::int32_t deleteObject(ObjHandle* handle);
    std::int32_t deleteObjects(const std::vector<ObjHandle*>& handles);
    std::int32_t writeObjects(const std::vector<ObjHandle*>& handles);
    std::int32_t writeSnapshotFile(const std::string& path, const std::vector<ObjHandle*>& handles,
                                   SnapHeader& header);
    std::int32_t seekObject(ObjHandle* handle);

    // ---- safety copy, recovery and backup of the current snapshot (SnapshotSafety)
    std::int32_t removeSnapshotCopy() { return m_Safety.removeCopy(); }
    std::int32_t copySnapshot() { return m_Safety.copy(); }
    // Puts the safety copy in place of the snapshot by one rename (a change failing while running).
    std::int32_t recoverSnapshot() { return m_Safety.recover(); }
    // Selects the system folder the way selectSystemDir does for the MainUnit kind.
    std::int32_t recoverSystemSnapshot(const std::string& baseDir, const KessTypes::Binary16& systemID) {
        return m_Safety.recoverSystem(baseDir, systemID);
    }
    // The snapshot, and the origin table its objects' origin indices refer to (an empty table where
    // the store has none), into the folder; each copy whole on the disk before the call returns.
    std::int32_t backupSnapshot(const std::string& backupDir) { return m_Safety.backup(backupDir); }

    // ---- defragmentation (threshold: percent of the file held by abandoned pages)
    std::int32_t autoDefragment(std::uint8_t thresholdPercent) {
        return getCurrentFile().defragmentIfNeeded(thresholdPercent, m_pObjMng);
    }

    // ---- system and service folders (SystemFolders)
    std::int32_t selectSystemDir(const KessTypes::Binary16& systemID, bool create, const KessTypes::Binary16& serviceID,
                                 const std::wstring& hmiName, std::uint32_t serviceCategory);
    std::int32_t setServiceDir(const std::wstring& first, const std::wstring& second);
    static std::int32_t checkSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID);
    std::int32_t createSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID, std::uint16_t options);
    static std::int32_t removeSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID);
    // Whether the folder holds a readable system snapshot; fills what it could read (the system ID
    // always from the folder's name).
    bool getSystemLocalhost(const std::string& folder, SystemLocalhost& system);

private:
    // The collaborators work on the manager's files and folders.
    friend class SnapshotSafety;
    friend class SystemFolders;
    friend class TypeDefFiles;

    std::int32_t readSnapshotRecords(std::istream& stream, std::uint16_t ownerIndex, const KessTypes::Binary16& owner,
                                     const std::string& path, std::vector<ObjHandle*>* objects, bool registerObjs,
                                     bool readOnly, bool skipInvalid, bool keepPosition);

    BinFile m_PublicSnapshot;
    BinFile m_AllSnapshot;
    TypeDefFiles m_TypeDefs{*this};
    SnapHeader m_Header;
    BinFile m_PrivateSnapshot;
    std::vector<std::string> m_ReadOnlyFiles;
    std::string m_ReadOnlyDir;
    ObjManager* m_pObjMng = nullptr;
    std::uint32_t m_StorageType = EStorageType_NONE;
    std::string m_SystemDir;
    SnapshotSafety m_Safety{*this};
    std::string m_ServiceDir;
    std::string m_AllSnapshotDir;
    std::uint32_t m_State = EBinFileMngState_NONE;
    ObjHandle* m_OwnerStatements[2] = {nullptr, nullptr};
};

// Offset of the object's record in the current file of its store's manager as its position record
// holds it; false when the object has none.
bool getObjectPosition(ObjManager* store, ObjHandle* handle, std::uint64_t& offset);

inline std::ostream& operator<<(std::ostream& os, const BinFileMng& mng) { return mng.print(os); }

}  // namespace KessVaro
