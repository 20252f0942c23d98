// Object access of a connected background service: a typed read through the service interface beside
// the store's own read, and a write of an own object published to one consumer beside the bare store
// write and persist.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "AllocCounter.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/transport/LinkFixture.h"
#include "ddi/transport/RecordingOwner.h"
#include "files/BinFileMng.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "support/ShippedTypes.h"
#include "support/TempFolder.h"

namespace {

using namespace KessVaro;
using KessTypes::Binary16;

constexpr std::uint32_t SERVICE_TYPE = 1010000;
constexpr std::uint8_t QUEUE_SIZE = 18;  // a UInt32 of the Service type (the shipped types hold no Int32)

Binary16 bid(int n) { return Binary16(std::int32_t{n}); }

// A background service connected to the MainUnit end of the local link, with one own object that one
// other (registry) service subscribes to.
struct ConnectedService {
    ConnectedService() : mu(bid(1), bid(7)) {
        IntCommunicationConf link;
        link.Port = 0;
        link.MsgQueueSize = 4096;
        // The framework's request for the system objects is never answered here: it must not time out
        // (and take the state back) while a benchmark runs.
        link.ReqTimeout = 600000;
        link.HeartbeatInterval = 1000;
        link.HeartbeatConsumerTime = 60000;
        mu.init(link, &owner);
        mu.start();
        api = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(std::filesystem::path(KessVaroTest::shippedMetadataDir()).parent_path().string());
        config.setDataPath(data.path());
        link.Port = mu.link().getListenPort();
        config.m_IntComm = link;
        api->setConfig(config);
        api->initialise(own, bid(7), L"bench", bid(10));
        fw = static_cast<ServiceFramework*>(api);
        // Connected once the framework has asked for the system objects: its own change of state
        // would else overtake the one forced below.
        for (int i = 0; i < 5000 && (fw->connector()->localMU().m_MainUnitID != bid(1) ||
                                     fw->getServiceState() != EServiceState_SYNCHRONISING);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        store = fw->store();
        store->newObj(obj, SERVICE_TYPE, bid(500), 1000, bid(10));
        store->registerObj(obj, bid(10), false);
        handle = reinterpret_cast<ServiceHandle>(obj);
        {
            KessTools::CriticalSection::Lock lock(store->getLock());
            Statement::objecttype(*store, SERVICE_TYPE, filter, 1000, Binary16());
            const std::uint8_t subscribe = 2;
            store->setAttribUnsave<DT::Byte>(filter, false, 1000, Binary16(), 15, &subscribe, 1, false);
        }
        MUEntry& local = fw->connector()->localMU();
        ServiceEntry* consumer = local.addService(bid(31));
        consumer->setConnected();
        consumer->addFilter(store, filter, &conf);
        local.releaseService(consumer);
        // Once it sees the MainUnit the framework asks it for a synchronisation (which this end never
        // answers); forced to Connected before that step, it would leave Connected a few writes in.
        for (int i = 0; i < 5000 && fw->getServiceState() != EServiceState_SYNCHRONISING; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fw->sessions().setServiceState(EServiceState_CONNECTED);
    }
    ~ConnectedService() {
        freeObjHandle(store, filter);
        freeObjHandle(store, obj);
        if (own) api->releaseObjList(own);
        ServiceAPIFactory::destroyInstance(api);
    }

    KessVaroTest::TempFolder data;
    KessVaroTest::RecordingOwner owner;
    KessVaroTest::MainUnitSide mu;
    SelectConf conf;
    ServiceAPI* api = nullptr;
    ServiceFramework* fw = nullptr;
    ObjList* own = nullptr;
    ObjManager* store = nullptr;
    ObjHandle* obj = nullptr;
    ObjHandle* filter = nullptr;
    ServiceHandle handle = 0;
};

void report(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(KessVaroBench::allocationCount() - before) / static_cast<double>(state.iterations()));
    state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ServiceGetAttribUInt32(benchmark::State& state) {
    ConnectedService s;
    Session* none = nullptr;
    std::uint32_t value = 0;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        s.api->getAttrib(s.handle, QUEUE_SIZE, value, 0, none);
        benchmark::DoNotOptimize(value);
    }
    report(state, before);
}
BENCHMARK(BM_ServiceGetAttribUInt32);

void BM_StoreGetAttribUInt32(benchmark::State& state) {
    ConnectedService s;
    std::uint32_t value = 0;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        s.store->getAttrib<DT::UInt32>(s.obj, QUEUE_SIZE, &value, 0);
        benchmark::DoNotOptimize(value);
    }
    report(state, before);
}
BENCHMARK(BM_StoreGetAttribUInt32);

// Written, persisted and sent to the one consumer (the call returns once the publication left the link).
void BM_ServiceSetAttribUInt32Published(benchmark::State& state) {
    ConnectedService s;
    Session* none = nullptr;
    unsigned int req = 0;
    std::uint32_t value = 1;
    s.api->setAttrib(s.handle, QUEUE_SIZE, value, req, false, none);  // first write sizes the reused buffers
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        ++value;
        if (s.api->setAttrib(s.handle, QUEUE_SIZE, value, req, false, none) != 0) state.SkipWithError("write failed");
    }
    report(state, before);
}
BENCHMARK(BM_ServiceSetAttribUInt32Published);

void BM_StoreSetAttribUInt32Persisted(benchmark::State& state) {
    ConnectedService s;
    BinFileMng* files = s.fw->fileManager();
    std::uint8_t group = 0;
    ObjManager::getGroupPropID(s.obj, QUEUE_SIZE, group);
    std::uint32_t value = 1;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        ++value;
        KessTools::CriticalSection::Lock lock(s.store->getLock());
        s.store->setAttribUnsave<DT::UInt32>(s.obj, true, 1000, bid(10), QUEUE_SIZE, &value, 1, false);
        files->writeObjectGroup(s.obj, group);
    }
    report(state, before);
}
BENCHMARK(BM_StoreSetAttribUInt32Persisted);

}  // namespace
