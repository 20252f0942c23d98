#pragma once
// A service's restore: the thread that puts the service's data back from its folder of a backup set
// and logs the service on again, and the record of a restore that waits for its set to be fetched.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/ConfigData.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/messages/BackupPayloads.h"
#include "node/Restore.h"

namespace KessVaro {

class ServiceFramework;

class ServiceRestore : public Restore {
public:
    ~ServiceRestore() override;
    // The framework the thread re-initialises and logs on again; set once, before any restore.
    void bind(ServiceFramework& framework) { m_pFramework = &framework; }
    // What the thread works on; recorded only when no restore runs (Result::REQUEST_BUSY otherwise).
    struct Parts {
        BinFileMng* files = nullptr;
        MUHistoryManager* history = nullptr;
    };
    std::int32_t startRestoreBGService(const Parts& parts, const ConfigData& config, const RestoreRequest& request);
    // The user logs on again with the digest of the password of the log-on before: no password text
    // is kept anywhere.
    std::int32_t startRestoreHMI(const Parts& parts, const ConfigData& config, const KessTypes::Binary16& systemId,
                                 const std::wstring& user, const KessTypes::Binary16& passwordDigest,
                                 const RestoreRequest& request);
    void run() override;
    // The request's answer has gone out: only now may the thread close the link it went out on.
    void answered();

private:
    using KessTools::Thread::start;  // a restore starts only through the checks above
    // With the running flag taken.
    std::int32_t startFor(const Parts& parts, const ConfigData& config, const RestoreRequest& request);
    // After re-initialising: waits for the local MainUnit and logs the service on as before.
    void logOnAgain();

    ServiceFramework* m_pFramework = nullptr;
    BinFileMng* m_pBinFileMng = nullptr;
    MUHistoryManager* m_pObjHist = nullptr;
    std::int32_t m_nCategory = 2;
    std::wstring m_ServiceName;
    KessTypes::Binary16 m_ServiceID;
    KessTypes::Binary16 m_SystemID;
    std::wstring m_UserName;
    KessTypes::Binary16 m_PasswordDigest;  // wiped once the log-on went out or the restore ended
    std::mutex m_AnswerLock;
    std::condition_variable m_AnswerSent;
    bool m_bAnswered = true;
};

// A restore whose backup set lies on another node: active from the request for the set's files
// until their answer arrives (or the request fails).
struct PendingRestore {
    std::atomic<bool> m_bActive{false};
    std::unique_ptr<RequestMsg> m_pRequestMsg;
    RestoreRequest m_Request;

    void set(const RequestMsg& msg, const RestoreRequest& request) {
        m_pRequestMsg = std::make_unique<RequestMsg>(msg);
        m_Request = request;
    }
};

}  // namespace KessVaro
