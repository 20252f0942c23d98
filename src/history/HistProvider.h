#pragma once
// The sink of one history request: private copies of the objects concerned, their base versions
// and the change entries the reader hands over, turned into the request's HistObjList; and the
// preparer that runs one reading at a time, on the calling thread or on its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/HistObjList.h"
#include "files/HistoryFile.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class EvtHandler;
class Obj;
class ObjHandle;
class ObjHistMng;
class ObjManager;
class SelectConf;

// A copy of the object (same ObjID, create time and creator) that belongs to no store and is
// flagged as registered; its last handle reference deletes it.
ObjHandle* makeRegisteredCopy(const Obj& source);

// What the entries of a request belong to; lists handed out keep it alive.
struct HistListData {
    HistListData() = default;
    HistListData(const HistListData&) = delete;
    HistListData& operator=(const HistListData&) = delete;
    ~HistListData();

    std::unique_ptr<ObjManager> m_pStore;
    std::vector<std::unique_ptr<HistEntry>> m_Entries;
    std::vector<ObjHandle*> m_Copies;
};

class HistProvider {
public:
    // Progress is reported every this many change entries.
    static constexpr std::uint32_t COUNT_STEP = 256;

    // store: the node's store (types and origins); filter: the request's history filter object.
    HistProvider(ObjManager* store, ObjHandle* filter);
    ~HistProvider();
    HistProvider(const HistProvider&) = delete;
    HistProvider& operator=(const HistProvider&) = delete;

    std::int32_t addObject(ObjHandle* handle);
    std::int32_t addObjectEntry(const KessTypes::Binary16& objID, ObjHandle* handle, std::uint16_t origin,
                                std::uint64_t time, const std::vector<HistGroupHeader>& groups);
    std::int32_t addGroupEntry(const KessTypes::Binary16& objID, std::uint8_t groupIndex, std::uint16_t origin,
                               std::uint64_t time, std::uint16_t multi, std::uint32_t length, ObjHandle* handle);
    void finish(std::uint32_t prepared);
    void setResult(std::int32_t result);
    void loadOriginIdMap(const std::string& dir);
    void setEventSink(EvtHandler* sink, std::uint32_t requestID, std::uint32_t waitID);
    // Ends the request without a reading: an empty list and the outcome for the application.
    void fail(std::int32_t code);

    bool isPrepared() const { return m_nPrepared.load() != 0; }
    void getList(HistObjList& out) const;
    ObjHandle*& filterObject() { return m_pFilter; }
    ObjManager*& nodeStore() { return m_pNodeStore; }
    std::uint32_t getRequestID() const { return m_nRequestID; }
    std::uint32_t getWaitID() const { return m_nWaitID; }

private:
    struct Record {
        ObjHandle* copy = nullptr;
        std::vector<const HistEntry*> base;
    };
    std::int32_t appendChange(std::unique_ptr<HistEntry> entry);
    void post(int type, std::int32_t code, std::int64_t value);

    ObjManager* m_pNodeStore;
    std::shared_ptr<HistListData> m_pData;
    EvtHandler* m_pSink = nullptr;
    std::uint32_t m_nRequestID = 0;
    std::uint32_t m_nWaitID = 0;
    ObjHandle* m_pFilter = nullptr;
    std::map<KessTypes::Binary16, Record> m_Objects;
    HistObjList m_List;
    std::atomic<std::uint32_t> m_nPrepared{0};
};

class HistPreparer {
public:

    HistPreparer() = default;
    ~HistPreparer();
    HistPreparer(const HistPreparer&) = delete;
    HistPreparer& operator=(const HistPreparer&) = delete;

    std::int32_t setup(ObjManager* store, SelectConf* selectConf);
    // Reads the periods of dir for the provider's request; synchronous: on the calling thread. The
    // reading holds the provider until it has ended, whoever takes the request away meanwhile.
    std::int32_t prepare(const std::string& dir, std::shared_ptr<HistProvider> provider, ObjHistMng* history,
                         bool synchronous, bool useGivenPath);
    void stop();
    // Called on the preparer's thread each time an asynchronous reading has ended.
    void setOnIdle(std::function<void()> onIdle) { m_OnIdle = std::move(onIdle); }
    bool isRunning() const { return m_bRunning.load(); }
    bool isRunningFor(const HistProvider* provider) const;
    bool stopRequested() const { return m_nStop.load() != 0; }
    // The provider of the reading under way; null when none runs.
    HistProvider* getProvider() const;

private:
    std::int32_t readRange(HistProvider& provider);
    std::int32_t run();
    void setProvider(std::shared_ptr<HistProvider> provider);
    // Joins the thread of an ended asynchronous reading (not when that thread is the caller).
    void joinThread();

    std::atomic<bool> m_bRunning{false};
    mutable KessTools::Mutex m_ProviderLock;
    std::shared_ptr<HistProvider> m_pProvider GUARDED_BY(m_ProviderLock);
    SelectConf* m_pSelectConf = nullptr;
    ObjManager* m_pObjMng = nullptr;
    std::string m_Dir;
    bool m_bUseGivenPath = false;
    ObjHistMng* m_pHistory = nullptr;
    std::uint64_t m_nT0 = 0, m_nT1 = 0, m_nMinDelta = 0, m_nStartTime = 0;
    std::uint32_t m_nMaxNumbers = 0;
    std::atomic<std::int32_t> m_nStop{1};
    // The thread of an asynchronous reading: started by one thread, joined by the next prepare or
    // by stop on another.
    KessTools::Mutex m_ThreadLock;
    std::thread m_Thread GUARDED_BY(m_ThreadLock);
    std::function<void()> m_OnIdle;
};

}  // namespace KessVaro
