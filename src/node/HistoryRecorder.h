#pragma once
// The history recorder as the MainUnit and a service framework hold it: the store tells it the
// changes of historised objects, restores and transactions move its files aside and back.

#include <cstdint>
#include <string>
#include <vector>

#include "objstore/ObjManager.h"

namespace KessVaro {

class HistoryConf;
class SelectConf;

// Records the changes of historised objects; the store tells it through its history interface.
class MUHistoryManager : public ObjMngHistoryInterface {
public:
    // init option: the snapshot's safety copy was not found at start, so a change that left
    // transaction copies behind had committed: the copies are dropped, not put back.
    static constexpr std::int32_t INIT_TRANS_COPIES_COMMITTED = 2;
    virtual std::int32_t init(ObjManager* store, SelectConf* selectConf, const std::string& systemDir,
                              const HistoryConf& conf, std::int32_t options) = 0;
    virtual std::int32_t backupHistFiles(const std::string& folder) = 0;
    // Safety copies of the period folders around a transaction: drop left-over copies, copy every
    // period folder, put the copies back in place of the period folders (Result::FOLDER_MISSING when there are none).
    virtual std::int32_t rmHistTransFiles() = 0;
    virtual std::int32_t cpHist2HistTransFiles() = 0;
    virtual std::int32_t mvHistTransFiles2Hist() = 0;
    // Puts what has been written to the history files on the disk, so that the copies may go;
    // false when the disk reports a failure.
    virtual bool syncHistFiles() { return true; }
    virtual void getAllHistFiles(std::vector<std::string>& files) = 0;
    virtual std::string getHistRoot() const = 0;
    // Names of the period folders under a history root; none where there is no history.
    virtual void listHistDirs(const std::string& /*root*/, std::vector<std::string>& /*out*/) const {}
    // Lowers the count of running transfers of its files by one; it never goes below 0.
    virtual void releaseTransfer() = 0;
};

}  // namespace KessVaro
