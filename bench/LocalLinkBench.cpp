// Round trips over the real local link (service -> MainUnit -> handler -> response) beside a raw
// TCP ping-pong of the same frame size, measured the same way; and one-way publications per second
// from a service to the MainUnit. Allocations are counted per received frame (both ends receive one
// per round trip).

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "ThreadTimes.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"
#include "ddi/DDI.h"
#include "ddi/TCPConnectorMUInt.h"
#include "LinkEnds.h"
#include "ddi/TCPConnectorService.h"
#include "support/Loopback.h"

using namespace KessVaro;
using KessTools::Socket;
using KessTypes::Binary16;
using Clock = std::chrono::steady_clock;

namespace {

const Binary16 g_MU(std::int32_t{1});
const Binary16 g_Service(std::int32_t{2});
constexpr std::uint32_t kPayload = 64;

void reportLatency(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.SetItemsProcessed(state.iterations());
}

class MainUnitEnd : public BenchLink::MainUnitEnd {
public:
    MainUnitEnd() : BenchLink::MainUnitEnd(g_MU) {}
    using BenchLink::MainUnitEnd::onDDIMsg;

    // The stand-in handler answers every request at once.
    std::int32_t onDDIMsg(RequestMsg* request) override {
        ResponseMsg response(kPayload + 111);
        response.setSender(EDDIEndpointType_MainUnit, g_MU);
        response.setReceiver(EDDIEndpointType_Service, request->getSenderID());
        response.setResponder(EDDIEndpointType_MainUnit, g_MU);
        response.setRequester(request->getRequesterType(), request->getRequesterID());
        response.setReqID(request->getReqID());
        link->sendOwn(&response, *request->getSocket());
        return 0;
    }
    std::int32_t onDDIMsg(PublishMsg*) override {
        ++publications;
        return 0;
    }

    std::atomic<std::uint64_t> publications{0};
};

class ServiceEnd : public MsgInterface {
public:
    explicit ServiceEnd(std::uint16_t port, const Binary16& id = g_Service) {
        IntCommunicationConf conf;
        conf.Port = port;
        connector.init(conf, Binary16(), id, this);
        connector.start();
        while (connector.localMU().m_MainUnitID != g_MU) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ServiceEnd() override { connector.deinit(); }
    // The caller waits on the counter itself: woken only when it sleeps.
    std::int32_t onDDIMsg(ResponseMsg*) override {
        responses.fetch_add(1);
        responses.notify_one();
        return 0;
    }
    std::int32_t onDDIMsg(RequestMsg*) override { return 0; }
    std::int32_t onDDIMsg(PublishMsg*) override { return 0; }
    std::int32_t onDDIMsg(MainUnitMsg*) override { return 0; }
    std::int32_t onDDIMsg(ServiceMsg*) override { return 0; }
    std::int32_t onRequestTimeout(RequestMsg*, std::uint64_t) override { return 0; }

    TCPConnectorService connector;
    std::atomic<std::uint32_t> responses{0};
};

// Argument: services connected to the MainUnit; the first one sends, the others only keep their
// links (heartbeats) alive beside it.
void BM_LocalLinkRoundTrip(benchmark::State& state) {
    MainUnitEnd mu;
    ServiceEnd svc(mu.link->getListenPort());
    std::vector<std::unique_ptr<ServiceEnd>> others;
    for (std::int64_t i = 1; i < state.range(0); ++i)
        others.push_back(std::make_unique<ServiceEnd>(mu.link->getListenPort(), Binary16(std::int32_t(100 + i))));
    RequestMsg request(kPayload + 111);
    request.setSender(EDDIEndpointType_Service, g_Service);
    request.setReceiver(EDDIEndpointType_MainUnit, g_MU);
    request.setRequester(EDDIEndpointType_Service, g_Service);
    request.setResponder(EDDIEndpointType_MainUnit, g_MU);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    const std::uint64_t allocations = KessVaroBench::allocationCount();
    for (auto _ : state) {
        std::uint32_t reqId;
        svc.connector.getNextReqID(reqId);
        request.setReqID(reqId);
        const auto begin = Clock::now();
        const std::uint32_t before = svc.responses.load();
        svc.connector.send(&request);
        for (std::uint32_t seen = before; seen == before; seen = svc.responses.load()) svc.responses.wait(seen);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    state.counters["allocs/frame"] =
        static_cast<double>(KessVaroBench::allocationCount() - allocations) / (2.0 * static_cast<double>(state.iterations()));
    reportLatency(state, samples);
}
BENCHMARK(BM_LocalLinkRoundTrip)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Iterations(5000);

// A plain loopback connection with both ends in this process, set up as the link's.
struct RawLoopback {
    RawLoopback() {
        KessVaroTest::connectLoopback(listener, client, server);
        client.setNoDelay(true);
        server.setNoDelay(true);
    }
    ~RawLoopback() {
        client.close();
        server.close();
        listener.close();
    }
    Socket listener, client, server;
};

// The same frame sizes bounced over a plain loopback connection by an echo thread.
void BM_RawTcpPingPong(benchmark::State& state) {
    RawLoopback raw;
    Socket& client = raw.client;
    Socket& server = raw.server;
    const std::size_t size = kPayload + 111;
    std::thread echo([&] {
        std::vector<std::uint8_t> buf(size);
        for (;;) {
            std::size_t have = 0;
            while (have < size) {
                int n = server.recv(buf.data() + have, size - have);
                if (n <= 0) return;
                have += static_cast<std::size_t>(n);
            }
            server.send(buf.data(), size);
        }
    });
    std::vector<std::uint8_t> frame(size, 0x5A), reply(size);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto begin = Clock::now();
        client.send(frame.data(), size);
        std::size_t have = 0;
        while (have < size) have += static_cast<std::size_t>(client.recv(reply.data() + have, size - have));
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    client.shutdown();
    echo.join();
    reportLatency(state, samples);
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime()->Iterations(5000);

PublishMsg makePublication() {
    PublishMsg publication(kPayload + 88);
    publication.setSender(EDDIEndpointType_Service, g_Service);
    publication.setReceiver(EDDIEndpointType_MainUnit, g_MU);
    publication.setPublisher(EDDIEndpointType_Service, g_Service);
    return publication;
}

// Argument: threads of the service that publish at once (the benchmark's own and others beside it).
void BM_LocalLinkPublications(benchmark::State& state) {
    MainUnitEnd mu;
    ServiceEnd svc(mu.link->getListenPort());
    PublishMsg publication = makePublication();
    std::uint64_t sent = 0;
    const std::uint32_t caller = static_cast<std::uint32_t>(::gettid());
    const KessVaroBench::ThreadTimes sendStart = KessVaroBench::threadTimes(caller);
    const KessVaroBench::ThreadTimes recvStart = KessVaroBench::threadTimes("MUInt receive");
    const KessVaroBench::ThreadTimes procStart = KessVaroBench::threadTimes("MsgProc");
    const std::uint64_t allocations = KessVaroBench::allocationCount();
    std::atomic<bool> publishing{true};
    std::atomic<std::uint64_t> sentBeside{0};
    std::vector<std::thread> beside;
    for (std::int64_t i = 1; i < state.range(0); ++i)
        beside.emplace_back([&] {
            PublishMsg mine = makePublication();
            std::uint64_t n = 0;
            while (publishing.load(std::memory_order_relaxed)) {
                svc.connector.send(&mine);
                ++n;
            }
            sentBeside += n;
        });
    const auto begin = Clock::now();
    for (auto _ : state) {
        svc.connector.send(&publication);
        ++sent;
    }
    publishing = false;
    for (std::thread& t : beside) t.join();
    const double own = static_cast<double>(sent);
    sent += sentBeside;
    const KessVaroBench::ThreadTimes sendEnd = KessVaroBench::threadTimes(caller);
    // The loop's time counts the sends; delivered/s also the wait until the MainUnit's handler has
    // seen every one of them.
    while (mu.publications < sent) std::this_thread::sleep_for(std::chrono::microseconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    const double frames = static_cast<double>(sent);
    state.counters["delivered/s"] = frames / seconds;
    state.counters["allocs/frame"] = static_cast<double>(KessVaroBench::allocationCount() - allocations) / frames;
    // Each thread's CPU per frame (ns) and how often it slept per 1000 frames: the benchmark's own
    // caller, the MainUnit's receive thread and its processing thread (the service's own is idle).
    const KessVaroBench::ThreadTimes recvEnd = KessVaroBench::threadTimes("MUInt receive");
    const KessVaroBench::ThreadTimes procEnd = KessVaroBench::threadTimes("MsgProc");
    state.counters["send_ns"] = static_cast<double>(sendEnd.onCpu - sendStart.onCpu) / own;
    state.counters["send_sleeps/k"] = 1000.0 * static_cast<double>(sendEnd.sleeps - sendStart.sleeps) / own;
    state.counters["recv_ns"] = static_cast<double>(recvEnd.onCpu - recvStart.onCpu) / frames;
    state.counters["recv_sleeps/k"] = 1000.0 * static_cast<double>(recvEnd.sleeps - recvStart.sleeps) / frames;
    state.counters["proc_ns"] = static_cast<double>(procEnd.onCpu - procStart.onCpu) / frames;
    state.counters["proc_sleeps/k"] = 1000.0 * static_cast<double>(procEnd.sleeps - procStart.sleeps) / frames;
}
BENCHMARK(BM_LocalLinkPublications)->Arg(1)->Arg(4)->UseRealTime();

// What the machine gives for the publications above: one thread sends frames of the same size over
// a plain loopback connection, one send each; a reader thread takes whatever one receive brings
// into a large buffer. Counted, as above, once the reader has every byte.
void BM_RawTcpOneWay(benchmark::State& state) {
    RawLoopback raw;
    Socket& client = raw.client;
    Socket& server = raw.server;
    const std::size_t size = makePublication().getSize();
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(256 * 1024);
        for (;;) {
            const int n = server.recv(buf.data(), buf.size());
            if (n <= 0) return;
            received.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        }
    });
    const std::vector<std::uint8_t> frame(size, 0x5A);
    std::uint64_t sent = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        client.send(frame.data(), size, 9500);
        ++sent;
    }
    while (received.load() < sent * size) std::this_thread::sleep_for(std::chrono::microseconds(20));
    state.counters["delivered/s"] = static_cast<double>(sent) / std::chrono::duration<double>(Clock::now() - begin).count();
    client.shutdown();
    reader.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    state.counters["frame_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RawTcpOneWay)->UseRealTime();

}  // namespace
