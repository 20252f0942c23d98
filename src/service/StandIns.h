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

class AppRegistry;
class BinFileMng;
class EvtHandler;
class ObjHandle;
class ObjManager;
class SelectConf;

// A user session; until rights are loaded it answers as an unrestricted session.
class Session {
public:
    Session() = default;
    void init(ObjManager** store, SelectConf* conf) {
        m_ppStore = store;
        m_pSelectConf = conf;
    }
    void reset();
    void startForHMI(const KessTypes::Binary16& userId) { m_UserID = userId; }
    void startForBackgroundService(const KessTypes::Binary16& id) { m_UserID = id; }
    std::int32_t prepare() { return 0; }
    std::int32_t readAccess(ObjHandle* handle, std::uint8_t group);
    std::int32_t writeAccess(ObjHandle* handle, std::uint8_t group);

    std::uint8_t m_nRights = 1;
    bool m_bHMI = true;
    ObjHandle* m_hUser = nullptr;
    KessTypes::Binary16 m_UserID;
    bool m_bMember = true;
    bool m_bGuest = false;

private:
    ObjManager** m_ppStore = nullptr;
    SelectConf* m_pSelectConf = nullptr;
};

class Authentication {
public:
    Authentication(ObjManager* store, BinFileMng* fileMng, SelectConf* conf, AppRegistry* registry,
                   KessTools::Logger* logger)
        : m_pStore(store), m_pFileMng(fileMng), m_pSelectConf(conf), m_pRegistry(registry), m_pLogger(logger) {}
    // A number from 1000 to 9999 from the operating system's random source.
    static std::uint32_t createLogOnRandom();

private:
    [[maybe_unused]] ObjManager* m_pStore;
    [[maybe_unused]] BinFileMng* m_pFileMng;
    [[maybe_unused]] SelectConf* m_pSelectConf;
    [[maybe_unused]] AppRegistry* m_pRegistry;
    [[maybe_unused]] KessTools::Logger* m_pLogger;
};

class Synchronisation {
public:
    Synchronisation(ObjManager* store, EvtHandler* events, KessTools::Logger* logger, std::uint8_t options = 0)
        : m_pStore(store), m_pEvents(events), m_pLogger(logger), m_nOptions(options) {}
    void stop() {}
    std::int32_t getState() const { return 0; }

private:
    [[maybe_unused]] ObjManager* m_pStore;
    [[maybe_unused]] EvtHandler* m_pEvents;
    [[maybe_unused]] KessTools::Logger* m_pLogger;
    [[maybe_unused]] std::uint8_t m_nOptions;
};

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

class Transaction {
public:
    Transaction(ObjManager* store, BinFileMng* fileMng, ObjHistMng* hist, KessTools::Logger* logger)
        : m_pStore(store), m_pFileMng(fileMng), m_pHist(hist), m_pLogger(logger) {}

private:
    [[maybe_unused]] ObjManager* m_pStore;
    [[maybe_unused]] BinFileMng* m_pFileMng;
    [[maybe_unused]] ObjHistMng* m_pHist;
    [[maybe_unused]] KessTools::Logger* m_pLogger;
};

class History {
public:
    History(ObjManager* store, ObjHistMng* hist, KessTools::Logger* logger, EvtHandler* events, SelectConf* conf)
        : m_pStore(store), m_pHist(hist), m_pLogger(logger), m_pEvents(events), m_pSelectConf(conf) {}
    void deinit() {}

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
