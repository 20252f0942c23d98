#pragma once
// File manager of one object store: binds an ObjManager to the files that persist it - the type
// definitions "metadata.osd" with their index, the snapshot files of its storage kind and the
// read-only snapshots beside the type definitions - loads the store from them and writes every
// change back group by group at the position the object remembers.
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
#include "files/PositionedFile.h"
#include "files/SnapshotRecords.h"
#include "files/SnapshotWriter.h"
#include "files/TypeDefIndex.h"

namespace KessVaro {

class ChangesMap;
class ObjHandle;
class ObjManager;
class SystemLocalhost;

// One file of the manager: its path and a binary stream for reading and writing.
struct BinFile {
    std::string m_Path;
    PositionedFileStream m_Stream;

    // Writes refused one after another since the last that went through (a full disk): the first
    // says why, the next success says how many there were.
    std::uint64_t m_nFailedWrites = 0;

    // The group pages rewritten in place, remembered while the stream stays open as it was.
    GroupPageMemo& pages() {
        if (m_nPagesOpenCount != m_Stream.getOpenCount()) {
            m_Pages.clear();
            m_nPagesOpenCount = m_Stream.getOpenCount();
        }
        return m_Pages;
    }

private:
    GroupPageMemo m_Pages;
    std::uint64_t m_nPagesOpenCount = 0;
};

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
    // The safety copy of the public snapshot: after a crash it takes the snapshot's place.
    std::string getSnapshotCopyPath() const { return snapshotCopyPath(); }
    const std::uint64_t& getMetadataVersion() const { return m_Header.getMetadataVersion(); }
    const SnapHeader& getHeader() const { return m_Header; }
    // The current file's path for storage kinds 1 to 4; empty for any other kind.
    std::string getSnapshotPath() const;
    // Whether type definitions were read, and the index of on-demand loading (null without).
    bool hasMetadataFile() const { return m_pMetadataFile != nullptr; }
    const ObjTypeDefIdxFile* getTypeDefIndex() const { return m_pTypeDefIdx.get(); }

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
    std::int32_t readMetadata(const std::string& path, bool onDemand);
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle);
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

    // ---- safety copy, recovery and backup (the current snapshot of the system directory)
    //
    // The safety copy ("public.os~", "service-conf.os~": the snapshot's name ending in "~") marks
    // a change of several files in progress (a transaction, a restore): while it stands the change
    // has not committed, and what it replaces is kept beside (the copy itself, the history's
    // transaction copies, a restore's aside copies). Removing it commits the change.
    static std::string safetyCopyOf(const std::string& snapshotPath);
    std::int32_t removeSnapshotCopy();
    std::int32_t copySnapshot();
    // Puts the safety copy in place of the snapshot by one rename (a change failing while running).
    std::int32_t recoverSnapshot();
    // Selects the system folder the way selectExistingSystemDir does for the MainUnit kind.
    std::int32_t recoverSystemSnapshot(const std::string& baseDir, const KessTypes::Binary16& systemID);
    // Whether the last selection of a system folder (recoverSystemSnapshot, selectExistingSystemDir)
    // found a safety copy there: a change it guarded had not committed. The selection put the copy
    // in place of the snapshot and the aside copies back; the copy itself stays, so that a start
    // killed before the history is back too finds it again, until finishRecovery.
    bool foundSnapshotCopy() const { return m_bFoundSnapshotCopy; }
    // Removes the safety copy a selection found, once the rest of the data (the history) is back.
    std::int32_t finishRecovery();
    // Before a restore replaces them: copies of the origin table (an empty table where there is
    // none) and of the sync file beside them, "<name>.restore~", whole on the disk. The selection
    // puts them back while the safety copy stands and removes them otherwise.
    std::int32_t keepAsideCopies();
    // The snapshot, and the origin table its objects' origin indices refer to (an empty table where
    // the store has none), into the folder; each copy whole on the disk before the call returns.
    std::int32_t backupSnapshot(const std::string& backupDir);

    // ---- defragmentation (threshold: percent of the file held by abandoned pages)
    std::int32_t autoDefragment(std::uint8_t thresholdPercent);
    std::int32_t defragmentIfNeeded(BinFile& file, std::uint8_t thresholdPercent);
    std::int32_t defragmentFile(BinFile& file);
    // The file the writers work on: private snapshot for kind 2, all snapshot for kind 4, else public.
    BinFile& getCurrentFile() { return currentFile(); }

    // ---- system and service folders
    std::int32_t selectSystemDir(const KessTypes::Binary16& systemID, bool create, const KessTypes::Binary16& serviceID,
                                 const std::wstring& hmiName, std::uint32_t serviceCategory);
    std::int32_t selectNewSystemDir(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                                    const std::wstring& hmiName, std::uint32_t serviceCategory);
    std::int32_t selectExistingSystemDir(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                                         const std::wstring& hmiName, std::uint32_t serviceCategory);
    std::int32_t setServiceDir(const std::wstring& first, const std::wstring& second);
    static std::int32_t checkSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID);
    std::int32_t createSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID, std::uint16_t options);
    static std::int32_t removeSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID);
    // Whether the folder holds a readable system snapshot; fills what it could read (the system ID
    // always from the folder's name).
    bool getSystemLocalhost(const std::string& folder, SystemLocalhost& system);

    // Offset of the object's record in the current file as its position record holds it; false
    // when the object has none.
    bool getObjectPosition(ObjHandle* handle, std::uint64_t& offset) const;

private:
    BinFile& currentFile();
    const BinFile& currentFile() const;
    // Opens the stream of the file for update when it is not open.
    static void ensureOpen(BinFile& file);
    // A write that failed leaves the file cut back to its last whole page: the stream's failure
    // says nothing about the next write, which starts afresh.
    static void readyForWrite(BinFile& file);
    // Notes how a write of the file went (a failure of the disk, or success after failures) and
    // returns its result.
    static std::int32_t noteWrite(BinFile& file, std::int32_t result);
    std::uint64_t* positionRecord(ObjHandle* handle) const;
    // Releases one reference of the handle under the store lock.
    std::int32_t release(ObjHandle*& handle);
    std::int32_t readSnapshotRecords(std::istream& stream, std::uint16_t ownerIndex, const KessTypes::Binary16& owner,
                                     const std::string& path, std::vector<ObjHandle*>* objects, bool registerObjs,
                                     bool readOnly, bool skipInvalid, bool keepPosition);
    std::string snapshotCopyPath() const;
    // A selection's part of a change that did not finish: see foundSnapshotCopy.
    void recoverInterruptedChange(const std::string& snapshotPath);
    // Service system folder below the service data folder; empty when the HMI name is refused.
    static std::string serviceSystemDir(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                                        const std::wstring& hmiName, std::uint32_t serviceCategory);
    std::int32_t scanMetadata(std::istream& stream, const std::string& path, bool onDemand, bool& rebuild);

    BinFile m_PublicSnapshot;
    BinFile m_AllSnapshot;
    std::unique_ptr<ObjTypeDefIdxFile> m_pTypeDefIdx;
    std::unique_ptr<BinFile> m_pMetadataFile;
    SnapHeader m_Header;
    BinFile m_PrivateSnapshot;
    std::vector<std::string> m_ReadOnlyFiles;
    std::string m_ReadOnlyDir;
    ObjManager* m_pObjMng = nullptr;
    std::uint32_t m_StorageType = EStorageType_NONE;
    std::string m_SystemDir;
    bool m_bFoundSnapshotCopy = false;
    std::string m_ServiceDir;
    std::string m_AllSnapshotDir;
    std::uint32_t m_State = EBinFileMngState_NONE;
    ObjHandle* m_OwnerStatements[2] = {nullptr, nullptr};
};

inline std::ostream& operator<<(std::ostream& os, const BinFileMng& mng) { return mng.print(os); }

}  // namespace KessVaro
