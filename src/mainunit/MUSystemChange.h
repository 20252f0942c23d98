#pragma once
// The MainUnit's system change: its worker stops the frame, changes folders and "mu.ini" and starts
// the frame again on the new system; the offline tools run the same checks and folder steps on the
// caller's thread without a frame.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/Thread.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/MUConf.h"
#include "node/SystemChange.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class MUEntry;
class MUFrame;
class RequestMsg;
class ResponseMsg;

class MUSystemChange : public SystemChange, public KessTools::Thread {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "MUSystemChange";

    MUSystemChange();
    // Waits for a running worker.
    ~MUSystemChange() override;

    // Reads the request and records the frame and a copy of its configuration; 0 or Result::BODY_UNREADABLE.
    std::int32_t init(MUFrame* frame, RequestMsg& request, const MUConf& conf);
    // For the offline tools: no frame.
    void setRequest(const SystemChangeRequest& request, const MUConf& conf);
    using SystemChange::setRequest;

    // Type 1 and 2 when the MainUnitID is listed, 3 when any ID is listed.
    bool isMainUnitReceiver(const MUEntry& own) const;
    // 0 or the refusal; touches no folder.
    std::int32_t check() const;

    // A move writes a note of itself beside the folders before it renames the source and removes
    // it once "mu.ini" names the destination; a failure after the rename takes the folder back.
    std::int32_t mvSystem();
    // A copy is written in a working folder of the data path and renamed into place once whole.
    std::int32_t cpSystem();
    std::int32_t switchSystem();
    // At a start on the data path: a move that had renamed the folder but not saved the
    // configuration, which still names the source, is undone; the note goes.
    static void finishInterruptedMove(const std::string& dataPath, const KessTypes::Binary16& configured);

    // The request handling of a MainUnit (on a message thread of the frame): forwards the request,
    // answers it and starts the worker for an accepted change.
    std::int32_t process(MUFrame& frame, RequestMsg& request, ResponseMsg& response);
    // A SystemChangeResponse with the code, routed back to the requester on the request's link.
    static std::int32_t answer(MUFrame& frame, RequestMsg& request, ResponseMsg& response, std::int32_t code);
    // No worker starts any more; one that runs is waited for. Before the frames go.
    void close();

    const MUConf& getConf() const { return m_Conf; }
    bool isBusy() const { return m_bBusy.load(); }

    // The folder among cfgDirs whose "mu.ini" names the system id on the data folder dataDir: a
    // MainUnit started on it would make a new, empty system in place of a removed one. Empty when
    // none does.
    static std::wstring findRunningConf(const std::vector<std::wstring>& cfgDirs, const std::string& dataDir,
                                        const KessTypes::Binary16& id);
    // The refusal to remove that system: logged, and Result::SYSTEMID_REFUSED.
    static std::int32_t refuseRemoval(const KessTypes::Binary16& id, const std::wstring& cfgDir,
                                      const std::string& dataDir);

    void run() override;

private:
    // The source must be the current system and its folder usable: 0, or the refusal (logged).
    std::int32_t checkSource(const char* operation, std::int32_t notCurrent) const;
    std::int32_t adaptConf();
    bool saveConf();
    void restartFrame(const MUConf& conf);
    std::int32_t runCommand();
    std::string dataDir() const;

    MUConf m_Conf;
    MUFrame* m_pFrame = nullptr;
    // Set from the acceptance of a request to the end of its worker pass: one change at a time.
    std::atomic<bool> m_bBusy{false};
    bool m_bMoved = false;  // the last move renamed the source folder
    KessTools::Mutex m_StartLock;
    bool m_bClosed GUARDED_BY(m_StartLock) = false;
};

}  // namespace KessVaro
