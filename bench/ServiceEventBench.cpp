// Events delivered to an OnObjectChange callback through the event queue and the framework's delivery,
// beside the same records through the queue alone. A producer thread posts records of a one-attribute
// ObjectPublish copy, never more than the queue's own bound, so none is dropped.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "AllocCounter.h"
#include "ThreadTimes.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "service/EvtHandler.h"
#include "service/ServiceFramework.h"
#include "support/ShippedTypes.h"

namespace {

using namespace KessVaro;

constexpr int kBatch = 20000;

std::uint64_t ownCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct Counter {
    std::atomic<std::int64_t> seen{0};
};

void onChange(void* ctx, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short, const unsigned int&,
              const EEventOrigin&) {
    static_cast<Counter*>(ctx)->seen.fetch_add(1, std::memory_order_relaxed);
}

// The queue alone: each record is only counted and destroyed with its handle.
class CountingTarget : public EvtHandlerI {
public:
    explicit CountingTarget(ObjManager* store, Counter& counter) : m_pStore(store), m_Counter(counter) {}
    void processEvent(Evt* evt) override {
        evt->releaseHandles(m_pStore);
        m_Counter.seen.fetch_add(1, std::memory_order_relaxed);
    }

private:
    ObjManager* m_pStore;
    Counter& m_Counter;
};

// A framework with one registered object and the publish of one of its attributes.
struct Setup {
    Setup() {
        KessTools::Logger::getInstance().setLogLevel(KessTools::ELogLevel_WARN);
        api = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(std::filesystem::path(KessVaroTest::shippedMetadataDir()).parent_path().string());
        api->setConfig(config);
        api->initialise();
        fw = static_cast<ServiceFramework*>(api);
        ObjManager* store = fw->store();
        KessTools::CriticalSection::Lock lock(store->getLock());
        store->newObj(obj, 1010000, KessTypes::Binary16(std::int32_t{5}), KessTools::KMTime::getCurrentTime(),
                      SERVICEAPI_ID);
        store->registerObj(obj, SERVICEAPI_ID, false);
        ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
        KessTypes::KVAArray values;
        values.clear(KessTypes::EDataType_BYTE);
        values.addByte(4);
        ObjMsgReaderWriter::writeAttrPublish(payload, store, obj, publish, 10, values, nullptr);
        // Read once, as the receiving thread reads it before it posts the record.
        ObjectPublish head;
        if (head.read(publish) && readObjHeader(head.m_ObjHeader, publish)) view = ObjMsgView::ofPublish(head, publish);
    }
    ~Setup() {
        freeObjHandle(fw->store(), obj);
        ServiceAPIFactory::destroyInstance(api);
    }

    // One batch: a producer posts, the queue's thread delivers; returns when all were delivered.
    void run(EvtQueuing& queue, Counter& counter) {
        const std::int64_t target = counter.seen.load() + kBatch;
        const KessVaroBench::ThreadTimes deliverer = KessVaroBench::threadTimes(queue.getDeliveryThreadID());
        std::thread producer([&] {
            const std::uint64_t start = ownCpuNs();
            // Room is checked once per block of posts; short of room the producer sleeps (the deliverer
            // needs ~0.1 ms for 200 records, the queue holds 1750 more): a producer spinning on the
            // queue's positions would take the deliverer's cache line away on every look.
            constexpr int kBlock = 250;
            for (int i = 0; i < kBatch; ++i) {
                if (i % kBlock == 0)
                    while (queue.queued() > EvtQueuing::MAX_QUEUE - kBlock)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                queue.post(Evt::createOnObjectChange(addObjHandleRef(nullptr, obj), publish, view));
            }
            producerCpu += ownCpuNs() - start;
        });
        producer.join();
        // Sleeps rather than spins: the delivering thread is the one measured.
        while (counter.seen.load(std::memory_order_relaxed) < target)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const KessVaroBench::ThreadTimes after = KessVaroBench::threadTimes(queue.getDeliveryThreadID());
        delivererCpu += after.onCpu - deliverer.onCpu;
        delivererWaiting += after.waiting - deliverer.waiting;
        delivererSleeps += after.sleeps - deliverer.sleeps;
    }

    void resetTimes() { producerCpu = delivererCpu = delivererWaiting = delivererSleeps = 0; }
    std::uint64_t producerCpu = 0;
    std::uint64_t delivererCpu = 0;
    std::uint64_t delivererWaiting = 0;
    std::uint64_t delivererSleeps = 0;

    ServiceAPI* api = nullptr;
    ServiceFramework* fw = nullptr;
    ObjHandle* obj = nullptr;
    PublishMsg publish;
    ObjMsgView view;
};

// Beside the real-time rate: each thread's time on a core per event, the delivering thread's time
// waiting for a core, and the rate the delivering thread's own time allows.
void report(benchmark::State& state, const Setup& s, std::uint64_t before) {
    const double events = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    state.counters["allocs/event"] =
        benchmark::Counter(static_cast<double>(KessVaroBench::allocationCount() - before) / events);
    state.counters["deliverer_ns/event"] = benchmark::Counter(static_cast<double>(s.delivererCpu) / events);
    state.counters["deliverer_wait_ns/event"] =
        benchmark::Counter(static_cast<double>(s.delivererWaiting) / events);
    state.counters["producer_ns/event"] = benchmark::Counter(static_cast<double>(s.producerCpu) / events);
    state.counters["deliverer_sleeps/event"] = benchmark::Counter(static_cast<double>(s.delivererSleeps) / events);
    if (s.delivererCpu != 0)
        state.counters["deliverer_cpu_events/s"] = benchmark::Counter(events * 1e9 / static_cast<double>(s.delivererCpu));
}

void BM_EventDeliveryToOnObjectChange(benchmark::State& state) {
    Setup s;
    Counter counter;
    s.api->addOnObjChange(onChange, &counter);
    EvtQueuing queue;
    queue.create(s.fw);
    s.run(queue, counter);  // warm-up: the action pool, the queue's blocks, the callback cursor
    s.resetTimes();
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) s.run(queue, counter);
    report(state, s, before);
}
BENCHMARK(BM_EventDeliveryToOnObjectChange)->UseRealTime()->Unit(benchmark::kMillisecond);

// The delivery alone on the calling thread: a record made, delivered and destroyed per event.
void BM_ProcessEventOnOneThread(benchmark::State& state) {
    Setup s;
    Counter counter;
    s.api->addOnObjChange(onChange, &counter);
    auto once = [&] {
        Evt* evt = Evt::createOnObjectChange(addObjHandleRef(nullptr, s.obj), s.publish, s.view);
        s.fw->processEvent(evt);
        delete evt;
    };
    once();
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) once();
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/event"] = benchmark::Counter(static_cast<double>(KessVaroBench::allocationCount() - before) /
                                                        static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ProcessEventOnOneThread);

void BM_EventQueueAlone(benchmark::State& state) {
    Setup s;
    Counter counter;
    CountingTarget target(s.fw->store(), counter);
    EvtQueuing queue;
    queue.create(&target);
    s.run(queue, counter);
    s.resetTimes();
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) s.run(queue, counter);
    report(state, s, before);
}
BENCHMARK(BM_EventQueueAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
