/*
 * Collects one history request's results and runs readings. HistProvider keeps a private copy of
 * the node store and a registered copy of each object the reader hands it. It keeps that object's
 * versions as base entries and each later change as an entry, all owned by one shared
 * HistListData; finish moves the bases into the list and marks it prepared. HistPreparer lets one
 * reading run at a time: prepare reads the filter's range and limits, then run calls the history
 * reader, which feeds this preparer's provider, and ends with the events that report the outcome.
 */
#include "history/HistProvider.h"

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/WellKnownAttribs.h"
#include "history/ObjHistMng.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "service/Evt.h"
#include "service/EvtHandler.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;

namespace {

// The HIST_OPTION value that widens the range to everything: T0 becomes 0 and T1 becomes
// kHistOpenEnd.
constexpr std::uint8_t kWholeHistory = 2;
}  // namespace

ObjHandle* makeRegisteredCopy(const Obj& source) {
    Obj* copy = Obj::copyOf(source, source.getObjID(), source.getCreateTime(), source.getCreator(), true);
    ObjHandle* handle = getObjHandle(copy, false);
    handle->setFlags(ObjHandle::EFlag_REGISTERED);
    return handle;
}

HistListData::~HistListData() {
    for (ObjHandle*& copy : m_Copies) freeObjHandle(copy);
}

// ---------------------------------------------------------------- provider

HistProvider::HistProvider(ObjManager* store, ObjHandle* filter)
    : m_pNodeStore(store), m_pData(std::make_shared<HistListData>()) {
    // The list replays into this copy of the node store, which has no history interface, so groups
    // written while iterating change the copy and not the node's store.
    m_pData->m_pStore = std::make_unique<ObjManager>(*store);
    m_pData->m_pStore->setHistoryInterface(nullptr);
    m_List.init(m_pData->m_pStore.get());
    // The filter is copied under the node store's lock, without ID, create time or creator; a null
    // or empty filter leaves m_pFilter null, which prepare rejects.
    if (filter != nullptr && filter->getObj() != nullptr) {
        KessTools::CriticalSection::Lock lock(store->getLock());
        m_pFilter = getObjHandle(Obj::copyOf(*filter->getObj(), KessTypes::Binary16::EMPTY, 0, 0, true), false);
    }
}

HistProvider::~HistProvider() {
    if (m_pFilter != nullptr) freeObjHandle(m_pFilter);
}

void HistProvider::setEventSink(EvtHandler* sink, std::uint32_t requestID, std::uint32_t waitID) {
    m_pSink = sink;
    m_nRequestID = requestID;
    m_nWaitID = waitID;
}

// Each version becomes one entry with its changer, change time and a copy of every group, pointing
// at the object's copy; m_pData owns the entries and the record keeps only pointers.
std::int32_t HistProvider::addObject(ObjHandle* handle) {
    if (handle == nullptr || handle->getObj() == nullptr) return Result::INVALID_HANDLE;
    ObjHandle* copy = makeRegisteredCopy(*handle->getObj());
    m_pData->m_Copies.push_back(copy);
    std::vector<VersionEntry> versions;
    handle->getObj()->getVersionList(versions);
    Record record;
    record.copy = copy;
    for (const VersionEntry& version : versions) {
        auto entry = std::make_unique<HistEntry>(static_cast<std::uint8_t>(version.m_Groups.size()));
        entry->m_pObj = copy->getObj();
        entry->m_nOrigin = version.m_nChanger;
        entry->m_nTime = version.m_nChangeTime;
        for (std::size_t i = 0; i < version.m_Groups.size(); ++i) {
            HistGroupItem& item = entry->m_pItems[i];
            const Group* group = version.m_Groups[i].second;
            item.GrpIdx = version.m_Groups[i].first;
            item.Multi = group->getDim();
            item.setContent(group->getBuffer(), group->getSize());
        }
        record.base.push_back(entry.get());
        m_pData->m_Entries.push_back(std::move(entry));
    }
    // An object's base state is the last one handed over; the earlier one's entries are no longer listed.
    m_Objects[handle->getObj()->getObjID()] = std::move(record);
    return 0;
}

// Progress is posted at every COUNT_STEP-th change, at sizes 256, 512 and so on; base entries do
// not count, since they join the list only in finish.
std::int32_t HistProvider::appendChange(std::unique_ptr<HistEntry> entry) {
    m_List.addEntry(entry.get());
    m_pData->m_Entries.push_back(std::move(entry));
    if (m_pSink != nullptr && m_List.size() % COUNT_STEP == 0) post(OnHistoryCount, 0, m_List.size());
    return 0;
}

// An empty group list lists nothing and returns 0. The entry points at the copy from addObject,
// while each group's content is read from handle, the object after the change; a null group leaves
// its item empty.
std::int32_t HistProvider::addObjectEntry(const KessTypes::Binary16& objID, ObjHandle* handle, std::uint16_t origin,
                                          std::uint64_t time, const std::vector<HistGroupHeader>& groups) {
    if (groups.empty()) return 0;
    const auto found = m_Objects.find(objID);
    if (found == m_Objects.end() || handle == nullptr || handle->getObj() == nullptr) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("HistProvider"), "addEntry failed. Error code: " << Result::NOT_REGISTERED);
        return Result::NOT_REGISTERED;
    }
    auto entry = std::make_unique<HistEntry>(static_cast<std::uint8_t>(groups.size()));
    entry->m_pObj = found->second.copy->getObj();
    entry->m_nOrigin = origin;
    entry->m_nTime = time;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        HistGroupItem& item = entry->m_pItems[i];
        item.GrpIdx = groups[i].getGrpIdx();
        item.Multi = groups[i].getMulti();
        Group* group = nullptr;
        bool isDefault = false;
        handle->getObj()->getGroup(group, item.GrpIdx, EGroupAccess_READ, isDefault);
        if (group != nullptr) item.setContent(group->getBuffer(), group->getSize());
    }
    return appendChange(std::move(entry));
}

// The length argument is unused; the stored length is the group's present size.
std::int32_t HistProvider::addGroupEntry(const KessTypes::Binary16& objID, std::uint8_t groupIndex,
                                         std::uint16_t origin, std::uint64_t time, std::uint16_t multi,
                                         std::uint32_t /*length*/, ObjHandle* handle) {
    const auto found = m_Objects.find(objID);
    if (found == m_Objects.end() || handle == nullptr || handle->getObj() == nullptr) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("HistProvider"), "addEntry failed. Error code: " << Result::NOT_REGISTERED);
        return Result::NOT_REGISTERED;
    }
    auto entry = std::make_unique<HistEntry>(1);
    entry->m_pObj = found->second.copy->getObj();
    entry->m_nOrigin = origin;
    entry->m_nTime = time;
    HistGroupItem& item = entry->m_pItems[0];
    item.GrpIdx = groupIndex;
    item.Multi = multi;
    Group* group = nullptr;
    bool isDefault = false;
    handle->getObj()->getGroup(group, groupIndex, EGroupAccess_READ, isDefault);
    if (group != nullptr) item.setContent(group->getBuffer(), group->getSize());
    return appendChange(std::move(entry));
}

// Bases are added in the map's ObjID order, and addEof then sorts them by time ahead of the
// changes; m_nPrepared is stored last, once the list is complete.
void HistProvider::finish(std::uint32_t prepared) {
    for (auto& [id, record] : m_Objects) m_List.addBase(record.base);
    m_List.addEof();
    m_List.share(m_pData);
    m_nPrepared.store(prepared);
}

// OnHistoryCount events carry wait ID 0, and all others carry the request's wait ID; without a
// sink nothing is posted.
void HistProvider::post(int type, std::int32_t code, std::int64_t value) {
    if (m_pSink == nullptr) return;
    auto* evt = new Evt(static_cast<EEvtType>(type));
    evt->m_unReferenceID = m_nRequestID;
    evt->m_unWaitID = type == OnHistoryCount ? 0 : m_nWaitID;
    evt->m_nErrorCode = code;
    evt->m_llValue = value;
    m_pSink->post(evt);
}

// The last count goes out before OnHistoryReceived, so the receiver has the total when the result
// arrives.
void HistProvider::setResult(std::int32_t result) {
    post(OnHistoryCount, 0, m_List.size());
    post(OnHistoryReceived, result, 0);
}

// finish runs first, so isPrepared is true and getList works before the two events report code.
void HistProvider::fail(std::int32_t code) {
    finish(1);
    post(OnResponse, code, 0);
    post(OnHistoryReceived, code, 0);
}

void HistProvider::loadOriginIdMap(const std::string& dir) { m_pData->m_pStore->loadOriginIdMap(dir); }

void HistProvider::getList(HistObjList& out) const { out = m_List; }

// ---------------------------------------------------------------- preparer

HistPreparer::~HistPreparer() { stop(); }

std::int32_t HistPreparer::setup(ObjManager* store, SelectConf* selectConf) {
    if (store == nullptr || selectConf == nullptr) return Result::INVALID_ARGUMENT;
    m_pObjMng = store;
    m_pSelectConf = selectConf;
    return 0;
}

// A thread cannot join itself, so the call returns when the reading's own thread asks; the thread
// is moved out under the lock, so only one caller joins it.
void HistPreparer::joinThread() {
    std::thread ended;
    {
        KessTools::MutexLock lock(m_ThreadLock);
        if (!m_Thread.joinable() || m_Thread.get_id() == std::this_thread::get_id()) return;
        ended = std::move(m_Thread);
    }
    // Joined without the lock: that thread may be starting the next queued reading.
    ended.join();
}

// The flag is set before joining: the reading checks stopRequested between pages and periods and
// ends with HISTORY_STOPPED.
void HistPreparer::stop() {
    m_nStop.store(1);
    joinThread();
}

void HistPreparer::setProvider(std::shared_ptr<HistProvider> provider) {
    KessTools::MutexLock lock(m_ProviderLock);
    m_pProvider = std::move(provider);
}

bool HistPreparer::isRunningFor(const HistProvider* provider) const {
    KessTools::MutexLock lock(m_ProviderLock);
    return m_bRunning.load() && m_pProvider.get() == provider;
}

HistProvider* HistPreparer::getProvider() const {
    KessTools::MutexLock lock(m_ProviderLock);
    return m_pProvider.get();
}

std::int32_t HistPreparer::prepare(const std::string& dir, std::shared_ptr<HistProvider> provider,
                                   ObjHistMng* history, bool synchronous, bool useGivenPath) {
    if (m_pObjMng == nullptr || provider == nullptr || history == nullptr) return Result::INVALID_ARGUMENT;
    bool expected = false;
    // Only one reading gets in: a call made while m_bRunning is true gets HISTORY_BUSY.
    if (!m_bRunning.compare_exchange_strong(expected, true)) return Result::HISTORY_BUSY;
    // The previous reading's thread has ended its work; collect it (unless this is that thread,
    // going on with a queued request).
    joinThread();
    m_nStop.store(0);
    m_nStartTime = KessTools::KMTime::getCurrentTime();
    setProvider(provider);
    std::int32_t result = 0;
    {
        // Filter attributes are read under the node store's lock, each only if the one before
        // succeeded, so the first failure is the result.
        KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
        ObjHandle*& filter = provider->filterObject();
        if (filter == nullptr) {
            result = Result::INVALID_ARGUMENT;
        } else {
            getSelect(filter)->setConf(m_pObjMng, m_pSelectConf);
            unsigned long long t0 = 0, t1 = 0;
            std::uint8_t option = 0;
            float minDelta = 0;
            std::uint32_t maxNumbers = 0;
            if (result == 0) result = m_pObjMng->getAttrib<DT::Tick>(filter, HistFilterAttrib::T0, &t0, 0);
            if (result == 0) result = m_pObjMng->getAttrib<DT::Tick>(filter, HistFilterAttrib::T1, &t1, 0);
            if (result == 0)
                result = m_pObjMng->getAttrib<DT::Byte>(filter, HistFilterAttrib::HIST_OPTION, &option, 0);
            if (result == 0)
                result = m_pObjMng->getAttrib<DT::Float>(filter, HistFilterAttrib::MIN_DELTA, &minDelta, 0);
            if (result == 0)
                result = m_pObjMng->getAttrib<DT::UInt32>(filter, HistFilterAttrib::MAX_NUMBERS, &maxNumbers, 0);
            // Whole seconds: 0.9 s does not thin, 1.5 s thins at 1000 ms.
            m_nMinDelta = minDelta > 0 ? static_cast<std::uint64_t>(minDelta) * 1000 : 0;
            m_nMaxNumbers = maxNumbers == 0 ? 0x7FFFFFFF : maxNumbers;
            // kWholeHistory overrides the filter's T0 and T1; any other option keeps them.
            m_nT0 = option == kWholeHistory ? 0 : t0;
            m_nT1 = option == kWholeHistory ? kHistOpenEnd : t1;
            KVA_LOG(ELogLevel_DEBUG, KVA_LOC("HistPreparer"),
                    "m_nT0=" << m_nT0 << " m_nT1=" << m_nT1 << " m_histOpt=" << int(option)
                             << " m_nMinDelta=" << m_nMinDelta << " m_unMaxNumbers=" << m_nMaxNumbers);
        }
    }
    // A rejected request is undone here and posts no event; m_bRunning goes back to false, so the
    // next prepare can start.
    if (result != 0) {
        setProvider(nullptr);
        m_nStop.store(1);
        m_bRunning.store(false);
        return result;
    }
    m_Dir = dir;
    m_bUseGivenPath = useGivenPath;
    m_pHistory = history;
    // A synchronous call returns run's result. Otherwise prepare returns 0 at once, the outcome
    // comes only through the provider's events, and m_OnIdle runs on the new thread after run.
    if (synchronous) return run();
    KessTools::MutexLock lock(m_ThreadLock);
    m_Thread = std::thread([this] {
        run();
        if (m_OnIdle) m_OnIdle();
    });
    return 0;
}

// The local shared_ptr keeps the provider alive until run returns.
std::int32_t HistPreparer::run() {
    std::shared_ptr<HistProvider> provider;
    {
        KessTools::MutexLock lock(m_ProviderLock);
        provider = m_pProvider;
    }
    Select* select = getSelect(provider->filterObject());
    const std::int32_t result = m_pHistory->readHistory(m_Dir, this, select, m_bUseGivenPath, m_nT0, m_nT1,
                                                        m_nMinDelta, m_nMaxNumbers);
    // Origins come from the same directory the read store used: dir when useGivenPath is set, and
    // otherwise the data path.
    provider->loadOriginIdMap(m_bUseGivenPath ? m_Dir : m_pHistory->getDataPath());
    const std::uint64_t end = KessTools::KMTime::getCurrentTime();
    KVA_LOG(ELogLevel_INFO, KVA_LOC("HistPreparer"),
            "duration of history process: " << end << " - " << m_nStartTime << " = " << (end - m_nStartTime));
    // The preparer is marked idle before setResult posts, so a receiver of OnHistoryReceived finds
    // isRunning false and can call prepare again.
    setProvider(nullptr);
    m_pHistory = nullptr;
    m_nStop.store(1);
    m_bRunning.store(false);
    provider->setResult(result);
    return result;
}

}  // namespace KessVaro
