// Synchronisation of a service over the real local link: the MainUnit's synchronisation answers the
// service's request and sends the objects one sync filter selects (100k objects of mixed datatypes,
// the snapshot BM_LoadSnapshot/100000 loads); timed from the request until the service has applied the
// last object to its own store. Compare its objects per second with BM_LoadSnapshot/100000's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"
#include "LinkEnds.h"
#include "SnapshotData.h"
#include "ddi/DDI.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/Statement.h"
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
        : BenchLink::MainUnitEnd(kMU), m_Sync(store, nullptr, &KessTools::Logger::getInstance(), 0) {}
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

// The service end: applies every synchronised object to its store on its processing thread.
class ApplyingService : public MsgInterface {
public:
    explicit ApplyingService(std::uint16_t port) {
        IntCommunicationConf conf;
        conf.Port = port;
        connector.init(conf, Binary16(), kService, this);
        connector.start();
        while (connector.localMU().m_MainUnitID != kMU) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ApplyingService() override { connector.deinit(); }
    std::int32_t onDDIMsg(PublishMsg* msg) override {
        ObjManager* store = target.load();
        if (msg->getDataType() != ECustomMsgDataType_SyncPublishObj || !store) return 0;
        SyncPublishObj record;
        if (!record.read(*msg)) return 0;
        if (record.m_SyncState == SYNC_STATE_EOF) {
            done.store(true);
            done.notify_all();
            return 0;
        }
        if (!readObjHeader(record.m_ObjHeader, *msg)) return 0;
        Lock lock(store->getLock());
        ObjHandle* h = nullptr;
        if (ObjMsgReaderWriter::readObjDump(record.m_ObjHeader, store, h, *msg) >= 0 && h) {
            if (record.m_ObjHeader.created) store->registerObj(h, Binary16::EMPTY, false);
            freeObjHandle(store, h);
            ++applied;
        }
        return 0;
    }
    std::int32_t onDDIMsg(ResponseMsg*) override { return 0; }
    std::int32_t onDDIMsg(RequestMsg*) override { return 0; }
    std::int32_t onDDIMsg(MainUnitMsg*) override { return 0; }
    std::int32_t onDDIMsg(ServiceMsg*) override { return 0; }
    std::int32_t onRequestTimeout(RequestMsg*, std::uint64_t) override { return 0; }

    TCPConnectorService connector;
    std::atomic<ObjManager*> target{nullptr};
    std::atomic<bool> done{false};
    std::atomic<int> applied{0};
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
    ApplyingService service(mu.link->getListenPort());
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
    for (auto _ : state) {
        state.PauseTiming();
        FilesTest::TempDir targetDir;
        auto target = std::make_unique<FilesTest::FileStore>(targetDir.path(), EStorageType_SERVICE);
        target->files.readMetadata(data.meta.path, true);
        service.applied = 0;
        service.done = false;
        service.target = &target->mng;
        RequestMsg request;
        SyncRequest(++reqId, 0, ESyncData_FilteredObjects).write(request);
        request.setReqID(reqId);
        request.setSender(EDDIEndpointType_Service, kService);
        request.setRequester(EDDIEndpointType_Service, kService);
        request.setReceiver(EDDIEndpointType_MainUnit, kMU);
        request.setResponder(EDDIEndpointType_MainUnit, kMU);
        state.ResumeTiming();
        service.connector.send(&request);
        service.done.wait(false);
        state.PauseTiming();
        if (service.applied != kObjects) state.SkipWithError("not every object was applied");
        mu.m_Sync.objSync().finish();
        service.target = nullptr;
        target.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    mu.own().releaseService(entry);
    entry = nullptr;
    Lock lock(source.mng.getLock());
    freeObjHandle(&source.mng, filter);
}
BENCHMARK(BM_SyncServiceFiltered100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
