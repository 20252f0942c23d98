// Re-evaluation of 50 filters whose new versions were published together, on a store of 100k objects:
// each filter selects 1% (1000 objects), of which 4 entered and 4 left against its previous version.
// The filter thread runs the jobs and sends every result through the MainUnit link's send path to the
// owner's MainUnit (a TCP peer on loopback that reads the frames); timed from the queueing of the jobs
// to each closing QueryObjects read there (p50, p99, last). Beside it, in the same run, the bare
// selections of the same current and previous filters (Select::checkType, one after the other).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "KessTools/Socket.h"
#include "KessVaro/QueryObjects.h"
#include "KessVaro/Results.h"
#include "LinkEnds.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/network/NetworkFixture.h"
#include "objstore/ClassTree.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/WherePart.h"
#include "support/TypeFixtures.h"
#include "sync/ObjFilterThread.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using Clock = std::chrono::steady_clock;
using Lock = KessTools::CriticalSection::Lock;

constexpr std::uint32_t TYPE = 7101;
constexpr std::uint8_t NUM = 3, TAG = 4;
constexpr std::uint32_t kObjects = 100000;
constexpr int kFilters = 50;
const Binary16 kOwnMU(std::int32_t{21}), kOwnerMU(std::int32_t{22}), kOwner(std::int32_t{23});

// The MainUnit end with the sends the filter thread uses: to the MainUnit named in the header, and
// straight on a socket.
class FilterMainUnit : public BenchLink::MainUnitEnd {
public:
    FilterMainUnit() : BenchLink::MainUnitEnd(kOwnMU) {}
    using BenchLink::MainUnitEnd::send;
    std::int32_t send(DDIMsg* msg) override {
        MUEntry* entry = getMU(msg->getReceiverID());
        if (!entry) return KessVaro::Result::MU_UNKNOWN;
        const std::int32_t rc = link->sendOwn(msg, entry->m_Socket);
        releaseMU(entry);
        return rc;
    }
};

struct Setup {
    TestStore store;
    ObjManager* mng = &store.mng;
    SelectConf conf;
    std::vector<ObjHandle*> current, previous;

    Setup() {
        TypeDef def(TYPE, "Tagged", 50);
        store.loader.add(def.standardGroups()
                             .group(3)
                             .attrib<unsigned int>(NUM, "Num", 3, EDataType_UINT32, 0u, 0u, 1000u)
                             .attrib<unsigned int>(TAG, "Tag", 3, EDataType_UINT32, 0u, 0u, 1000u));
        Lock lock(mng->getLock());
        for (std::uint32_t i = 0; i < kObjects; ++i) {
            ObjHandle* h = nullptr;
            mng->newObj(h, TYPE, Binary16(static_cast<std::uint64_t>(TYPE) << 32 | i), 2000, Binary16::EMPTY);
            mng->registerObj(h, Binary16::EMPTY, false);
            const unsigned int num = i % 100, tag = (i / 100) % 250;
            mng->setAttribUnsave<DT::UInt32>(h, false, 2000, Binary16::EMPTY, NUM, &num, 1, false);
            mng->setAttribUnsave<DT::UInt32>(h, false, 2000, Binary16::EMPTY, TAG, &tag, 1, false);
            freeObjHandle(mng, h);
        }
        for (int f = 0; f < kFilters; ++f) {
            const Binary16 id(static_cast<std::uint32_t>(900000 + f));
            // Now: Num == 2f without tag 0; before: without tag 1. Four objects entered, four left.
            current.push_back(filter(id, 2 * f, 0, true));
            previous.push_back(filter(id, 2 * f, 1, false));
        }
    }
    ~Setup() {
        for (ObjHandle*& h : current) freeObjHandle(mng, h);
        for (ObjHandle*& h : previous) freeObjHandle(mng, h);
    }

    ObjHandle* filter(const Binary16& id, unsigned int num, unsigned int tag, bool registered) {
        ObjHandle* f = nullptr;
        mng->newObj(f, Types::STATEMENT, id, 1, Binary16::EMPTY);
        const unsigned char kind = ESelectKind_TYPE_ID, mode = 2;
        const Binary16 type(TYPE);
        const unsigned char conds[2] = {0, 0}, kinds[2] = {EWhereKind_ATTRIB, EWhereKind_ATTRIB},
                            attribs[2] = {NUM, TAG}, ops[2] = {EOperator_EQ, EOperator_NE};
        const Binary16 values[2] = {Binary16(num), Binary16(tag)};
        mng->setAttribUnsave<DT::Byte>(f, false, 1, Binary16::EMPTY, 3, &kind, 1, false);
        mng->setAttribUnsave<DT::Binary16>(f, false, 1, Binary16::EMPTY, 4, &type, 1, false);
        mng->setAttribUnsave<DT::Byte>(f, false, 1, Binary16::EMPTY, 5, conds, 2, false);
        mng->setAttribUnsave<DT::Byte>(f, false, 1, Binary16::EMPTY, 6, kinds, 2, false);
        mng->setAttribUnsave<DT::Byte>(f, false, 1, Binary16::EMPTY, 7, attribs, 2, false);
        mng->setAttribUnsave<DT::Byte>(f, false, 1, Binary16::EMPTY, 8, ops, 2, false);
        mng->setAttribUnsave<DT::Binary16>(f, false, 1, Binary16::EMPTY, 9, values, 2, false);
        mng->setAttribUnsave<DT::Byte>(f, false, 1, Binary16::EMPTY, 15, &mode, 1, false);
        if (registered) mng->registerObj(f, kOwner, false);
        return f;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// The owner's MainUnit: reads the frames and notes when each filter's closing QueryObjects arrived.
class OwnerMainUnit {
public:
    explicit OwnerMainUnit(KessTools::Socket socket) : m_Socket(socket), m_Reader([this] { read(); }) {}
    ~OwnerMainUnit() {
        m_bStop = true;
        m_Socket.shutdown();
        m_Reader.join();
    }
    void expect(int count) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Closed.clear();
        m_nExpected = count;
    }
    // Empty when not every result was closed within a minute.
    std::vector<Clock::time_point> wait() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Cond.wait_for(lock, std::chrono::seconds(60),
                             [&] { return static_cast<int>(m_Closed.size()) >= m_nExpected; }))
            return {};
        return m_Closed;
    }
    std::atomic<std::uint64_t> m_nObjects{0};

private:
    void read() {
        for (;;) {
            // The reads give up after a quiet while, which the bare selections between the runs make.
            std::vector<std::uint8_t> bytes = readFrame(m_Socket);
            if (m_bStop) return;
            if (bytes.empty()) continue;
            if (bytes[26] != EDDIMsgType_Publish) continue;
            PublishMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            if (msg.getDataType() != ECustomMsgDataType_QueryObjects) {
                ++m_nObjects;
                continue;
            }
            QueryObjects query;
            if (!query.read(msg) || query.m_State != 2) continue;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Closed.push_back(Clock::now());
            m_Cond.notify_all();
        }
    }
    KessTools::Socket m_Socket;
    std::atomic<bool> m_bStop{false};
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<Clock::time_point> m_Closed;
    int m_nExpected = 0;
    std::thread m_Reader;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FilterThreadReevaluation50Of100k(benchmark::State& state) {
    Setup& s = setup();
    FilterMainUnit mainUnit;
    // The owner's MainUnit in the registry, its link a loopback connection the reader holds.
    KessTools::Socket listener;
    listener.init(KessTools::Socket::EType_TCP);
    listener.bind("127.0.0.1", 0);
    listener.listen(1);
    MUEntry* entry = mainUnit.addRemoteMU(kOwnerMU);
    entry->m_Socket.init(KessTools::Socket::EType_TCP);
    entry->m_Socket.connect("127.0.0.1", listener.getLocalPort());
    entry->m_bConnected = true;
    KessTools::Socket peer;
    listener.accept(peer);
    listener.close();
    mainUnit.releaseMU(entry);
    ServiceEntry* service = mainUnit.addRemoteService(kOwnerMU, kOwner);
    (void)service;
    MUEntry* owner = mainUnit.getMU(kOwnerMU);
    ServiceEntry* ownerService = owner->getService(kOwner);
    OwnerMainUnit reader(peer);

    ObjFilterThread thread;
    thread.init(s.mng, &s.conf);
    thread.start();
    std::vector<double> latencies;
    double bare = 0, total = 0;
    for (auto _ : state) {
        reader.expect(kFilters);
        const Clock::time_point published = Clock::now();
        for (int f = 0; f < kFilters; ++f) {
            ObjHandle* copy = nullptr;
            {
                Lock lock(s.mng->getLock());
                ObjHandle* prev = s.previous[f];
                s.mng->newObj(copy, prev, Binary16(static_cast<std::uint32_t>(900000 + f)), 1, Binary16::EMPTY,
                              false);
            }
            thread.addJobWithPrevious(addObjHandleRef(s.mng, s.current[f]), copy, 0, &mainUnit, ownerService, owner);
        }
        const std::vector<Clock::time_point> closed = reader.wait();
        if (closed.empty()) {
            state.SkipWithError("results not closed");
            break;
        }
        for (const Clock::time_point& t : closed) latencies.push_back(ms(t - published));
        total += ms(closed.back() - published);

        // The bare selections of the same filters, after the thread has finished.
        const Clock::time_point start = Clock::now();
        for (int f = 0; f < kFilters; ++f) {
            for (ObjHandle* filter : {s.current[f], s.previous[f]}) {
                std::vector<ObjHandle*> out;
                Select::checkType(filter, s.mng, &s.conf, out);
                freeObjHandles(s.mng, out);
            }
        }
        bare += ms(Clock::now() - start);
    }
    thread.stop();
    owner->releaseService(ownerService);
    mainUnit.releaseMU(owner);
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    const double n = static_cast<double>(state.iterations());
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["last_ms"] = total / n;
    state.counters["bare_selections_ms"] = bare / n;
    state.counters["objects_sent"] = static_cast<double>(reader.m_nObjects.load()) / n;
    state.counters["overhead_pct"] = 100.0 * (total - bare) / bare;
}
BENCHMARK(BM_FilterThreadReevaluation50Of100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
