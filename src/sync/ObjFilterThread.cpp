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
    const std::uint64_t now = KMTime::getCurrentTime();
    return now > start ? now - start : 0;
}

// Orders handles by the object they stand for, so results compare by identity.
bool byObject(ObjHandle* a, ObjHandle* b) { return a->getObj() < b->getObj(); }

}  // namespace

ObjFilterThread::ObjFilterThread() = default;

ObjFilterThread::~ObjFilterThread() { stop(); }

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

std::int32_t ObjFilterThread::addJobWithPrevious(ObjHandle* filter, ObjHandle* previous, std::uint32_t,
                                                 DDI* transport, ServiceEntry* service, MUEntry* mainUnit) {
    return queue(filter, previous, transport, service, mainUnit, mainUnit);
}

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
    if (!job.service || !transport || (remote && !job.mainUnit)) {
        release(job);
        return Result::INVALID_ARGUMENT;
    }
    {
        Lock lock(m_csJobs);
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

void ObjFilterThread::addStatistics(const ExeFilterInfo& info) {
    Lock lock(m_csStatistics);
    if (m_Statistics.size() >= MAX_STATISTICS) m_Statistics.pop_front();
    m_Statistics.push_back(info);
}

void ObjFilterThread::release(FilterJob& job) {
    ObjManager* store = m_ppStore ? *m_ppStore : nullptr;
    if (job.filter) freeObjHandle(store, job.filter);
    if (job.previous) freeObjHandle(store, job.previous);
    if (job.service && job.holder) job.holder->releaseService(job.service);
    if (job.mainUnit && job.transport) job.transport->releaseMU(job.mainUnit);
    job = FilterJob{};
}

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
        if (getSelect(m_pStatement) == nullptr) break;
        while (!isStopRequested()) {
            FilterJob job;
            std::size_t queueSize = 0;
            {
                Lock lock(m_csJobs);
                if (m_Jobs.empty()) break;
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

void ObjFilterThread::execute(FilterJob& job, std::size_t queueSize) {
    ObjManager* store = *m_ppStore;
    const std::uint64_t start = KMTime::getCurrentTime();
    ExeFilterInfo info;
    info.StartTime = start;
    ++m_nTotal;
    Binary16 filterId;
    Binary16 owner;
    bool ownerKnown = false;
    DT::Byte::type kind = 0;
    std::int32_t kindRead = 0;
    {
        Lock lock(store->getLock());
        kindRead = store->getAttrib<DT::Byte>(job.filter, FILTER_ATTRIB_MODE, &kind, 0);
        store->getObjPropID(job.filter, filterId);
        ownerKnown = store->getObjOwner(job.filter, owner) >= 0;
    }
    KVA_LOG(KessTools::ELogLevel_INFO, "ObjFilterThread",
            "executing filter with ObjId=" << Convert::toAString(filterId) << ", pExeFilter=" << static_cast<const void*>(&job)
                                           << ", pExeFilter->m_pHObjFilterPrev="
                                           << static_cast<const void*>(job.previous) << ", nQueueSize=" << queueSize);

    getSelect(m_pStatement)->setConf(*m_ppStore, m_pSelectConf);
    if (kindRead < 0) return;
    std::vector<ObjHandle*> entered;
    std::vector<ObjHandle*> left;
    if (selectResult(job.filter, entered) != 0) return;
    if (job.previous && kind != 1) {
        std::vector<ObjHandle*> previous;
        if (selectResult(job.previous, previous) != 0) {
            freeObjHandles(store, entered);
            return;
        }
        std::vector<ObjHandle*> current;
        current.swap(entered);
        std::set_difference(previous.begin(), previous.end(), current.begin(), current.end(), std::back_inserter(left),
                            byObject);
        std::set_difference(current.begin(), current.end(), previous.begin(), previous.end(),
                            std::back_inserter(entered), byObject);
        // The differences hold no references of their own: take them before the full results go.
        for (ObjHandle* h : left) addObjHandleRef(store, h);
        for (ObjHandle* h : entered) addObjHandleRef(store, h);
        freeObjHandles(store, previous);
        freeObjHandles(store, current);
    }

    // Routing: through the other MainUnit when the service is one of its own, else straight to it.
    PublishMsg& msg = m_Msg;
    auto* endpoint = dynamic_cast<TCPConnectorMainUnit*>(job.transport);
    const Binary16 ownId = endpoint && endpoint->getOwnMU() ? endpoint->getOwnMU()->m_MainUnitID.load() : Binary16::EMPTY;
    msg.setSystemID(job.transport->getSystemID());
    msg.setSenderMU(ownId);
    msg.setPublisher(EDDIEndpointType_MainUnit, ownId);
    KessTools::Socket socket;
    if (job.mainUnit) {
        msg.setReceiverMU(job.mainUnit->m_MainUnitID);
        socket = job.mainUnit->m_Socket;
    } else {
        msg.setReceiverService(job.service->m_ServiceID);
        socket = job.service->m_Socket;
    }

    ObjectPublish publish(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
    publish.m_ObjDistributionReason = 1;
    publish.m_FilterID = filterId;
    QueryObjects query;
    query.m_FilterID = filterId;
    query.m_ExecutionTime = elapsed(start);
    info.SelectedTime = KMTime::getCurrentTime();
    info.FilterID = filterId;

    if (ownerKnown) {
        msg.setConsumers({owner}, CONSUMER_SERVICE);
        const bool sent = query.write(msg) && job.transport->send(&msg) == 0;
        msg.clearConsumers();
        if (!sent) {
            freeObjHandles(store, entered);
            freeObjHandles(store, left);
            return;
        }
        info.OwnerID = owner;
    }

    auto sendObject = [&](ObjHandle* handle) -> std::int32_t {
        ObjProps props;
        std::int32_t rc;
        {
            Lock lock(store->getLock());
            rc = store->getObjProperties(handle, props);
            if (rc >= 0) rc = ObjMsgReaderWriter::writeObjPublish(publish, store, handle, props, msg, nullptr, false);
        }
        if (rc >= 0) rc = job.transport->send(&msg, socket);
        if (rc < 0) return rc;
        ++query.m_Count;
        info.DataSizeSent += msg.getSize();
        return 0;
    };

    for (ObjHandle* handle : entered) {
        const std::int32_t rc = sendObject(handle);
        if (rc != 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "ObjFilterThread",
                    "filter with ObjId=" << Convert::toAString(filterId) << " executed, currObjs.size()=" << entered.size()
                                         << ", ellapsed time dt=" << elapsed(start) << "ms" << ", nErr=" << rc);
            break;
        }
        if (isStopRequested()) break;
    }

    if (!left.empty()) {
        // A remote MainUnit holds one copy per object for all filters of the service: an object another
        // of its filters still selects must stay there.
        std::vector<bool> kept(left.size(), false);
        if (job.mainUnit) {
            // The service's filter lists change under the store's lock.
            Lock lock(store->getLock());
            for (const ServiceFilterList* list : {&job.service->m_SubscribeFilters, &job.service->m_QueryOnceFilters})
                for (const ServiceFilter& f : *list) {
                    if (f.m_pHandle == job.filter || f.m_pHandle->getObj() == job.filter->getObj() || !f.m_pSelect)
                        continue;
                    for (std::size_t i = 0; i < left.size(); ++i)
                        if (!kept[i] && f.m_pSelect->isObjSelected(left[i])) kept[i] = true;
                }
        }
        publish.m_PublishObjPublication = EObjPublication_Last;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (kept[i]) continue;
            ObjHandle* handle = left[i];
            const std::int32_t rc = sendObject(handle);
            if (rc != 0) {
                KVA_LOG(KessTools::ELogLevel_ERROR, "ObjFilterThread",
                        "filter with ObjId=" << Convert::toAString(filterId) << " executed, prevObjs.size()=" << left.size()
                                             << ", ellapsed time dt=" << elapsed(start) << "ms" << ", nErr=" << rc);
                break;
            }
            if (isStopRequested()) break;
        }
    }

    query.m_State = 2;
    query.m_ExecutionTime = elapsed(start);
    if (ownerKnown) msg.setConsumers({owner}, CONSUMER_SERVICE);
    else msg.clearConsumers();
    if (query.write(msg)) job.transport->send(&msg);
    msg.clearConsumers();
    KVA_LOG(KessTools::ELogLevel_INFO, "ObjFilterThread",
            "filter with ObjId=" << Convert::toAString(filterId) << " executed, currObjs.size()=" << entered.size()
                                 << ", ellapsed time dt=" << elapsed(start) << "ms");

    info.FinishedTime = KMTime::getCurrentTime();
    info.ObjectsCount = query.m_Count;
    addStatistics(info);
    freeObjHandles(store, entered);
    freeObjHandles(store, left);
}

}  // namespace KessVaro
