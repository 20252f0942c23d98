#pragma once
// A service following a system change: it checks the change against its own folders, and a worker
// of its own moves, copies, removes or creates its system folder and starts the framework again on
// the new system. The worker is not the event thread, which the framework's deinitialise ends.

#include <atomic>
#include <cstdint>
#include <string>

#include "KessTools/Thread.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/ConfigData.h"
#include "node/SystemChange.h"

namespace KessVaro {

class RequestMsg;
class ServiceAPI;

class ServiceSystemChange : public SystemChange, public KessTools::Thread {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "ServiceSystemChange";

    ServiceSystemChange();
    // Waits for a running worker.
    ~ServiceSystemChange() override;

    // Reads the request and records the owner, its configuration, kind (1 background, 2 HMI) and the
    // ObjID of its own object; 0 or Result::BODY_UNREADABLE.
    std::int32_t init(ServiceAPI* owner, RequestMsg& msg, const ConfigData& config, std::int32_t kind,
                      const KessTypes::Binary16& ownObjId);
    // 0 or the refusal; touches no folder.
    std::int32_t check() const;
    // Whether the service ends up on the destination system (the application hears of it first).
    // The other commands leave the framework running and are carried out before the answer.
    bool switchesSystem() const;
    // Takes the busy flag and starts the worker; false while a change runs.
    bool startWorker();
    bool isBusy() const { return m_bBusy.load(); }
    // The change itself: 0 or the code of the step that failed.
    std::int32_t execute();
    void run() override;

private:
    // Stops the framework, runs the folder step and starts the framework again: on the destination
    // when the step succeeded, on the old system otherwise.
    std::int32_t moveOver(std::int32_t (ServiceAPI::*step)(const std::string&, const KessTypes::Binary16&,
                                                           const KessTypes::Binary16&, const KessTypes::Binary16&,
                                                           const std::wstring&, const KessTypes::Binary16&, bool));
    std::int32_t switchOver();
    void restart();

    ConfigData m_Config;
    ServiceAPI* m_pOwner = nullptr;
    std::int32_t m_nKind = 0;
    std::string m_DestDir;  // the service's folder of the destination system
    KessTypes::Binary16 m_CurrentSystemID;
    KessTypes::Binary16 m_OwnObjID;
    std::atomic<bool> m_bBusy{false};
};

}  // namespace KessVaro
