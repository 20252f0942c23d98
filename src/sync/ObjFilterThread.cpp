/*
 * Runs filter jobs on a thread of its own. queue takes references on the service entry and on any
 * remote MainUnit and appends the job; run takes jobs one at a time, executes each and releases
 * its references. An execution selects the filter's result, or its change against a previous
 * filter, announces a query to the filter's owner, publishes the entered objects and then, marked
 * last, those that left, closes the query and records statistics. run does nothing unless init
 * gave it a store.
 */
#include "sync/ObjFilterThread.h"

#include <algorithm>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Filters.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/QueryObjects.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjPayloads.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using KessTypes::Convert;
using Lock = KessTools::CriticalSection::Lock;

namespace {
using namespace StatementAttrib;

constexpr std::uint8_t CONSUMER_SERVICE = 2;

// Where-part attributes of the statement that keeps objects out of every result.

std::uint64_t elapsed(std::uint64_t start) {
    // Clamps to 0 when the clock reads earlier than the start.
    const std::uint64_t now = KMTime::getCurrentTime();
    return now > start ? now - start : 0;
}

// Orders handles by the object they stand for, so results compare by identity.
bool byObject(ObjHandle* a, ObjHandle* b) { return a->getObj() < b->getObj(); }

}  // namespace

ObjFilterThread::ObjFilterThread() = default;

ObjFilterThread::~ObjFilterThread() { stop(); }

// The address of the caller's store pointer is kept and read on each use, so the store in use is
// always the one the caller's variable holds at that moment.
std::int32_t ObjFilterThread::init(ObjManager*& store, SelectConf* selectConf) {
    m_ppStore = &store;
    m_pSelectConf = selectConf;
    return 0;
}

std::int32_t ObjFilterThread::start() {
    m_nRun = 1;
    m_Runner.setPriority(-1);
    return m_Runner.start();
}

// The run flag is cleared and a stop requested, then the event is signalled so a waiting loop
// wakes up and sees the request, and only then is the runner stopped. Jobs still queued are taken
// out under the lock and released outside it.
void ObjFilterThread::stop() {
    m_nRun = 0;
    m_Runner.requestStop();
    m_Event.signal();
    m_Runner.stop();
    std::deque<FilterJob> left;
    {
        Lock lock(m_csJobs);
        left.swap(m_Jobs);
    }
    for (FilterJob& job : left) release(job);
}

std::int32_t ObjFilterThread::addJob(ObjHandle* filter, std::uint32_t, DDI* transport, ServiceEntry* service,
                                     MUEntry* mainUnit) {
    return queue(filter, nullptr, transport, service, mainUnit, nullptr);
}

// With a previous filter, the given MainUnit is also the job's remote receiver and gets its own
// reference. In addJob it only names the entry that holds the service.
std::int32_t ObjFilterThread::addJobWithPrevious(ObjHandle* filter, ObjHandle* previous, std::uint32_t,
                                                 DDI* transport, ServiceEntry* service, MUEntry* mainUnit) {
    return queue(filter, previous, transport, service, mainUnit, mainUnit);
}

// From here on the job owns the filter and previous handles, which release frees on every path.
// References on the service, taken through its holder, and on the remote MainUnit, taken through
// the transport, keep both entries usable until the job is released.
std::int32_t ObjFilterThread::queue(ObjHandle* filter, ObjHandle* previous, DDI* transport, ServiceEntry* service,
                                    MUEntry* holder, MUEntry* remote) {
    FilterJob job;
    job.filter = filter;
    job.previous = previous;
    job.transport = transport;
    // The job keeps its entries alive: a service may leave while its job waits.
    if (holder && service) job.service = holder->getService(service->m_ServiceID);
    job.holder = job.service ? holder : nullptr;
    if (remote && transport) job.mainUnit = transport->getMU(remote->m_MainUnitID);
    // Without a service reference, a transport, or the requested remote entry, the job is refused
    // after freeing whatever it already took.
    if (!job.service || !transport || (remote && !job.mainUnit)) {
        release(job);
        return Result::INVALID_ARGUMENT;
    }
    {
        Lock lock(m_csJobs);
        // Once pushed, the job is emptied so its references belong to the queue; the check below
        // tells the two cases apart by the filter pointer.
        if (m_Jobs.size() < MAX_JOBS) {
            m_Jobs.push_back(job);
            job = FilterJob{};
        }
    }
    if (job.filter == nullptr) {
        m_Event.signal();
        return 0;
    }
    // Queue full: the job goes without notice, but its references must not stay behind.
    release(job);
    return 0;
}

std::size_t ObjFilterThread::getPendingCount() {
    Lock lock(m_csJobs);
    return m_Jobs.size();
}

std::vector<ExeFilterInfo> ObjFilterThread::getStatistics() {
    Lock lock(m_csStatistics);
    return {m_Statistics.begin(), m_Statistics.end()};
}

void ObjFilterThread::copyStatistics(std::vector<ExeFilterInfo>& entries, std::size_t& pending,
                                     std::uint32_t& total) {
    entries = getStatistics();
    pending = getPendingCount();
    total = static_cast<std::uint32_t>(getTotal());
}

// At most MAX_STATISTICS entries are kept; the oldest one makes room for the next.
void ObjFilterThread::addStatistics(const ExeFilterInfo& info) {
    Lock lock(m_csStatistics);
    if (m_Statistics.size() >= MAX_STATISTICS) m_Statistics.pop_front();
    m_Statistics.push_back(info);
}

// Emptying the job afterwards makes a second release free nothing more.
void ObjFilterThread::release(FilterJob& job) {
    ObjManager* store = m_ppStore ? *m_ppStore : nullptr;
    if (job.filter) freeObjHandle(store, job.filter);
    if (job.previous) freeObjHandle(store, job.previous);
    if (job.service && job.holder) job.holder->releaseService(job.service);
    if (job.mainUnit && job.transport) job.transport->releaseMU(job.mainUnit);
    job = FilterJob{};
}

// Builds the where-part of the statement whose selection is removed from every result. The four
// arrays are parallel: entry i of each one forms condition i.
std::int32_t ObjFilterThread::createStatement() {
    ObjManager& store = **m_ppStore;
    Lock lock(store.getLock());
    std::int32_t rc = store.newObj(m_pStatement, Statement::mc_TypeID, Binary16::EMPTY, 0, Binary16::EMPTY);
    const unsigned char conditions[3] = {0, 1, 2};
    const unsigned char kinds[3] = {2, 10, 7};
    const unsigned char operators[3] = {5, 0, 0};
    const Binary16 values[3] = {Binary16::EMPTY, Binary16(std::int32_t{1}), Binary16::MAX};
    if (rc >= 0)
        rc = store.setAttribUnsave<DT::Byte>(m_pStatement, false, 0, Binary16::EMPTY, PART_COND, conditions, 3, false);
    if (rc >= 0)
        rc = store.setAttribUnsave<DT::Byte>(m_pStatement, false, 0, Binary16::EMPTY, PART_KIND, kinds, 3, false);
    if (rc >= 0)
        rc = store.setAttribUnsave<DT::Byte>(m_pStatement, false, 0, Binary16::EMPTY, PART_OP, operators, 3, false);
    if (rc >= 0)
        rc = store.setAttribUnsave<DT::Binary16>(m_pStatement, false, 0, Binary16::EMPTY, PART_VALUE, values, 3, false);
    return rc < 0 ? rc : 0;
}

// Creates the statement once, then loops: drain the queue one job at a time, executing each
// outside the job lock so that queue can keep adding, then wait for the event. If the statement
// cannot be created the thread ends before any job runs; otherwise the statement is freed when the
// loop ends.
void ObjFilterThread::run() {
    if (m_ppStore == nullptr || *m_ppStore == nullptr) return;
    const std::int32_t rc = createStatement();
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_FATAL, "ObjFilterThread",
                "unable to create temporary public filter object, Error " << rc);
        if (m_pStatement) freeObjHandle(*m_ppStore, m_pStatement);
        return;
    }
    for (;;) {
        if (isStopRequested() || m_nRun == 0) break;
        // A statement without a Select ends the loop as well.
        if (getSelect(m_pStatement) == nullptr) break;
        while (!isStopRequested()) {
            FilterJob job;
            std::size_t queueSize = 0;
            {
                Lock lock(m_csJobs);
                if (m_Jobs.empty()) break;
                // The size is taken before the pop, for the log line only.
                queueSize = m_Jobs.size();
                job = m_Jobs.front();
                m_Jobs.pop_front();
            }
            execute(job, queueSize);
            release(job);
        }
        m_Event.wait();
    }
    freeObjHandle(*m_ppStore, m_pStatement);
}

// Runs the filter's select, removes whatever the statement selects, and sorts the rest by object
// so that two results can be compared with set_difference. On failure the handles gathered are
// freed and the code is returned.
std::int32_t ObjFilterThread::selectResult(ObjHandle* filter, std::vector<ObjHandle*>& out) {
    std::int32_t rc = Select::checkType(filter, *m_ppStore, m_pSelectConf, out);
    if (rc >= 0) rc = getSelect(m_pStatement)->removeSelected(out);
    if (rc < 0) {
        freeObjHandles(*m_ppStore, out);
        return rc;
    }
    std::sort(out.begin(), out.end(), byObject);
    return 0;
}

// One run of a filter job: what it read of the filter, the change of its result and what is sent.
// The handles of the result are freed when the run ends, however it ends.
struct ObjFilterThread::FilterRun {
    // StartTime takes the value of start, which is set when the run is constructed.
    FilterRun(FilterJob& filterJob, ObjManager* filterStore) : job(filterJob), store(filterStore) {
        info.StartTime = start;
    }
    ~FilterRun() {
        // Frees both result lists however execute returns.
        freeObjHandles(store, entered);
        freeObjHandles(store, left);
    }
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    FilterJob& job;
    ObjManager* store;
    const std::uint64_t start = KMTime::getCurrentTime();
    ExeFilterInfo info;
    Binary16 filterId;
    Binary16 owner;
    bool ownerKnown = false;
    DT::Byte::type kind = 0;
    // A negative value means the filter's mode could not be read, which ends the run before
    // selecting.
    std::int32_t kindRead = 0;
    std::vector<ObjHandle*> entered;
    std::vector<ObjHandle*> left;
    // The connection of the entry the job holds, not a copy: a copy would keep the number of a
    // connection lost meanwhile, which a later connection may have taken.
    KessTools::Socket* socket = nullptr;
    ObjectPublish publish{EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal};
    QueryObjects query;
};

// Reads the mode, the ID and the owner under the store's lock. An owner that cannot be read leaves
// ownerKnown false, which changes how the query messages are addressed.
void ObjFilterThread::readFilter(FilterRun& run) {
    Lock lock(run.store->getLock());
    run.kindRead = run.store->getAttrib<DT::Byte>(run.job.filter, FILTER_ATTRIB_MODE, &run.kind, 0);
    run.store->getObjPropID(run.job.filter, run.filterId);
    run.ownerKnown = run.store->getObjOwner(run.job.filter, run.owner) >= 0;
}

// Without a previous filter, or with a kind of 1, the whole current result counts as entered and
// nothing as left. Otherwise both sorted results are split: left is previous minus current,
// entered is current minus previous, and objects in both are not sent again. For example previous
// {A,B,C} and current {B,C,D} give left {A} and entered {D}.
bool ObjFilterThread::selectChange(FilterRun& run) {
    if (selectResult(run.job.filter, run.entered) != 0) return false;
    if (!run.job.previous || run.kind == 1) return true;
    std::vector<ObjHandle*> previous;
    // If the previous result fails, the current one still in entered is freed by the run's
    // destructor.
    if (selectResult(run.job.previous, previous) != 0) return false;
    std::vector<ObjHandle*> current;
    current.swap(run.entered);
    std::set_difference(previous.begin(), previous.end(), current.begin(), current.end(),
                        std::back_inserter(run.left), byObject);
    std::set_difference(current.begin(), current.end(), previous.begin(), previous.end(),
                        std::back_inserter(run.entered), byObject);
    // The differences hold no references of their own: take them before the full results go.
    for (ObjHandle* h : run.left) addObjHandleRef(run.store, h);
    for (ObjHandle* h : run.entered) addObjHandleRef(run.store, h);
    freeObjHandles(run.store, previous);
    freeObjHandles(run.store, current);
    return true;
}

void ObjFilterThread::addressResult(FilterRun& run) {
    // Routing: through the other MainUnit when the service is one of its own, else straight to it.
    PublishMsg& msg = m_Msg;
    const FilterJob& job = run.job;
    // The own MainUnit ID comes from the transport only when it is a TCPConnectorMainUnit with an
    // own entry; otherwise sender and publisher are set to EMPTY.
    auto* endpoint = dynamic_cast<TCPConnectorMainUnit*>(job.transport);
    const Binary16 ownId = endpoint && endpoint->getOwnMU() ? endpoint->getOwnMU()->m_MainUnitID.load() : Binary16::EMPTY;
    msg.setSystemID(job.transport->getSystemID());
    msg.setSenderMU(ownId);
    msg.setPublisher(EDDIEndpointType_MainUnit, ownId);
    if (job.mainUnit) {
        msg.setReceiverMU(job.mainUnit->m_MainUnitID);
        // The socket pointer stays valid for the whole run, because the job holds a reference on
        // the entry it points into.
        run.socket = &job.mainUnit->m_Socket;
    } else {
        msg.setReceiverService(job.service->m_ServiceID);
        run.socket = &job.service->m_Socket;
    }
}

// Fills in the filter ID, execution time and statistics, then, only when the owner is known,
// announces the query to that owner. A failed announcement stops the run before any object goes
// out; with no owner nothing is announced, but the objects are still sent.
bool ObjFilterThread::openQuery(FilterRun& run) {
    PublishMsg& msg = m_Msg;
    run.publish.m_ObjDistributionReason = 1;
    run.publish.m_FilterID = run.filterId;
    run.query.m_FilterID = run.filterId;
    run.query.m_ExecutionTime = elapsed(run.start);
    run.info.SelectedTime = KMTime::getCurrentTime();
    run.info.FilterID = run.filterId;
    if (!run.ownerKnown) return true;
    msg.setConsumers({run.owner}, CONSUMER_SERVICE);
    const bool sent = run.query.write(msg) && run.job.transport->send(&msg) == 0;
    msg.clearConsumers();
    if (!sent) return false;
    run.info.OwnerID = run.owner;
    return true;
}

// The message is written under the store's lock and sent after the lock is released. Count and
// data size grow only for objects that were actually sent, so the closing query reports how many
// got out.
std::int32_t ObjFilterThread::sendResultObject(FilterRun& run, ObjHandle* handle) {
    PublishMsg& msg = m_Msg;
    ObjProps props;
    std::int32_t rc;
    {
        Lock lock(run.store->getLock());
        rc = run.store->getObjProperties(handle, props);
        if (rc >= 0) rc = ObjMsgReaderWriter::writeObjPublish(run.publish, run.store, handle, props, msg, nullptr, false);
    }
    if (rc >= 0) rc = run.job.transport->send(&msg, *run.socket);
    if (rc < 0) return rc;
    ++run.query.m_Count;
    run.info.DataSizeSent += msg.getSize();
    return 0;
}

// Entries marked in kept are skipped, and an empty kept skips none. The first failed send is
// logged and ends the list; a stop request also ends it between two objects.
void ObjFilterThread::sendEach(FilterRun& run, const std::vector<ObjHandle*>& handles, const std::vector<bool>& kept,
                               const char* listName) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (i < kept.size() && kept[i]) continue;
        const std::int32_t rc = sendResultObject(run, handles[i]);
        if (rc != 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "ObjFilterThread",
                    "filter with ObjId=" << Convert::toAString(run.filterId) << " executed, " << listName
                                         << ".size()=" << handles.size() << ", ellapsed time dt="
                                         << elapsed(run.start) << "ms" << ", nErr=" << rc);
            break;
        }
        if (isStopRequested()) break;
    }
}

std::vector<bool> ObjFilterThread::keptByOtherFilters(const FilterRun& run) {
    // A remote MainUnit holds one copy per object for all filters of the service: an object another
    // of its filters still selects must stay there.
    std::vector<bool> kept(run.left.size(), false);
    const FilterJob& job = run.job;
    // Results sent straight to a service skip this check, so every object that left is sent.
    if (!job.mainUnit) return kept;
    // The service's filter lists change under the store's lock.
    Lock lock(run.store->getLock());
    for (const ServiceFilterList* list : {&job.service->m_SubscribeFilters, &job.service->m_QueryOnceFilters})
        for (const ServiceFilter& f : *list) {
            // The job's own filter is skipped both by handle and by object, since the list may
            // hold a different handle to the same filter; filters without a select are skipped
            // too.
            if (f.m_pHandle == job.filter || f.m_pHandle->getObj() == job.filter->getObj() || !f.m_pSelect) continue;
            for (std::size_t i = 0; i < run.left.size(); ++i)
                if (!kept[i] && f.m_pSelect->isObjSelected(run.left[i])) kept[i] = true;
        }
    return kept;
}

void ObjFilterThread::sendLeft(FilterRun& run) {
    if (run.left.empty()) return;
    const std::vector<bool> kept = keptByOtherFilters(run);
    // The publication mark changes only after the entered objects went out, so only objects that
    // left carry Last.
    run.publish.m_PublishObjPublication = EObjPublication_Last;
    sendEach(run, run.left, kept, "prevObjs");
}

// State 2 and the final execution time close the query. Unlike the announcement, the closing
// message is sent even when the owner is unknown, then with no consumers.
void ObjFilterThread::closeQuery(FilterRun& run) {
    PublishMsg& msg = m_Msg;
    run.query.m_State = 2;
    run.query.m_ExecutionTime = elapsed(run.start);
    if (run.ownerKnown) msg.setConsumers({run.owner}, CONSUMER_SERVICE);
    else msg.clearConsumers();
    if (run.query.write(msg)) run.job.transport->send(&msg);
    msg.clearConsumers();
}

// Handles one job: counts it, reads the filter and configures the statement's shared Select, then
// selects, addresses, announces, sends entered and left objects and closes, in that order. Any
// early return skips the statistics entry. The run's destructor frees the result handles on every
// path, while the caller releases the job's own references.
void ObjFilterThread::execute(FilterJob& job, std::size_t queueSize) {
    FilterRun run(job, *m_ppStore);
    ++m_nTotal;
    readFilter(run);
    KVA_LOG(KessTools::ELogLevel_INFO, "ObjFilterThread",
            "executing filter with ObjId=" << Convert::toAString(run.filterId) << ", pExeFilter="
                                           << static_cast<const void*>(&job) << ", pExeFilter->m_pHObjFilterPrev="
                                           << static_cast<const void*>(job.previous) << ", nQueueSize=" << queueSize);
    // The Select is configured before the mode check, so it is set even for a run that stops right
    // after.
    getSelect(m_pStatement)->setConf(*m_ppStore, m_pSelectConf);
    if (run.kindRead < 0) return;
    if (!selectChange(run)) return;
    addressResult(run);
    if (!openQuery(run)) return;
    sendEach(run, run.entered, {}, "currObjs");
    sendLeft(run);
    closeQuery(run);
    KVA_LOG(KessTools::ELogLevel_INFO, "ObjFilterThread",
            "filter with ObjId=" << Convert::toAString(run.filterId) << " executed, currObjs.size()="
                                 << run.entered.size() << ", ellapsed time dt=" << elapsed(run.start) << "ms");
    run.info.FinishedTime = KMTime::getCurrentTime();
    run.info.ObjectsCount = run.query.m_Count;
    addStatistics(run.info);
}

}  // namespace KessVaro
