#pragma once
// Minimal collaborators of the service framework whose full behaviour arrives with log-on, sessions,
// synchronisation, transactions, history and the administration requests. They keep the constructors the
// framework calls, so that the framework does not change when they are replaced.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/HistoryConf.h"

namespace KessTools {
class Logger;
}

namespace KessVaro {

// Result of a collaborator operation that is not there yet.
inline constexpr std::int32_t kNotBuilt = static_cast<std::int32_t>(0xFFF02CFF);

class AppRegistry;
class PublishMsg;
class ResponseMsg;
class SyncPublishObj;
class TransactionResponse;
class BinFileMng;
class EvtHandler;
class ObjHandle;
class ObjManager;
class SelectConf;

class ObjHistMng {
public:
    explicit ObjHistMng(std::uint64_t metadataVersion, int = 0) : m_nMetadataVersion(metadataVersion) {}
    std::int32_t init(ObjManager* store, SelectConf* conf, const std::string& root, const HistoryConf& conf2,
                      int flag);

    std::string m_SystemDir;
    std::string m_HistoryDir;

private:
    [[maybe_unused]] std::uint64_t m_nMetadataVersion;
    ObjManager* m_pStore = nullptr;
};

class History {
public:
    History(ObjManager* store, ObjHistMng* hist, KessTools::Logger* logger, EvtHandler* events, SelectConf* conf)
        : m_pStore(store), m_pHist(hist), m_pLogger(logger), m_pEvents(events), m_pSelectConf(conf) {}
    void deinit() {}
    // A history request of another service this one answers with a file transfer, by its RequestID.
    bool findPendingRequest(std::uint32_t) const { return false; }

private:
    [[maybe_unused]] ObjManager* m_pStore;
    [[maybe_unused]] ObjHistMng* m_pHist;
    [[maybe_unused]] KessTools::Logger* m_pLogger;
    [[maybe_unused]] EvtHandler* m_pEvents;
    [[maybe_unused]] SelectConf* m_pSelectConf;
};

class ServiceSystemChange {
public:
    ServiceSystemChange() = default;
};

class ServiceRestore {
public:
    ServiceRestore() = default;
};

struct PendingRestore {
    bool m_bActive = false;
};

}  // namespace KessVaro
