#pragma once
// The history of one node's store: every change of an object that one of the history filters
// (objects of type 449) selects is appended as a page to the current ".ohd" file. Files rotate by
// size within a period folder and by time into a new period folder, which starts with a snapshot of
// the selected objects; the oldest period folders are pruned. The same object lists the folders
// for readers and requests, reads them back (readHistory) and keeps the transaction copies.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/HistoryConf.h"
#include "history/HistDirs.h"
#include "mainunit/MUFeatures.h"

namespace KessVaro {

class HistPreparer;
class Obj;
class ObjHandle;
class ObjManager;
class Select;
class SelectConf;

class ObjHistMng : public MUHistoryManager {
public:
    using Clock = std::function<std::uint64_t()>;

    ObjHistMng(std::uint64_t metadataVersion, bool isMainUnit);
    ~ObjHistMng() override;
    ObjHistMng(const ObjHistMng&) = delete;
    ObjHistMng& operator=(const ObjHistMng&) = delete;

    // The clock of the swaps and of new file names (the system time unless set).
    void setClock(Clock clock) { m_Clock = std::move(clock); }

    // options: 1 offline (a service configuring its snapshot files without a MainUnit).
    std::int32_t init(ObjManager* store, SelectConf* selectConf, const std::string& dataPath,
                      const HistoryConf& conf, std::int32_t options) override;

    // Change notices of the store, given under its lock.
    std::int32_t notifyObj(ObjHandle*& handle) override;
    std::int32_t notifyObjGroups(ObjHandle*& handle, const std::vector<std::uint8_t>& groups) override;
    std::int32_t notifyGroup(ObjHandle*& handle, std::uint8_t groupIndex, Group& group, std::uint64_t changeTime,
                             std::uint16_t changer) override;

    // ---- folders and files
    std::int32_t backupHistFiles(const std::string& folder) override;
    std::int32_t rmHistTransFiles() override;
    bool syncHistFiles() override;
    std::int32_t cpHist2HistTransFiles() override;
    std::int32_t mvHistTransFiles2Hist() override;
    void getAllHistFiles(std::vector<std::string>& files) override;
    std::string getHistRoot() const override { return m_Root; }
    void listHistDirs(const std::string& root, std::vector<std::string>& out) const override;
    void releaseTransfer() override;
    // Holds the period folders in place while a delivery or a read uses them.
    void acquireTransfer() { m_nBusy.fetch_add(1); }
    std::uint32_t getBusyCount() const { return m_nBusy.load(); }

    // Files a reader needs for [t0, t1], relative to the root.
    std::int32_t getHistFileNames(std::uint64_t t0, std::uint64_t t1, std::vector<std::string>& out);
    std::string getRecvHistDir(const KessTypes::Binary16& node) const;
    std::int32_t getMissingRanges(const KessTypes::Binary16& node, std::uint64_t t0, std::uint64_t t1,
                                  std::string& dir, std::vector<HistGap>& gaps);
    bool isHistoryAvailable(const KessTypes::Binary16& node, std::uint64_t t0, std::uint64_t t1);
    void dumpHistFiles(std::ostream& os);

    // Replays the periods of root covering [t0, t1] into the preparer's provider (see HistRead.cpp).
    // A damaged page or one cut short is passed over with an ERROR naming the file and the offset,
    // and counted; the pages before and after it are read.
    std::int32_t readHistory(const std::string& root, HistPreparer* preparer, Select* filter, bool useGivenPath,
                             std::uint64_t t0, std::uint64_t t1, std::uint64_t minDelta, std::uint32_t maxNumbers);

    // Damaged pages the reads passed over since this manager was made.
    std::uint64_t getDamagedPageCount() const { return m_nDamagedPages.load(); }
    const HistoryConf& getConf() const { return m_Conf; }
    const std::string& getDataPath() const { return m_DataPath; }
    const std::string& getCurrentDir() const { return m_CurrentDir; }
    const std::string& getCurrentFilePath() const { return m_CurrentFile.m_Path; }
    std::uint64_t getPeriodStart() const { return m_nPeriodStart; }
    std::uint64_t getMetadataVersion() const { return m_nMetadataVersion; }
    bool isMainUnit() const { return m_bIsMainUnit; }
    ObjManager* getObjManager() const { return m_pObjMng; }
    SelectConf* getSelectConf() const { return m_pSelectConf; }
    const char* snapshotName() const { return m_bIsMainUnit ? "public.osd" : "service-conf.osd"; }

    void resetFilters();

private:
    enum ESwap { ESwap_NONE = 0, ESwap_TIME = 1, ESwap_SIZE = 2 };

    std::uint64_t now() const { return m_Clock(); }
    // Whether the filters select the object; cached in the object's history flags.
    bool isSelected(ObjHandle* handle, Obj* obj, bool evaluateAgain, bool& wasRejected);
    // Ownership rule and selection; the caller writes a page when this answers true.
    bool wants(ObjHandle* handle, bool evaluateAgain, bool& wasRejected);
    // pageSize: the bytes just written when known (0: ask the stream).
    std::int32_t finishPage(std::int32_t result, std::uint32_t pageSize = 0);
    void prepareFilters();
    int checkSwap();
    void swapHistFile(int kind);
    void closeCurrentFile(std::uint64_t lastEntry);
    void writeHistSnapshot(const std::string& path);
    void openCurrentAtEnd();
    // Sets up the current folder and file from what is on disk (init, and after the copies came back).
    void establishCurrent(bool offline);
    // Removes the beginning of a page a killed writer left at the end of the current file.
    void trimCutPage();
    void forgetUnsynced();

    std::uint64_t m_nMetadataVersion;
    bool m_bIsMainUnit;
    Clock m_Clock;
    SelectConf* m_pSelectConf = nullptr;
    ObjManager* m_pObjMng = nullptr;
    std::vector<std::pair<ObjHandle*, Select*>> m_Filters;
    HistoryConf m_Conf;
    std::atomic<std::uint32_t> m_nBusy{0};
    std::atomic<std::uint64_t> m_nDamagedPages{0};
    std::string m_DataPath;
    std::string m_Root;
    std::string m_CurrentDir;
    HistFileEntry m_CurrentFile;
    std::fstream m_Stream;
    std::uint64_t m_nPeriodStart = 0;
    bool m_bFiltersDirty = true;
    std::uint64_t m_nNewestFilterChange = 0;
    // While transaction copies exist: the files closed and the folders begun since they were taken,
    // which syncHistFiles puts on the disk with the current file.
    bool m_bTransCopies = false;
    std::vector<std::string> m_UnsyncedFiles;
    std::vector<std::string> m_UnsyncedFolders;
};

}  // namespace KessVaro
