// One changed object published by a service to a real started MainUnit frame and handed on to 10
// subscribed services over the local link: latency to the last receiver and changes per second,
// beside the bare local-link round trip (BM_LocalLinkRoundTrip/1) of the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "ThreadTimes.h"
#include "KessTools/KMTime.h"
#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MUConf.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/network/NetworkFixture.h"
#include "history/ObjHistMng.h"
#include "mainunit/FrameConf.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "support/ShippedTypes.h"
#include "support/TempFolder.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t APP_TYPE = 23;  // attribute 5 an ID
constexpr int kReceivers = 10;

// A raw service that counts the publications reaching it, on its own reading thread.
class Receiver {
public:
    Receiver(std::uint16_t port, const Binary16& id, const Binary16& system) {
        registerService(socket, port, id, system);
        reader = std::thread([this] { run(); });
    }
    ~Receiver() {
        socket.shutdown();
        reader.join();
        socket.close();
    }
    KessTools::Socket socket;
    std::atomic<std::uint64_t> publications{0};
    std::atomic<std::uint64_t>* target = nullptr;  // count that makes this receiver one of the arrived
    std::atomic<int>* arrived = nullptr;

private:
    void run() {
        std::vector<std::uint8_t> buf(1 << 16);
        std::size_t have = 0;
        for (;;) {
            const std::int32_t n = socket.recv(buf.data() + have, buf.size() - have);
            if (n <= 0) return;
            have += static_cast<std::size_t>(n);
            std::size_t at = 0;
            while (have - at >= 4) {
                std::uint32_t len;
                std::memcpy(&len, buf.data() + at, 4);
                if (len < 27 || len > buf.size()) return;
                if (have - at < len) break;
                if (buf[at + 26] == EDDIMsgType_Publish) {
                    const std::uint64_t count = publications.fetch_add(1) + 1;
                    if (count == target->load()) {
                        arrived->fetch_add(1);
                        arrived->notify_one();
                    }
                }
                at += len;
            }
            std::memmove(buf.data(), buf.data() + at, have - at);
            have -= at;
        }
    }
    std::thread reader;
};

// What a case changes of the plain set-up: the frame's collaborators, its configuration, and a
// step after the start, before the published object is made.
struct DistributionSetup {
    MUFeatureSet features;
    std::function<void(MUConf&, const TempFolder&)> configure;
    std::function<void(MUFrame&)> started;
};

// A started frame on a temporary folder with the publisher and the 10 subscribed receivers.
class Distribution {
public:
    explicit Distribution(DistributionSetup setup = {}) {
        MUConf conf = frameConf(m_Dir, L"bench node");
        if (setup.configure) setup.configure(conf, m_Dir);
        m_System = conf.getSystemID();
        frame = std::make_unique<MUFrame>(nullptr, std::move(setup.features));
        frame->setConf(conf);
        if (frame->init() != 0 || frame->start() != 0) return;
        const std::uint16_t port = frame->getDDI()->getLocalLink()->getListenPort();

        registerService(publisher, port, m_Publisher, m_System);
        publisher.setNoDelay(true);  // as a service's own connector has it
        waitForService(m_Publisher);
        // The frame has no log-on handling: the publisher counts as logged on, as a log-on leaves it.
        if (ServiceEntry* entry = frame->getOwnMUEntry()->getService(m_Publisher)) {
            entry->m_bAuthenticated = true;
            frame->getOwnMUEntry()->releaseService(entry);
        }
        if (setup.started) setup.started(*frame);
        makeObject();
        for (int i = 0; i < kReceivers; ++i) {
            const Binary16 id = testId(0x61, static_cast<unsigned char>(i));
            receivers.push_back(std::make_unique<Receiver>(port, id, m_System));
            receivers.back()->target = &m_Target;
            receivers.back()->arrived = &m_Arrived;
            waitForService(id);
            subscribe(id);
        }
        changes[0] = change(testId(0x71));
        changes[1] = change(testId(0x72));
        m_bReady = true;
    }
    ~Distribution() {
        receivers.clear();
        publisher.close();
        frame.reset();
    }

    bool ready() const { return m_bReady; }

    // Sends change number `n` (from 1) and waits until every receiver has it.
    void publishOne(std::uint64_t n) {
        m_Arrived = 0;
        m_Target = n;
        send(n);
        for (int seen = m_Arrived.load(); seen < kReceivers; seen = m_Arrived.load()) m_Arrived.wait(seen);
    }
    // Sends changes `from`..`to`, at most `window` ahead of the slowest receiver, and waits for all.
    void publishMany(std::uint64_t from, std::uint64_t to, std::uint64_t window) {
        m_Arrived = 0;
        m_Target = to;
        for (std::uint64_t n = from; n <= to; ++n) {
            while (n > slowest() + window) std::this_thread::yield();
            send(n);
        }
        for (int seen = m_Arrived.load(); seen < kReceivers; seen = m_Arrived.load()) m_Arrived.wait(seen);
    }
    std::uint32_t frameSize() const { return changes[0].getSize(); }
    MUFrame& getFrame() { return *frame; }

private:
    std::uint64_t slowest() const {
        std::uint64_t low = ~std::uint64_t{0};
        for (const auto& r : receivers) low = std::min(low, r->publications.load());
        return low;
    }
    void send(std::uint64_t n) {
        const PublishMsg& msg = changes[n & 1];
        publisher.send(msg.getFrame(), msg.getSize());
    }
    void waitForService(const Binary16& id) {
        waitFor([&] {
            ServiceEntry* entry = frame->getOwnMUEntry()->getService(id);
            const bool connected = entry && entry->m_bConnected;
            if (entry) frame->getOwnMUEntry()->releaseService(entry);
            return connected;
        });
    }
    ObjManager& store() { return *frame->getObjMng(); }
    void makeObject() {
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        const Binary16 value = testId(0x70);
        store().newObj(h, APP_TYPE, m_Object, 1, Binary16::EMPTY);
        store().setAttribUnsave<DT::ID>(h, false, 1000, Binary16::EMPTY, 5, &value, 1, false);
        store().registerObj(h, Binary16::EMPTY, false);
        freeObjHandle(&store(), h);
    }
    // A type filter on APP_TYPE, owned by and filed for the service.
    void subscribe(const Binary16& service) {
        ServiceEntry* entry = frame->getOwnMUEntry()->getService(service);
        {
            KessTools::CriticalSection::Lock lock(store().getLock());
            ObjHandle* h = nullptr;
            Statement::objecttype(store(), APP_TYPE, h, 1, Binary16::EMPTY);
            const unsigned char kind = EFilterKind_SUBSCRIBE;
            store().setAttribUnsave<DT::Byte>(h, false, 1, service, 15, &kind, 1, false);
            store().registerObj(h, service, false);
            entry->addFilter(frame->getObjMng(), h, frame->getSelectConf());
            freeObjHandle(&store(), h);
        }
        frame->getOwnMUEntry()->releaseService(entry);
    }
    // The publisher's change of attribute 5, forced (distribution reason 0).
    PublishMsg change(const Binary16& value) {
        PublishMsg msg;
        msg.setSystemID(m_System);
        msg.setSender(EDDIEndpointType_Service, m_Publisher);
        msg.setPublisher(EDDIEndpointType_Service, m_Publisher);
        msg.setReceiver(EDDIEndpointType_MainUnit, frame->getConf().MainUnitID);
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        store().newObj(h, APP_TYPE, m_Object, 1, Binary16::EMPTY);
        ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
        payload.m_ObjDistributionReason = 0;
        ObjMsgReaderWriter::buildPublishMsg(DT::ID::code, payload, &store(), h, msg, KessTools::KMTime::getCurrentTime(),
                                            m_Publisher, 5, sizeof(Binary16), &value, 1, nullptr);
        freeObjHandle(&store(), h);
        return msg;
    }

    TempFolder m_Dir;
    Binary16 m_System;
    const Binary16 m_Publisher = testId(0x60);
    const Binary16 m_Object = testId(0x69);
    std::unique_ptr<MUFrame> frame;
    KessTools::Socket publisher;
    std::vector<std::unique_ptr<Receiver>> receivers;
    PublishMsg changes[2];
    std::atomic<std::uint64_t> m_Target{0};
    std::atomic<int> m_Arrived{0};
    bool m_bReady = false;
};

// One change at a time: the time from the publisher's send until the last of the 10 has it.
void BM_DistributionLatency(benchmark::State& state) {
    Distribution d;
    if (!d.ready()) {
        state.SkipWithError("frame set-up failed");
        return;
    }
    std::vector<double> samples;
    std::uint64_t n = 0;
    const KessVaroBench::ThreadTimes processing = KessVaroBench::threadTimes("MsgProc");
    for (auto _ : state) {
        const auto begin = Clock::now();
        d.publishOne(++n);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    // The processing thread's running time per change: the part of the latency that is its work.
    state.counters["proc_us"] = static_cast<double>(KessVaroBench::threadTimes("MsgProc").onCpu - processing.onCpu) / (static_cast<double>(n) * 1000.0);
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["frame_bytes"] = d.frameSize();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistributionLatency)->UseRealTime()->Iterations(5000);

// Changes sent back to back (at most 256 ahead of the slowest receiver): changes per second with
// all 10 receivers served.
void BM_DistributionThroughput(benchmark::State& state) {
    Distribution d;
    if (!d.ready()) {
        state.SkipWithError("frame set-up failed");
        return;
    }
    constexpr std::uint64_t kBatch = 20000;
    std::uint64_t sent = 0;
    const KessVaroBench::ThreadTimes processing = KessVaroBench::threadTimes("MsgProc");
    const KessVaroBench::ThreadTimes receiving = KessVaroBench::threadTimes("MUInt receive");
    const std::uint64_t allocations = KessVaroBench::allocationCount();
    for (auto _ : state) {
        d.publishMany(sent + 1, sent + kBatch, 256);
        sent += kBatch;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    // Per change: the MainUnit's processing thread running and waiting for a core, its receive thread running.
    const double changes = static_cast<double>(sent) * 1000.0;
    state.counters["proc_us"] = static_cast<double>(KessVaroBench::threadTimes("MsgProc").onCpu - processing.onCpu) / changes;
    state.counters["proc_wait_us"] = static_cast<double>(KessVaroBench::threadTimes("MsgProc").waiting - processing.waiting) / changes;
    state.counters["recv_us"] = static_cast<double>(KessVaroBench::threadTimes("MUInt receive").onCpu - receiving.onCpu) / changes;
    state.counters["allocs"] =
        static_cast<double>(KessVaroBench::allocationCount() - allocations) / static_cast<double>(sent);
}
BENCHMARK(BM_DistributionThroughput)->UseRealTime()->Iterations(5);

// The same service's changes of one object through the MainUnit, with the MainUnit's history off
// (/0) and recording the object (/1), same run: microseconds per change with all 10 receivers served.
void BM_DistributionRecordedByHistory(benchmark::State& state) {
    const bool recorded = state.range(0) != 0;
    constexpr std::uint32_t kHistoryFilter = 0x449;
    DistributionSetup setup;
    setup.features.makeHistory = getMUFrameFeatures().makeHistory;
    setup.configure = [recorded](MUConf& conf, const TempFolder& dir) {
        std::filesystem::create_directories(dir / "hist");
        conf.History.HistEnabled = recorded;
        conf.History.HistPath = KessTypes::Convert::toWString(dir / "hist");
        conf.History.FilterIDs.clear(KessTypes::EDataType_ID);
        conf.History.FilterIDs.addID(Binary16(kHistoryFilter));
    };
    // The history filter selecting the published object's type, in place before the object is made.
    setup.started = [](MUFrame& frame) {
        ObjManager& store = *frame.getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* h = nullptr;
        store.newObj(h, 449, Binary16(kHistoryFilter), 1, Binary16::EMPTY);
        const std::uint8_t kind = ESelectKind_TYPE_ID;
        const Binary16 type(APP_TYPE);
        store.setAttribUnsave<DT::Byte>(h, false, 1, Binary16::EMPTY, 3, &kind, 1, false);
        store.setAttribUnsave<DT::Binary16>(h, false, 1, Binary16::EMPTY, 4, &type, 1, false);
        store.registerObj(h, Binary16::EMPTY, false);
        freeObjHandle(&store, h);
        if (auto* history = dynamic_cast<ObjHistMng*>(frame.getHistoryManager())) history->resetFilters();
    };
    Distribution d(std::move(setup));
    if (!d.ready()) {
        state.SkipWithError("frame set-up failed");
        return;
    }
    auto* history = dynamic_cast<ObjHistMng*>(d.getFrame().getHistoryManager());
    constexpr std::uint64_t kBatch = 20000;
    std::uint64_t sent = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        d.publishMany(sent + 1, sent + kBatch, 256);
        seconds += std::chrono::duration<double>(Clock::now() - begin).count();
        sent += kBatch;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    state.counters["us_per_change"] = seconds * 1e6 / static_cast<double>(sent);
    // Recorded bytes of every history file (the recorder starts a new file each MiB): shows each
    // change reached the recorder.
    std::uint64_t bytes = 0;
    if (history != nullptr && !history->getHistRoot().empty()) {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(history->getHistRoot(), error))
            if (entry.path().extension() == ".ohd") bytes += entry.file_size(error);
    }
    state.counters["hist_bytes"] = static_cast<double>(bytes);
    state.counters["hist_bytes_per_change"] = static_cast<double>(bytes) / static_cast<double>(sent);
}
BENCHMARK(BM_DistributionRecordedByHistory)->Arg(0)->Arg(1)->UseRealTime()->Iterations(5);

}  // namespace
