// The status site of a started frame on a store of 100k objects of one type: the object-manager
// overview and the list of that type, each timed from the connect to the last byte of the chunked
// answer over a loopback socket, with the growth of the process's peak resident memory during the
// request; beside them, in the same run, the bare walk of the registry the overview makes (every
// object fetched by type and ID, its dump size read), and a small page while idle connections are open.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "ResidentMemory.h"
#include "KessTypes/Convert.h"
#include "mainunit/FrameConf.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "web/MUFrameWeb.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using Clock = std::chrono::steady_clock;
using Lock = KessTools::CriticalSection::Lock;

constexpr std::uint32_t APP_TYPE = 23;
constexpr std::uint32_t kObjects = 100000;

// Gives freed memory back and restarts the peak at the current resident set; the current size in kB.
long resetPeak() {
    ::malloc_trim(0);
    KessVaroBench::resetResidentPeak();
    return static_cast<long>(KessVaroBench::residentKiB("VmRSS"));
}

// One frame with its site on 127.0.0.1 and kObjects objects of APP_TYPE in its store.
class Site {
public:
    Site() {
        MUConf conf = frameConf(m_Dir, L"bench node");
        conf.WebServer.Enabled = true;
        conf.WebServer.Listen = L"127.0.0.1:0";
        MUFeatureSet features;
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
        for (std::uint32_t i = 0; i < kObjects; ++i) {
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

    bool ready() const { return m_bReady; }
    std::unique_ptr<MUFrame> frame;

private:
    TempFolder m_Dir;
    MUFrameWeb* m_pSite = nullptr;
    std::uint16_t m_nPort = 0;
    bool m_bReady = false;
};

Site& site() {
    static Site s;
    return s;
}

void pageBench(benchmark::State& state, const std::string& target) {
    Site& s = site();
    if (!s.ready()) {
        state.SkipWithError("frame, site or store failed");
        return;
    }
    std::size_t bytes = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = resetPeak();
        const auto start = Clock::now();
        bytes = s.get(target);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        growth = std::max(growth, static_cast<long>(KessVaroBench::residentKiB("VmHWM")) - before);
        if (bytes == 0) {
            state.SkipWithError("answer incomplete");
            return;
        }
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.counters["peak_growth_kB"] = static_cast<double>(growth);
    state.counters["handles_kB"] = static_cast<double>(kObjects * sizeof(ObjHandle*)) / 1024;
}

void BM_WebObjMngOverview100k(benchmark::State& state) { pageBench(state, "/objMng"); }
void BM_WebTypeList100k(benchmark::State& state) { pageBench(state, "/objMng?objTypeID=" + std::to_string(APP_TYPE)); }

// The walk the overview makes, without the page: each registered object by type and ID, its dump size.
void BM_RegistryWalk100k(benchmark::State& state) {
    Site& s = site();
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


// A small page while state.range(0) connections that never send a byte are open: the site must answer
// it without waiting for any of them (the goal: within a second with 2000 open).
void BM_WebPageWithIdleConnections(benchmark::State& state) {
    Site& s = site();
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
BENCHMARK(BM_WebPageWithIdleConnections)->Arg(0)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
