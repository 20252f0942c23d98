// Synchronisation of a service over the real local link: the MainUnit's synchronisation answers the
// service's request and sends the objects one sync filter selects (100k objects of mixed datatypes,
// the snapshot BM_LoadSnapshot/100000 loads); timed from the request until the service has applied the
// last object to its own store with the service framework's apply. Compare its objects per second with BM_LoadSnapshot/100000's.
// Each repetition fills a new service store in the same process (label "reused memory", as BM_LoadSnapshot):
// the memory the previous repetition's store gave back.
#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"
#include "AllocCounter.h"
#include "LinkEnds.h"
#include "SnapshotData.h"
#include "ThreadTimes.h"
#include "ddi/DDI.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "service/ServiceSyncRun.h"
#include "support/TempFolder.h"
#include "sync/Synchronisation.h"

namespace {

using namespace KessVaro;
using BenchData::kObjects;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;
namespace Types = KessVaroTest::Types;

const Binary16 kMU(std::int32_t{11});
const Binary16 kService(std::int32_t{12});

// The MainUnit end: its local link and the MainUnit side of the synchronisation.
class SyncingMainUnit : public BenchLink::MainUnitEnd {
public:
    explicit SyncingMainUnit(ObjManager* store)
        : BenchLink::MainUnitEnd(kMU), m_Sync(store, &KessTools::Logger::getInstance(), 0) {}
    ~SyncingMainUnit() override {
        close();
        m_Sync.stop();
    }
    using BenchLink::MainUnitEnd::onDDIMsg;
    // The request is answered by the synchronisation; its phase starts at once, as the service's
    // end record would start it.
    std::int32_t onDDIMsg(RequestMsg* request) override {
        if (request->getDataType() == ECustomMsgDataType_SyncRequest &&
            m_Sync.processServiceSyncRequest(*request, *this, own()) == 0)
            m_Sync.objSync().start();
        return 0;
    }

    Synchronisation m_Sync;
};

// The service end: a service framework, synchronising, with the snapshot's type definitions; the link's
// processing thread applies every object with the framework's apply in runs of the records queued
// behind each other, as the framework's own link does.
class ApplyingService : public MsgInterface {
public:
    ApplyingService(std::uint16_t port, const std::string& metadataFile) {
        std::filesystem::create_directories(resources.file("metadata"));
        std::filesystem::copy_file(metadataFile, resources.file("metadata/metadata.osd"));
        IntCommunicationConf conf;
        conf.Port = port;
        connector.init(conf, Binary16(), kService, this);
        connector.start();
        while (connector.localMU().m_MainUnitID != kMU || applyThread.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ApplyingService() override {
        connector.deinit();
        if (api) ServiceAPIFactory::destroyInstance(api);
    }
    // A new framework with an empty store, synchronising; false if it could not be initialised.
    bool begin() {
        ServiceAPI* fresh = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(resources.path());
        fresh->setConfig(config);
        if (fresh->initialise() != 0) {
            ServiceAPIFactory::destroyInstance(fresh);
            return false;
        }
        KessTools::Logger::getInstance().setLogLevel(KessTools::ELogLevel_WARN);
        auto* framework = static_cast<ServiceFramework*>(fresh);
        framework->sessions().setServiceState(EServiceState_SYNCHRONISING);
        api = fresh;
        done = false;
        target.store(framework);
        return true;
    }
    // The snapshot's objects registered in the framework's store; the framework is ended.
    std::size_t end() {
        auto* framework = target.exchange(nullptr);
        std::size_t count = 0;
        if (framework) {
            Lock lock(framework->store()->getLock());
            for (int i = 1; i <= kObjects; ++i)
                count += framework->store()->isObjRegistered(Types::PLAIN, Binary16(std::int32_t{i})) ? 1 : 0;
        }
        if (api) ServiceAPIFactory::destroyInstance(api);
        return count;
    }
    // What the framework's link hands a synchronising service: the record read once as its run reads
    // it, the object applied by the framework's apply (the framework is offline: it has no
    // synchronisation of its own to hand the record to).
    std::int32_t onDDIMsg(PublishMsg* msg) override {
        ServiceFramework* framework = target.load();
        if (msg->getDataType() != ECustomMsgDataType_SyncPublishObj || !framework) return 0;
        SyncPublishObj record;
        if (!record.read(*msg)) return 0;
        if (record.m_SyncState == SYNC_STATE_EOF) {
            done.store(true);
            done.notify_all();
            return 0;
        }
        return framework->incoming().applySyncRun(msg, [framework](PublishMsg* object, SyncRecordView& view) {
            if (view.readResult != 0) return view.readResult;
            return framework->incoming().applyObject(object, view.record.m_ObjHeader, EObjContentType_Object,
                                                     EObjPublication_Normal);
        });
    }
    std::int32_t onDDIMsg(ResponseMsg*) override { return 0; }
    std::int32_t onDDIMsg(RequestMsg*) override { return 0; }
    // The MainUnit's first message names the link's processing thread, the one that applies.
    std::int32_t onDDIMsg(MainUnitMsg*) override {
        if (applyThread.load() == 0) applyThread.store(static_cast<std::uint32_t>(::syscall(SYS_gettid)));
        return 0;
    }
    std::int32_t onDDIMsg(ServiceMsg*) override { return 0; }
    std::int32_t onRequestTimeout(RequestMsg*, std::uint64_t) override { return 0; }

    KessVaroTest::TempFolder resources;
    std::atomic<std::uint32_t> applyThread{0};
    TCPConnectorService connector;
    ServiceAPI* api = nullptr;
    std::atomic<ServiceFramework*> target{nullptr};
    std::atomic<bool> done{false};
};

void BM_SyncServiceFiltered100k(benchmark::State& state) {
    BenchData::LoadData& data = BenchData::loadData();
    FilesTest::FileStore source(data.sys.path());
    source.files.readMetadata(data.meta.path, true);
    if (source.files.loadPublicSnapshot(data.sys.path(), false) != 0) {
        state.SkipWithError("load failed");
        return;
    }
    ObjManager* sourceStore = &source.mng;
    SyncingMainUnit mu(sourceStore);
    ApplyingService service(mu.link->getListenPort(), data.meta.path);
    ServiceEntry* entry = mu.own().getService(kService);
    ObjHandle* filter = nullptr;
    {
        Lock lock(source.mng.getLock());
        Statement::objecttype(source.mng, Types::PLAIN, filter, 1, Binary16::EMPTY);
        const unsigned char valid = 1, kind = 2, sync = 1;
        source.mng.setAttribUnsave<DT::Bool>(filter, false, 2, Binary16::EMPTY, 0,
                                             reinterpret_cast<const DT::Bool::type*>(&valid), 1, false);
        source.mng.setAttribUnsave<DT::Byte>(filter, false, 2, Binary16::EMPTY, 15, &kind, 1, false);
        source.mng.setAttribUnsave<DT::Bool>(filter, false, 2, Binary16::EMPTY, 16,
                                             reinterpret_cast<const DT::Bool::type*>(&sync), 1, false);
        source.mng.registerObj(filter, Binary16::EMPTY, false);
    }
    if (!entry || entry->addFilter(sourceStore, filter, nullptr) != 0) {
        state.SkipWithError("no service entry or filter");
        return;
    }
    std::uint32_t reqId = 0;
    std::uint64_t allocations = 0;
    // Time on a core of the three threads a synchronisation passes: the MainUnit's sync thread (it
    // ends with its phase, so it is what the process spent beyond its living threads), the
    // service's receive thread and its processing thread, which applies.
    std::uint64_t syncNs = 0, receiveNs = 0, applyNs = 0, processNs = 0;
    std::uint64_t receiveSleeps = 0, applySleeps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!service.begin()) {
            state.SkipWithError("service not initialised");
            break;
        }
        RequestMsg request;
        SyncRequest(++reqId, 0, ESyncData_FilteredObjects).write(request);
        request.setReqID(reqId);
        request.setSender(EDDIEndpointType_Service, kService);
        request.setRequester(EDDIEndpointType_Service, kService);
        request.setReceiver(EDDIEndpointType_MainUnit, kMU);
        request.setResponder(EDDIEndpointType_MainUnit, kMU);
        const std::uint64_t allocationsBefore = KessVaroBench::allocationCount();
        const std::uint64_t processBefore = KessVaroBench::processOnCpu();
        const std::uint64_t livingBefore = KessVaroBench::livingThreadsOnCpu();
        const KessVaroBench::ThreadTimes receiveBefore = KessVaroBench::threadTimes("Service receive");
        const KessVaroBench::ThreadTimes applyBefore = KessVaroBench::threadTimes(service.applyThread.load());
        state.ResumeTiming();
        service.connector.send(&request);
        service.done.wait(false);
        state.PauseTiming();
        allocations += KessVaroBench::allocationCount() - allocationsBefore;
        const std::uint64_t syncLiving = KessVaroBench::threadTimes("ObjSync").onCpu;
        const KessVaroBench::ThreadTimes receiveAfter = KessVaroBench::threadTimes("Service receive");
        const KessVaroBench::ThreadTimes applyAfter = KessVaroBench::threadTimes(service.applyThread.load());
        receiveNs += receiveAfter.onCpu - receiveBefore.onCpu;
        applyNs += applyAfter.onCpu - applyBefore.onCpu;
        receiveSleeps += receiveAfter.sleeps - receiveBefore.sleeps;
        applySleeps += applyAfter.sleeps - applyBefore.sleeps;
        const std::uint64_t living = KessVaroBench::livingThreadsOnCpu() - livingBefore;
        const std::uint64_t process = KessVaroBench::processOnCpu() - processBefore;
        syncNs += (process > living ? process - living : 0) + syncLiving;
        processNs += process;
        mu.m_Sync.objSync().finish();
        if (service.end() != static_cast<std::size_t>(kObjects)) state.SkipWithError("not every object was applied");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.SetLabel("reused memory");
    // Both ends' allocations (operator new) from the request until the last object is applied.
    const double objects = static_cast<double>(state.iterations()) * kObjects;
    state.counters["allocs_per_obj"] = static_cast<double>(allocations) / objects;
    // Microseconds on a core per object.
    state.counters["sync_us"] = static_cast<double>(syncNs) / (objects * 1000.0);
    state.counters["recv_us"] = static_cast<double>(receiveNs) / (objects * 1000.0);
    state.counters["apply_us"] = static_cast<double>(applyNs) / (objects * 1000.0);
    // The whole process: the three above, the threads of both ends that pass the request and the end
    // records, and the threads that make the service store's memory ready (those ended during the
    // synchronisation are counted in sync_us as well: their time cannot be told from the sync thread's).
    state.counters["cpu_us"] = static_cast<double>(processNs) / (objects * 1000.0);
    // How often the two service threads went to sleep, per thousand objects: hand-offs that cost a wake.
    state.counters["recv_sleeps_k"] = static_cast<double>(receiveSleeps) * 1000.0 / objects;
    state.counters["apply_sleeps_k"] = static_cast<double>(applySleeps) * 1000.0 / objects;
    mu.own().releaseService(entry);
    entry = nullptr;
    Lock lock(source.mng.getLock());
    freeObjHandle(&source.mng, filter);
}
BENCHMARK(BM_SyncServiceFiltered100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
