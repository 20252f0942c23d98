// Object access of a connected background service: a typed read through the service interface beside
// the store's own read, and a write of an own object published to one consumer beside the bare store
// write and persist.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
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
        if (const std::int32_t rc = api->initialise(own, bid(7), L"bench", bid(10)); rc != 0) {
            problem = "initialise returned " + std::to_string(rc);
            return;
        }
        fw = static_cast<ServiceFramework*>(api);
        // Connected once the framework has asked for the system objects: its own change of state
        // would else overtake the one forced below.
        for (int i = 0; i < 5000 && (fw->connector()->localMU().m_MainUnitID != bid(1) ||
                                     fw->getServiceState() != EServiceState_SYNCHRONISING);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fw->getServiceState() != EServiceState_SYNCHRONISING) {
            problem = "no request for the system objects within 5 s, state " +
                      std::to_string(static_cast<int>(fw->getServiceState()));
            return;
        }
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
        // Forced only once the framework has asked the MainUnit for a synchronisation (which this end
        // never answers): forced before that step, the framework would leave Connected a few writes in.
        fw->sessions().setServiceState(EServiceState_CONNECTED);
    }
    ~ConnectedService() {
        freeObjHandle(store, filter);
        freeObjHandle(store, obj);
        if (own) api->releaseObjList(own);
        ServiceAPIFactory::destroyInstance(api);
    }

    // Why the service is not ready to be measured; empty when it is.
    std::string problem;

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

// Why a benchmark of this file failed in this process, by its name. A benchmark that failed once fails
// in each later run (repetition) as well, its reason on stderr at once: under --benchmark_repetitions
// the benchmark library (1.7.1) crashes computing the statistics, before it prints any error, when
// the first repetition ended in an error and two others did not.
std::map<std::string, std::string>& failures() {
    static std::map<std::string, std::string> failed;
    return failed;
}

void fail(benchmark::State& state, const char* benchmark, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", benchmark, why.c_str());
    failures().emplace(benchmark, why);
    state.SkipWithError(why.c_str());
}

// False, the benchmark ended, when an earlier run failed or the service did not get ready.
bool ready(benchmark::State& state, const char* benchmark, const ConnectedService& s) {
    if (const auto earlier = failures().find(benchmark); earlier != failures().end()) {
        state.SkipWithError(("an earlier run failed: " + earlier->second).c_str());
        return false;
    }
    if (s.problem.empty()) return true;
    fail(state, benchmark, "service not ready: " + s.problem);
    return false;
}

void report(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(KessVaroBench::allocationCount() - before) / static_cast<double>(state.iterations()));
    state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ServiceGetAttribUInt32(benchmark::State& state) {
    ConnectedService s;
    if (!ready(state, __func__, s)) return;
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
    if (!ready(state, __func__, s)) return;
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
    if (!ready(state, __func__, s)) return;
    Session* none = nullptr;
    unsigned int req = 0;
    std::uint32_t value = 1;
    s.api->setAttrib(s.handle, QUEUE_SIZE, value, req, false, none);  // first write sizes the reused buffers
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        ++value;
        if (const std::int32_t rc = s.api->setAttrib(s.handle, QUEUE_SIZE, value, req, false, none); rc != 0) {
            fail(state, __func__,
                 "write " + std::to_string(value - 1) + " failed: " + std::to_string(rc) + ", state " +
                     std::to_string(static_cast<int>(s.fw->getServiceState())));
            break;
        }
    }
    report(state, before);
}
BENCHMARK(BM_ServiceSetAttribUInt32Published);

void BM_StoreSetAttribUInt32Persisted(benchmark::State& state) {
    ConnectedService s;
    if (!ready(state, __func__, s)) return;
    BinFileMng* files = s.fw->fileManager();
    std::uint8_t group = 0;
    ObjManager::getGroupPropID(s.obj, QUEUE_SIZE, group);
    std::uint32_t value = 1;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        ++value;
        KessTools::CriticalSection::Lock lock(s.store->getLock());
        std::int32_t rc =
            s.store->setAttribUnsave<DT::UInt32>(s.obj, true, 1000, bid(10), QUEUE_SIZE, &value, 1, false);
        if (rc >= 0) rc = files->writeObjectGroup(s.obj, group);
        if (rc < 0) {
            fail(state, __func__, "write " + std::to_string(value - 1) + " failed: " + std::to_string(rc));
            break;
        }
    }
    report(state, before);
}
BENCHMARK(BM_StoreSetAttribUInt32Persisted);

}  // namespace
