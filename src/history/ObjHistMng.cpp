#include "KessVaro/WellKnownIDs.h"
#include "history/ObjHistMng.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "files/SnapshotRecords.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_WARN;
using KessTools::File;

namespace {
constexpr std::int32_t kOptionOffline = 1;

std::uint64_t systemTime() { return KessTools::KMTime::getCurrentTime(); }

// The two names of the folder the periods go into while the copies replace them: "hist~replacing"
// while they are being moved there, "hist~replaced" once all of them are - from then on every
// period folder in the root is a copy put back.
constexpr const char* kPeriodsGoingAside = "hist~replacing";
constexpr const char* kPeriodsAside = "hist~replaced";

std::string withoutSlash(const std::string& folder) {
    return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

// The names of the sub-folders of `folder` that are period folders.
std::vector<std::string> periodNames(const std::string& folder) {
    std::vector<std::string> names, periods;
    File::getDirs(names, withoutSlash(folder));
    std::uint64_t start = 0;
    for (const std::string& name : names)
        if (isPeriodDirName(name, start)) periods.push_back(name);
    return periods;
}

}  // namespace

ObjHistMng::ObjHistMng(std::uint64_t metadataVersion, bool isMainUnit)
    : m_nMetadataVersion(metadataVersion), m_bIsMainUnit(isMainUnit), m_Clock(systemTime) {}

ObjHistMng::~ObjHistMng() {
    if (m_Stream.is_open()) m_Stream.close();
    resetFilters();
}

std::int32_t ObjHistMng::init(ObjManager* store, SelectConf* selectConf, const std::string& dataPath,
                              const HistoryConf& conf, std::int32_t options) {
    if (store == nullptr) return Result::INVALID_ARGUMENT;
    m_Conf = conf;
    m_pObjMng = store;
    m_pSelectConf = selectConf;
    m_DataPath = File::getFullPathName(File::buildOSPath(dataPath));
    m_Root = withSlash(File::getFullPathName(File::buildOSPath(KessTypes::Convert::toAString(conf.HistPath))));
    if (!m_Conf.HistEnabled) return 0;
    // A period of length 0 has no start, and keeping no folder would prune without end.
    const char* badSetting = m_Conf.HistSwapTime == 0 ? "SwapTime" : m_Conf.HistDirCount == 0 ? "DirCount" : nullptr;
    if (badSetting != nullptr) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                "init failed, history setting " << badSetting << " must not be 0. Error code: " << Result::INVALID_SETTING);
        return Result::INVALID_SETTING;
    }
    if (!File::isDir(m_Root)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                "init failed, root '" << m_Root << "' for history files not available. Error code: " << Result::FOLDER_MISSING);
        return Result::FOLDER_MISSING;
    }
    KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
    prepareFilters();
    const bool offline = (options & kOptionOffline) != 0;
    if (!offline) {
        std::vector<std::string> names;
        File::getDirs(names, m_Root);
        bool anyCopy = false, putBackBegun = false;
        for (const std::string& name : names) {
            anyCopy = anyCopy || isTransCopyName(name);
            putBackBegun = putBackBegun || name == kPeriodsGoingAside || name == kPeriodsAside;
        }
        // Copies an interrupted transaction left behind replace the periods, unless it had
        // committed (its snapshot copy was gone): then they are only what it had not yet removed.
        // A put-back that was cut short is finished in any case.
        if (putBackBegun || (anyCopy && (options & INIT_TRANS_COPIES_COMMITTED) == 0)) {
            mvHistTransFiles2Hist();
        } else {
            if (anyCopy) rmHistTransFiles();
            establishCurrent(false);
        }
    } else {
        establishCurrent(true);
    }
    return 0;
}

// ---------------------------------------------------------------- filters and selection

void ObjHistMng::prepareFilters() {
    if (!m_bFiltersDirty) return;
    const KessTypes::KVAArray& ids = m_Conf.FilterIDs;
    if (ids.getDataType() == KessTypes::EDataType_ID) {
        for (std::uint16_t i = 0; i < ids.getCount() && m_Conf.HistEnabled; ++i) {
            KessTypes::Binary16 id;
            ids.getID(i, id);
            ObjHandle* handle = nullptr;
            if (m_pObjMng->getObj(handle, TypeID::FILTER_BASE, id) != 0 || handle == nullptr) {
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                        "prepare failed, the object [" << id.toString() << "] is not a instance of 'FilterBase'.");
                continue;
            }
            const std::uint64_t changed = handle->getObj()->getLastChange().first;
            if (changed > m_nNewestFilterChange) m_nNewestFilterChange = changed;
            Select* select = getSelect(handle);
            select->setConf(m_pObjMng, m_pSelectConf);
            m_Filters.emplace_back(handle, select);
        }
    }
    m_bFiltersDirty = false;
}

void ObjHistMng::resetFilters() {
    // The compiled filters live on in their handles: they must not keep this manager's pointer.
    static ObjManager* unbound = nullptr;
    for (auto& [handle, select] : m_Filters) {
        select->setConf(unbound, nullptr);
        freeObjHandle(m_pObjMng, handle);
    }
    m_Filters.clear();
    m_bFiltersDirty = true;
}

bool ObjHistMng::isSelected(ObjHandle* handle, Obj* obj, bool evaluateAgain, bool& wasRejected) {
    const std::uint8_t flags = obj->getHistFlags();
    wasRejected = (flags & Obj::HIST_EVALUATED) != 0 && (flags & Obj::HIST_SELECTED) == 0;
    if (!evaluateAgain && (flags & Obj::HIST_EVALUATED) != 0) return (flags & Obj::HIST_SELECTED) != 0;
    prepareFilters();
    bool selected = false;
    for (auto& entry : m_Filters) {
        if (entry.second->isObjSelected(handle)) {
            selected = true;
            break;
        }
    }
    obj->setHistFlags(static_cast<std::uint8_t>(Obj::HIST_EVALUATED | (selected ? Obj::HIST_SELECTED : 0)));
    return selected;
}

bool ObjHistMng::wants(ObjHandle* handle, bool evaluateAgain, bool& wasRejected) {
    wasRejected = false;
    if (!m_Conf.HistEnabled || handle == nullptr || handle->getObj() == nullptr) return false;
    std::uint16_t owner = 0;
    if (m_pObjMng->getObjOwner(handle, owner) != 0) return false;
    // A MainUnit records its own objects, a service the objects of others it holds.
    if ((owner == 0) != m_bIsMainUnit) return false;
    if (!isSelected(handle, handle->getObj(), evaluateAgain, wasRejected)) return false;
    const int kind = checkSwap();
    if (kind != ESwap_NONE) swapHistFile(kind);
    return m_Stream.is_open();
}

std::int32_t ObjHistMng::finishPage(std::int32_t result, std::uint32_t pageSize) {
    // A page known to be whole moves the end on by its size; anything else asks the stream where it is.
    if (result == 0 && pageSize != 0 && m_Stream.good()) {
        m_CurrentFile.m_nSize += pageSize;
    } else {
        const std::streamoff at = m_Stream.tellp();
        m_CurrentFile.m_nSize = at >= 0 ? static_cast<std::uint64_t>(at) : 0;
    }
    m_Stream.flush();
    return result;
}

// ---------------------------------------------------------------- notices

std::int32_t ObjHistMng::notifyObj(ObjHandle*& handle) {
    bool wasRejected = false;
    if (!wants(handle, false, wasRejected)) return 0;
    return finishPage(writeHistoryObject(handle, m_Stream));
}

std::int32_t ObjHistMng::notifyObjGroups(ObjHandle*& handle, const std::vector<std::uint8_t>& groups) {
    bool wasRejected = false;
    if (!wants(handle, false, wasRejected)) return 0;
    return finishPage(writeHistoryObjectPage(handle, m_Stream, groups));
}

std::int32_t ObjHistMng::notifyGroup(ObjHandle*& handle, std::uint8_t groupIndex, Group& group,
                                     std::uint64_t changeTime, std::uint16_t changer) {
    // Groups 1 and 2 (location and context) can change what the filters select.
    const bool evaluateAgain = groupIndex == 1 || groupIndex == 2;
    bool wasRejected = false;
    if (!wants(handle, evaluateAgain, wasRejected)) return 0;
    // An object that just entered the selection is written whole: readers have no earlier state of it.
    if (evaluateAgain && wasRejected) return finishPage(writeHistoryObject(handle, m_Stream));
    if (group.getGroupType() != nullptr && group.getGroupType()->isConst()) return 0;
    Obj* obj = handle->getObj();
    HistPageHeader header(group.getSize() + 42, obj->getType()->getTypeID(), obj->getObjID(), groupIndex,
                          changeTime, changer, group.getDim());
    std::int32_t result = header.write(m_Stream);
    if (result != 0) return finishPage(result);
    if (group.getSize() > 0)
        m_Stream.write(reinterpret_cast<const char*>(group.getBuffer()), static_cast<std::streamsize>(group.getSize()));
    result = header.writeFooter(m_Stream);
    return finishPage(result, group.getSize() + 42);
}

// ---------------------------------------------------------------- swaps

void ObjHistMng::openCurrentAtEnd() {
    if (m_Stream.is_open() || m_CurrentFile.m_Path.empty()) return;
    m_Stream.clear();
    m_Stream.open(m_CurrentFile.m_Path, std::ios::in | std::ios::out | std::ios::binary);
    m_Stream.seekp(0, std::ios::end);
}

int ObjHistMng::checkSwap() {
    if (now() - m_nPeriodStart > m_Conf.HistSwapTime) return ESwap_TIME;
    if (m_CurrentFile.m_Path.empty()) return ESwap_SIZE;
    openCurrentAtEnd();
    // The size the writes keep, not the stream's position: asking the stream costs a system call.
    const std::uint64_t position = m_Stream.is_open() ? m_CurrentFile.m_nSize : 0;
    return position > m_Conf.HistSwapSize ? ESwap_SIZE : ESwap_NONE;
}

void ObjHistMng::closeCurrentFile(std::uint64_t lastEntry) {
    if (m_CurrentFile.m_Path.empty()) return;
    openCurrentAtEnd();
    if (m_Stream.is_open()) {
        m_CurrentFile.m_Header.setTimeStampLastEntry(lastEntry);
        m_CurrentFile.m_Header.write(m_Stream);
        m_Stream.close();
        if (m_bTransCopies) m_UnsyncedFiles.push_back(m_CurrentFile.m_Path);
    }
    m_Stream.clear();
    m_CurrentFile = HistFileEntry();
}

void ObjHistMng::swapHistFile(int kind) {
    if (kind != ESwap_TIME && kind != ESwap_SIZE) return;
    const std::uint64_t time = now();
    closeCurrentFile(time);
    if (kind == ESwap_TIME) {
        if (m_nBusy.load() == 0) {
            std::vector<HistDirEntry> dirs;
            getHistDirs(m_Root, dirs);
            for (std::size_t i = 0; dirs.size() - i >= m_Conf.HistDirCount && i < dirs.size(); ++i)
                File::removeDirRecursive(dirs[i].m_Path);
        }
        m_nPeriodStart = time - ((time - m_Conf.HistAbsTime) % m_Conf.HistSwapTime);
        m_CurrentDir = makeHistDirPath(m_Root, m_nPeriodStart);
        File::createDir(m_CurrentDir);
        writeHistSnapshot(m_CurrentDir + snapshotName());
        if (m_bTransCopies) {
            // The new period's folder is named in the root, its snapshot is where its pages begin.
            m_UnsyncedFolders.push_back(m_Root);
            m_UnsyncedFiles.push_back(m_CurrentDir + snapshotName());
        }
    }
    // Two files begun in the same millisecond must not overwrite each other.
    std::string path = m_CurrentDir + File::tickToName(time) + ".ohd";
    for (int n = 1; File::exists(path); ++n) path = m_CurrentDir + File::tickToName(time) + "_" + std::to_string(n) + ".ohd";
    m_Stream.clear();
    m_Stream.open(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    HistHeader header;
    header.setMetadataVersion(m_nMetadataVersion);
    header.setTimes(time, 0);
    header.write(m_Stream);
    m_Stream.seekp(0, std::ios::end);
    m_CurrentFile.m_Path = path;
    m_CurrentFile.m_Header = header;
    m_CurrentFile.m_nSize = PAGE_FILE_HEADER_SIZE;
}

void ObjHistMng::writeHistSnapshot(const std::string& path) {
    std::vector<ObjHandle*> handles;
    for (auto& entry : m_Filters) entry.second->addSelectedObjs(handles);
    BinFileMng files;
    if (files.init(m_pObjMng, m_bIsMainUnit ? EStorageType_MAINUNIT : EStorageType_SERVICE) == 0) {
        SnapHeader header;
        files.writeSnapshotFile(path, handles, header);
    }
    KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
    freeObjHandlesUnsave(m_pObjMng, handles);
}

void ObjHistMng::establishCurrent(bool offline) {
    m_CurrentFile = HistFileEntry();
    m_Stream.close();
    m_Stream.clear();
    std::vector<HistDirEntry> dirs;
    int kind = ESwap_TIME;
    if (getHistDirs(m_Root, dirs)) {
        m_CurrentDir = dirs.back().m_Path;
        m_nPeriodStart = dirs.back().m_nStart;
        std::vector<HistFileEntry> files;
        if (getHistFiles(m_CurrentDir, m_nMetadataVersion, files)) {
            m_CurrentFile = files.back();
            if (offline) {
                m_nPeriodStart = m_CurrentFile.m_Header.getCreationTime();
            } else {
                trimCutPage();
                openCurrentAtEnd();
            }
        }
        kind = checkSwap();
        if (!offline && kind != ESwap_TIME && m_nNewestFilterChange > m_nPeriodStart) {
            // A filter changed since the period began: its snapshot no longer shows what is recorded.
            const std::uint64_t time = now();
            m_nPeriodStart = time;
            closeCurrentFile(time);
            m_CurrentDir = makeHistDirPath(m_Root, time);
            File::createDir(m_CurrentDir);
            writeHistSnapshot(m_CurrentDir + snapshotName());
            kind = ESwap_SIZE;
        }
    }
    if (kind == ESwap_NONE) {
        m_Stream.close();
        m_Stream.clear();
    } else {
        swapHistFile(kind);
    }
}

void ObjHistMng::trimCutPage() {
    std::uint64_t end = PAGE_FILE_HEADER_SIZE;
    {
        HistFileReader in(m_CurrentFile.m_Path);
        const std::uint64_t size = m_CurrentFile.m_nSize;
        while (in.isOpen() && end < size) {
            if (const std::uint8_t* page = in.wholePage(end, size)) {
                end += LE::getU32(page + 1);
                continue;
            }
            const std::uint64_t next = in.nextWholePage(end, size);
            if (next == size) break;
            end = next;  // damage inside the file: the readers pass over it
        }
        if (!in.isOpen() || end >= size) return;
    }
    // A process that died while writing a page left its beginning: the pages written from now on
    // must not follow it.
    std::error_code ec;
    std::filesystem::resize_file(m_CurrentFile.m_Path, end, ec);
    KVA_LOG(ELogLevel_WARN, KVA_LOC("ObjHistMng"),
            "history file " << m_CurrentFile.m_Path << " ended in a page cut short at offset " << end << ", "
                            << (ec ? "it could not be removed: " + ec.message() : std::string("it was removed")));
    if (!ec) m_CurrentFile.m_nSize = end;
}

void ObjHistMng::releaseTransfer() {
    std::uint32_t count = m_nBusy.load();
    while (count > 0 && !m_nBusy.compare_exchange_weak(count, count - 1)) {
    }
}

// ---------------------------------------------------------------- folder operations

std::string ObjHistMng::getRecvHistDir(const KessTypes::Binary16& node) const {
    return m_Root + "hist~" + node.toString() + "/";
}

std::int32_t ObjHistMng::getHistFileNames(std::uint64_t t0, std::uint64_t t1, std::vector<std::string>& out) {
    out.clear();
    std::vector<HistDirEntry> dirs;
    if (!selectHistDirs(m_Root, t0, t1, dirs)) return 0;
    std::size_t first = 0;
    for (std::size_t i = 1; i < dirs.size(); ++i) {
        if (dirs[i].m_nStart >= t0) {
            first = i - 1;
            break;
        }
    }
    for (std::size_t d = first; d < dirs.size() && dirs[d].m_nStart <= t1; ++d) {
        std::vector<HistFileEntry> files;
        getHistFiles(dirs[d].m_Path, m_nMetadataVersion, files);
        bool anyNeeded = false;
        for (std::size_t f = 0; f < files.size(); ++f) {
            std::uint64_t created = 0, last = 0;
            files[f].m_Header.getTimes(created, last);
            if (last == 0) last = kHistOpenEnd;
            if (last < t0 || created > t1) continue;
            if (!anyNeeded) {
                anyNeeded = true;
                out.push_back(dirs[d].m_Path + snapshotName());
                for (std::size_t before = 0; before < f; ++before) out.push_back(files[before].m_Path);
            }
            out.push_back(files[f].m_Path);
        }
    }
    for (std::string& path : out) path.erase(0, m_Root.size());
    return 0;
}

std::int32_t ObjHistMng::getMissingRanges(const KessTypes::Binary16& node, std::uint64_t t0, std::uint64_t t1,
                                          std::string& dir, std::vector<HistGap>& gaps) {
    dir = getRecvHistDir(node);
    gaps.clear();
    std::uint64_t covered = t0;
    const auto addGap = [&](std::uint64_t end) {
        if (!gaps.empty() && gaps.back().m_nEnd == covered) gaps.back().m_nEnd = end;
        else gaps.push_back({covered, end});
    };
    std::vector<HistDirEntry> dirs;
    selectHistDirs(dir, t0, t1, dirs);
    for (const HistDirEntry& period : dirs) {
        std::vector<HistFileEntry> files;
        getHistFiles(period.m_Path, m_nMetadataVersion, files);
        for (const HistFileEntry& file : files) {
            std::uint64_t created = 0, last = 0;
            file.m_Header.getTimes(created, last);
            if (created > t1) return 0;
            if (created > covered) addGap(created);
            covered = last != 0 ? last : created;
        }
    }
    addGap(t1);
    return 0;
}

bool ObjHistMng::isHistoryAvailable(const KessTypes::Binary16& node, std::uint64_t t0, std::uint64_t t1) {
    std::string dir;
    std::vector<HistGap> gaps;
    return getMissingRanges(node, t0, t1, dir, gaps) >= 0 && gaps.empty();
}

void ObjHistMng::getAllHistFiles(std::vector<std::string>& files) {
    files.clear();
    std::vector<HistFileEntry> entries;
    getHistFiles(m_CurrentDir, m_nMetadataVersion, entries);
    for (const HistFileEntry& entry : entries) files.push_back(entry.m_Path);
}

std::int32_t ObjHistMng::rmHistTransFiles() {
    m_bTransCopies = false;
    forgetUnsynced();
    std::vector<std::string> names;
    File::getDirs(names, m_Root);
    std::int32_t result = 0;
    for (const std::string& name : names)
        if (isTransCopyName(name) && !File::removeDirRecursive(m_Root + name)) result = Result::FILE_REMOVE_FAILED;
    if (result != 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                "rmHistTransFiles failed, a copy could not be removed. Error code: " << result);
    return result;
}

bool ObjHistMng::syncHistFiles() {
    bool synced = true;
    std::vector<std::string> folders = m_UnsyncedFolders;
    if (m_Stream.is_open()) {
        m_Stream.flush();
        synced = m_Stream.good() && File::syncData(m_CurrentFile.m_Path);
        // A file begun is named in its folder.
        folders.push_back(m_CurrentDir);
    }
    // The files closed since the copies were taken hold changes of the transaction as well.
    for (const std::string& path : m_UnsyncedFiles) {
        if (!File::exists(path)) continue;  // pruned with its period since: nothing to keep
        synced = File::syncData(path) && synced;
        folders.push_back(File::stripFileName(path));
    }
    for (std::string& folder : folders)
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders)
        if (File::isDir(folder)) synced = File::syncFolder(folder) && synced;
    if (synced) forgetUnsynced();
    return synced;
}

void ObjHistMng::forgetUnsynced() {
    m_UnsyncedFiles.clear();
    m_UnsyncedFolders.clear();
}

std::int32_t ObjHistMng::cpHist2HistTransFiles() {
    // From here on the files the recorder leaves hold changes the copies do not: noted for the sync.
    forgetUnsynced();
    m_bTransCopies = true;
    acquireTransfer();
    std::vector<HistDirEntry> dirs;
    getHistDirs(m_Root, dirs);
    std::int32_t result = 0;
    for (std::size_t i = 0; i < dirs.size() && result == 0; ++i) {
        const std::string target = m_Root + "hist-trans" + File::tickToName(dirs[i].m_nStart) + "/";
        if (!File::copyDir(dirs[i].m_Path, target, i + 1 < dirs.size(), true)) result = Result::FILE_CREATE_FAILED;
    }
    // A half copy would later replace the history with less than there was.
    if (result != 0) {
        rmHistTransFiles();
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                "cpHist2HistTransFiles failed, a period folder could not be copied. Error code: " << result);
    }
    releaseTransfer();
    return result;
}

// Every step is a rename or a removal that the next run can tell done or not done, so that a
// put-back cut short anywhere (a kill, a power loss) is finished by running it again: the periods
// go aside into "hist~replacing", which becomes "hist~replaced", each copy is renamed into its
// period, and the periods set aside are removed last. A step that fails while running undoes the
// ones before it instead.
std::int32_t ObjHistMng::mvHistTransFiles2Hist() {
    std::vector<std::string> names;
    File::getDirs(names, m_Root);
    std::vector<std::string> copies;
    for (const std::string& name : names)
        if (isTransCopyName(name)) copies.push_back(name);
    const std::string goingAside = m_Root + kPeriodsGoingAside, aside = m_Root + kPeriodsAside;
    const bool begun = File::isDir(goingAside) || File::isDir(aside);
    if (copies.empty() && !begun) return Result::FOLDER_MISSING;
    // The current file lies in one of the folders that are replaced.
    closeCurrentFile(now());
    m_bTransCopies = false;
    forgetUnsynced();

    if (copies.empty()) {
        // Nothing to put in their place: a put-back that had renamed every copy only removes what
        // it set aside; one that had not moved all periods yet gets them back.
        if (File::isDir(aside)) File::removeDirRecursive(aside);
        for (const std::string& name : periodNames(goingAside)) File::rename(goingAside + "/" + name, m_Root + name);
        if (File::isDir(goingAside)) File::removeDirRecursive(goingAside);
        establishCurrent(false);
        return Result::FOLDER_MISSING;
    }

    bool ok = true;
    if (!File::isDir(aside)) {
        ok = File::createDir(goingAside);
        for (const std::string& name : periodNames(m_Root)) {
            if (!ok) break;
            ok = File::rename(m_Root + name, goingAside + "/" + name);
        }
        ok = ok && File::rename(goingAside, aside);
    }
    std::vector<std::pair<std::string, std::string>> renamed;  // (copy, period)
    for (const std::string& copy : copies) {
        if (!ok) break;
        const std::string target = m_Root + "hist" + copy.substr(10);
        ok = File::rename(m_Root + copy, target);
        if (ok) renamed.emplace_back(m_Root + copy, target);
    }
    std::int32_t result = 0;
    if (ok) {
        File::removeDirRecursive(aside);
    } else {
        // Everything goes back where it was: the copies stay copies, the periods stay periods.
        for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) File::rename(it->second, it->first);
        if (File::isDir(aside)) File::rename(aside, goingAside);
        for (const std::string& name : periodNames(goingAside)) File::rename(goingAside + "/" + name, m_Root + name);
        File::removeDirRecursive(goingAside);
        result = Result::COPY_RENAME_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                "mvHistTransFiles2Hist failed, the copies could not be put in place. Error code: " << result);
    }
    establishCurrent(false);
    return result;
}

std::int32_t ObjHistMng::backupHistFiles(const std::string& folder) {
    std::vector<HistDirEntry> dirs;
    getHistDirs(m_Root, dirs);
    const std::string target = withSlash(folder);
    for (const HistDirEntry& dir : dirs) {
        const std::string name = "hist" + File::tickToName(dir.m_nStart);
        if (!File::copyDir(dir.m_Path, target + name, false, true)) {
            const std::string why = File::getLastErrorText();
            File::removeDirRecursive(target + name);
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                    "backupHistFiles failed, '" << dir.m_Path << "' could not be copied, " << why
                                                << ". Error code: " << Result::FILE_CREATE_FAILED);
            return Result::FILE_CREATE_FAILED;
        }
    }
    return 0;
}

void ObjHistMng::dumpHistFiles(std::ostream& os) {
    std::vector<HistFileEntry> files;
    getHistFiles(m_CurrentDir, m_nMetadataVersion, files);
    os << "History files (count=" << files.size() << ")\n";
    for (const HistFileEntry& file : files) os << "\t" << file.m_Path << "\n";
    os << "History directory:\n\t" << m_Root;
}

void ObjHistMng::listHistDirs(const std::string& root, std::vector<std::string>& out) const {
    KessVaro::listHistDirs(root, out);
}

}  // namespace KessVaro
