#pragma once
// Minimal collaborators of the service framework whose full behaviour arrives with log-on, sessions,
// synchronisation, transactions, history and the administration requests. They keep the constructors the
// framework calls, so that the framework does not change when they are replaced.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"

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
class MUHistoryManager;
class EvtHandler;
class ObjHandle;
class ObjManager;
class SelectConf;

class Transaction {
public:
    Transaction(ObjManager* store, BinFileMng* fileMng, MUHistoryManager* hist, KessTools::Logger* logger)
        : m_pStore(store), m_pFileMng(fileMng), m_pHist(hist), m_pLogger(logger) {}
    // Reads a transaction answer and finds the service's transaction; out receives its object, if any.
    std::int32_t processTransactionResponse(ResponseMsg&, TransactionResponse&, ObjHandle*&) { return kNotBuilt; }
    std::int32_t sendTransactionData(ResponseMsg&, TransactionResponse&) { return kNotBuilt; }

private:
    [[maybe_unused]] ObjManager* m_pStore;
    [[maybe_unused]] BinFileMng* m_pFileMng;
    [[maybe_unused]] MUHistoryManager* m_pHist;
    [[maybe_unused]] KessTools::Logger* m_pLogger;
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
