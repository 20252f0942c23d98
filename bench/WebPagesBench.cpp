// The status site of a started frame on a store of many objects of one type: the object-manager
// overview and the list of that type, each timed from the connect to the last byte of the chunked
// answer over a loopback socket, with the growth of the process's peak resident memory during the
// request and the longest a thread asking for the store lock meanwhile waited for it; beside them, in
// the same run, the bare walk of the registry the overview makes (every object fetched by type and ID,
// its dump size read), a small page while idle connections are open, and the wait of a connected
// service's change request while four viewers reload the object pages of 300k and of 1M objects.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Convert.h"
#include "KessVaro/ServiceAPI.h"
#include "ResidentMemory.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/FrameConf.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "service/LocalServiceConfig.h"
#include "service/ServiceFramework.h"
#include "support/TempFolder.h"
#include "web/MUFrameWeb.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using Clock = std::chrono::steady_clock;
using Lock = KessTools::CriticalSection::Lock;

constexpr std::uint32_t APP_TYPE = 23;

// Gives freed memory back and restarts the peak at the current resident set; the current size in kB.
long resetPeak() {
    ::malloc_trim(0);
    KessVaroBench::resetResidentPeak();
    return static_cast<long>(KessVaroBench::residentKiB("VmRSS"));
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One frame with its site on 127.0.0.1 and `count` objects of APP_TYPE in its store.
class Site {
public:
    explicit Site(std::uint32_t count) : objects(count) {
        conf = frameConf(m_Dir, L"bench node");
        conf.WebServer.Enabled = true;
        conf.WebServer.Listen = L"127.0.0.1:0";
        // A service on the local link hears the MainUnit's heartbeats often enough to keep it.
        conf.InternalCommunication.HeartbeatInterval = 100;
        conf.InternalCommunication.HeartbeatConsumerTime = 10000;
        // A MainUnit as the program runs it, so that a service can log on.
        MUFeatureSet features = getMUFrameFeatures();
        features.makeWebSite = [this](MUFrame&) {
            auto site = std::make_unique<MUFrameWeb>();
            m_pSite = site.get();
            return site;
        };
        frame = std::make_unique<MUFrame>(nullptr, std::move(features));
        frame->setConf(conf);
        if (frame->init() != 0 || frame->start() != 0 || m_pSite == nullptr) return;
        const std::string listen = m_pSite->getListen();
        m_nPort = static_cast<std::uint16_t>(std::stoi(listen.substr(listen.find(':') + 1)));
        ObjManager* store = frame->getObjMng();
        Lock lock(store->getLock());
        for (std::uint32_t i = 0; i < count; ++i) {
            ObjHandle* h = nullptr;
            if (store->newObj(h, APP_TYPE, Binary16(static_cast<std::uint64_t>(0xBE00000000ULL + i)), 2000,
                              Binary16::EMPTY) < 0 ||
                store->registerObj(h, Binary16::EMPTY, false) != 0)
                return;
            freeObjHandle(store, h);
        }
        m_bReady = true;
    }
    ~Site() {
        frame.reset();
    }

    // The bytes of the answer, read to the end of its last chunk; 0 when it did not end so.
    std::size_t get(const std::string& target) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_nPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::size_t total = 0;
        bool ended = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[65536];
            std::string tail;
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                total += static_cast<std::size_t>(n);
                tail.append(buffer, static_cast<std::size_t>(n));
                if (tail.size() > 16) tail.erase(0, tail.size() - 16);
                if (tail.ends_with("\r\n0\r\n\r\n")) {
                    ended = true;
                    break;
                }
            }
        }
        ::close(fd);
        return ended ? total : 0;
    }

    // A connection to the site that sends nothing; -1 when it cannot be made.
    int connectIdle() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_nPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    std::uint16_t localPort() const { return frame->getDDI()->getLocalLink()->getListenPort(); }
    bool ready() const { return m_bReady; }
    const std::uint32_t objects;
    MUConf conf;
    std::unique_ptr<MUFrame> frame;

private:
    TempFolder m_Dir;
    MUFrameWeb* m_pSite = nullptr;
    std::uint16_t m_nPort = 0;
    bool m_bReady = false;
};

Site& site100k() {
    static Site s(100000);
    return s;
}
Site& site300k() {
    static Site s(300000);
    return s;
}
Site& site1M() {
    static Site s(1000000);
    return s;
}

// Takes the store lock again and again while it runs, as the MainUnit's message handling does for each
// message, and keeps the longest it had to wait for it.
class LockProbe {
public:
    explicit LockProbe(ObjManager* store)
        : m_Thread([this, store] {
              while (!m_bStop.load()) {
                  const auto asked = Clock::now();
                  { Lock lock(store->getLock()); }
                  const double waited = msSince(asked);
                  if (waited > m_Longest.load()) m_Longest = waited;
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~LockProbe() { stop(); }
    double stop() {
        m_bStop = true;
        if (m_Thread.joinable()) m_Thread.join();
        return m_Longest.load();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::atomic<double> m_Longest{0};
    std::thread m_Thread;
};

void pageBench(benchmark::State& state, Site& s, const std::string& target) {
    if (!s.ready()) {
        state.SkipWithError("frame, site or store failed");
        return;
    }
    std::size_t bytes = 0;
    long growth = 0;
    double longestWait = 0;
    for (auto _ : state) {
        const long before = resetPeak();
        LockProbe probe(s.frame->getObjMng());
        const auto start = Clock::now();
        bytes = s.get(target);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        longestWait = std::max(longestWait, probe.stop());
        growth = std::max(growth, static_cast<long>(KessVaroBench::residentKiB("VmHWM")) - before);
        if (bytes == 0) {
            state.SkipWithError("answer incomplete");
            return;
        }
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.counters["peak_growth_kB"] = static_cast<double>(growth);
    state.counters["handles_kB"] = static_cast<double>(s.objects * sizeof(ObjHandle*)) / 1024;
    state.counters["longest_lock_wait_ms"] = longestWait;
}

const std::string kTypeList = "/objMng?objTypeID=" + std::to_string(APP_TYPE);
// The class of APP_TYPE (applications).
const std::string kClassList = "/objMng?classID=31";
const std::string kObjectPages[] = {"/objMng", kTypeList, kClassList};

void BM_WebObjMngOverview100k(benchmark::State& state) { pageBench(state, site100k(), "/objMng"); }
void BM_WebTypeList100k(benchmark::State& state) { pageBench(state, site100k(), kTypeList); }
void BM_WebObjMngOverview1M(benchmark::State& state) { pageBench(state, site1M(), "/objMng"); }
void BM_WebTypeList1M(benchmark::State& state) { pageBench(state, site1M(), kTypeList); }
void BM_WebClassList1M(benchmark::State& state) { pageBench(state, site1M(), kClassList); }

// The walk the overview makes, without the page: each registered object by type and ID, its dump size.
void BM_RegistryWalk100k(benchmark::State& state) {
    Site& s = site100k();
    if (!s.ready()) {
        state.SkipWithError("frame, site or store failed");
        return;
    }
    ObjManager* store = s.frame->getObjMng();
    std::uint64_t dumpTotal = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Lock lock(store->getLock());
        for (const auto& [typeID, objects] : store->getRegistry()) {
            for (const auto& entry : objects) {
                ObjHandle* h = nullptr;
                if (store->getObj(h, typeID, entry.first) != 0) break;
                std::uint32_t size = 0;
                store->usedsize(h, size);
                dumpTotal += size;
                freeObjHandle(store, h);
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    benchmark::DoNotOptimize(dumpTotal);
}

// A background service logged on at the site's MainUnit with an object that no node owns: each change
// of it goes to the MainUnit as a request, which the MainUnit applies in its store and answers.
class ConnectedService {
public:
    explicit ConnectedService(Site& s) {
        ConfigData config = localServiceConfig(std::string(m_Dir / "service"), s.localPort());
        config.m_IntComm.HeartbeatConsumerTime = 10000;
        config.m_IntComm.ReqTimeout = 30000;
        m_pApi = ServiceAPIFactory::getInstance();
        m_pApi->setConfig(config);
        if (m_pApi->initialise(m_pOwn, s.conf.getSystemID(), L"neighbour", Binary16(std::int32_t{0x5E})) != 0 ||
            !waitFor(EServiceState_MAINUNITAVAILABLE))
            return;
        unsigned int requestId = 0;
        if (m_pApi->logOn(requestId) != 0 || !waitFor(EServiceState_CONNECTED)) return;
        Session* none = nullptr;
        std::int64_t transaction = 0;
        if (m_pApi->createObj(m_Obj, APP_TYPE, none) != 0) return;
        m_pApi->beginAction(false);
        const std::int32_t rc = m_pApi->registerObj(m_Obj, requestId, Binary16::EMPTY, transaction, none);
        KessTypes::KVAError::Holder error;
        const std::int32_t waited = m_pApi->waitAction(error);
        m_pApi->endAction(0);
        m_bReady = rc == 0 && waited == 0 && change(0) == 0;
    }
    ~ConnectedService() {
        if (m_Obj) m_pApi->releaseObjHandle(m_Obj);
        if (m_pOwn) m_pApi->releaseObjList(m_pOwn);
        ServiceAPIFactory::destroyInstance(m_pApi);
    }
    bool ready() const { return m_bReady; }

    // One change of the object, waited for: 0 when it was a request and answered so.
    std::int32_t change(int n) {
        Session* none = nullptr;
        unsigned int requestId = 0;
        m_pApi->beginAction(false);
        const std::int32_t rc =
            m_pApi->setAttrib(m_Obj, kNameAttrib, L"change " + std::to_wstring(n), requestId, false, none);
        KessTypes::KVAError::Holder error;
        const std::int32_t waited = m_pApi->waitAction(error);
        m_pApi->endAction(0);
        if (rc != 0) return rc;
        return requestId == 0 ? -1 : waited;
    }

private:
    static constexpr std::uint8_t kNameAttrib = 4;  // AppName, a string of the Application type

    bool waitFor(EServiceState wanted) {
        auto* fw = static_cast<ServiceFramework*>(m_pApi);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (fw->getServiceState() != wanted) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TempFolder m_Dir;
    ServiceAPI* m_pApi = nullptr;
    ObjList* m_pOwn = nullptr;
    ServiceHandle m_Obj = 0;
    bool m_bReady = false;
};

// How long a connected service's change request takes while four viewers reload the object pages of
// state.range(0) objects (300k or 1M) one after another (the overview, the list of their type, the
// list of their class): the request waits for whatever hold of the store lock a page has when it
// arrives. The goal: at most 100 ms at p90 with 300k objects.
void BM_ServiceRequestWhileFourViewersReload(benchmark::State& state) {
    Site& s = state.range(0) == 300000 ? site300k() : site1M();
    if (!s.ready()) {
        state.SkipWithError("frame, site or store failed");
        return;
    }
    ConnectedService service(s);
    if (!service.ready()) {
        state.SkipWithError("the service did not log on");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> pages{0}, failed{0};
    std::vector<std::thread> viewers;
    for (int v = 0; v < 4; ++v)
        viewers.emplace_back([&, v] {
            for (int n = v; !stop.load(); ++n) ++(s.get(kObjectPages[n % 3]) == 0 ? failed : pages);
        });
    while (pages.load() + failed.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The requests are due every 10 ms, whatever the store lock does; each is timed from when it was
    // due, so a request that waits holds up those behind it as a service's own queue would.
    std::vector<double> samples;
    constexpr auto kPace = std::chrono::milliseconds(10);
    auto due = Clock::now();
    int n = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(due);
        const std::int32_t rc = service.change(++n);
        const double took = msSince(due);
        state.SetIterationTime(took / 1000);
        samples.push_back(took);
        if (rc != 0) {
            state.SkipWithError(("the change was answered " + std::to_string(rc)).c_str());
            break;
        }
        due += kPace;
    }
    stop = true;
    for (std::thread& viewer : viewers) viewer.join();
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[std::min(samples.size() - 1, samples.size() * 9 / 10)];
    state.counters["max_ms"] = samples.back();
    state.counters["pages"] = static_cast<double>(pages.load());
    state.counters["failed_pages"] = static_cast<double>(failed.load());
}

// A small page while state.range(0) connections that never send a byte are open: the site must answer
// it without waiting for any of them (the goal: within a second with 2000 open).
void BM_WebPageWithIdleConnections(benchmark::State& state) {
    Site& s = site100k();
    const auto idleCount = static_cast<std::size_t>(state.range(0));
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit before = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * idleCount + 512);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (!s.ready() || limit.rlim_cur < 2 * idleCount + 512) {
        ::setrlimit(RLIMIT_NOFILE, &before);
        state.SkipWithError(s.ready() ? "descriptor limit too low" : "frame, site or store failed");
        return;
    }
    double slowest = 0;
    for (auto _ : state) {
        std::vector<int> idle;
        idle.reserve(idleCount);
        for (std::size_t i = 0; i < idleCount; ++i) {
            const int fd = s.connectIdle();
            if (fd < 0) break;
            idle.push_back(fd);
        }
        const auto start = Clock::now();
        const std::size_t bytes = s.get("/index.html");
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        slowest = std::max(slowest, took);
        for (const int fd : idle) ::close(fd);
        if (idle.size() < idleCount || bytes == 0) {
            state.SkipWithError(bytes == 0 ? "answer incomplete" : "could not open the idle connections");
            break;
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    state.counters["slowest_ms"] = slowest * 1000;
}

}  // namespace

BENCHMARK(BM_RegistryWalk100k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WebObjMngOverview100k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WebTypeList100k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WebObjMngOverview1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WebTypeList1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WebClassList1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ServiceRequestWhileFourViewersReload)
    ->Arg(300000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK(BM_WebPageWithIdleConnections)->Arg(0)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
