// Committed transactions of 10 changed objects each, from the commit request to the MainUnit's
// State 2 answer over the real local link, on a started frame whose "public.osd" has a given size
// (with the safety copy of it in every commit), once without and once with one history period folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/ObjProps.h"
#include "RawService.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/TransactionPayloads.h"
#include "ddi/messages/TransactionRecords.h"
#include "ddi/network/NetworkFixture.h"
#include "files/BinFileMng.h"
#include "mainunit/FrameConf.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "support/ShippedTypes.h"
#include "support/TempFolder.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using Clock = std::chrono::steady_clock;

namespace {

// Type of both the filler objects and their free copies: fill writes the string attribute 7, and
// each commit sets the ID attribute 5 on the copies.
constexpr std::uint32_t APP_TYPE = 23;  // attribute 5 an ID, 7 a string
constexpr int kChanged = 10;
// Wide characters in attribute 7 of each filler; fill writes 500 such objects per round until
// "public.osd" reaches the size asked for.
constexpr std::size_t kFillerChars = 200;  // text of every filler object

// Period folders as plain directories; the transaction copies are the platform's durable folder
// copies, as the history manager makes them.
class BenchHistory : public MUHistoryManager {
public:
    // Root under which the period folders and their transaction copies lie; getHistRoot reports it
    // to the frame.
    explicit BenchHistory(std::filesystem::path root) : m_Root(std::move(root)) {}
    // Creates one period folder holding a 64 KiB file, so every commit's cpHist2HistTransFiles has
    // real content to copy.
    std::int32_t init(ObjManager*, SelectConf*, const std::string&, const HistoryConf&, std::int32_t) override {
        std::filesystem::create_directories(m_Root / "hist20261214000000");
        std::ofstream(m_Root / "hist20261214000000" / "changes.ohd") << std::string(64 * 1024, 'h');
        return 0;
    }
    std::int32_t backupHistFiles(const std::string&) override { return 0; }
    // Removes each entry under the root whose name starts with "hist-trans", which are the copies
    // cpHist2HistTransFiles makes.
    std::int32_t rmHistTransFiles() override {
        for (const auto& e : std::filesystem::directory_iterator(m_Root))
            if (e.path().filename().string().rfind("hist-trans", 0) == 0)
                KessTools::File::removeDirRecursive(e.path().string());
        return 0;
    }
    // Period folders are collected before any is copied, so the "hist-trans" folders being created
    // never join the listing being walked; a folder "histX" is copied to "hist-transX".
    std::int32_t cpHist2HistTransFiles() override {
        std::vector<std::filesystem::path> periods;
        for (const auto& e : std::filesystem::directory_iterator(m_Root)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("hist", 0) == 0 && name.rfind("hist-trans", 0) != 0) periods.push_back(e.path());
        }
        for (const auto& p : periods) {
            const std::string target = (m_Root / ("hist-trans" + p.filename().string().substr(4))).string();
            // The first failed copy ends the call with -1, leaving any copies already made in
            // place.
            if (!KessTools::File::copyDir(p.string(), target, false, true)) return -1;
        }
        return 0;
    }
    // The remaining history calls do nothing and report success, so the frame's history work stays
    // limited to the folder copies above.
    std::int32_t mvHistTransFiles2Hist() override { return 0; }
    void getAllHistFiles(std::vector<std::string>&) override {}
    std::string getHistRoot() const override { return m_Root.string(); }
    void releaseTransfer() override {}
    std::int32_t notifyObj(ObjHandle*&) override { return 0; }
    std::int32_t notifyObjGroups(ObjHandle*&, const std::vector<std::uint8_t>&) override { return 0; }
    std::int32_t notifyGroup(ObjHandle*&, std::uint8_t, Group&, std::uint64_t, std::uint16_t) override { return 0; }

private:
    std::filesystem::path m_Root;
};

// Owns a started MUFrame in a temporary folder, a snapshot filled to a given size and a RawService
// logged on to it; commitOne then runs one whole transaction over the local link.
class Committer {
public:
    // On a failed init or start the constructor returns early, leaving m_bReady false, with no
    // fill and no service.
    Committer(std::size_t snapshotBytes, bool history) {
        MUConf conf = frameConf(m_Dir, L"bench node");
        m_System = conf.getSystemID();
        MUFeatureSet features = getMUFrameFeatures();
        if (history)
            features.makeHistory = [this](MUFrame&) {
                return MUHistoryParts{std::make_unique<BenchHistory>(m_Dir / "history"), nullptr};
            };
        frame = std::make_unique<MUFrame>(nullptr, std::move(features));
        frame->setConf(conf);
        if (frame->init() != 0 || frame->start() != 0) return;
        m_MainUnit = frame->getConf().MainUnitID;
        fill(snapshotBytes);
        m_pService = std::make_unique<KessVaroBench::RawService>(*frame, m_Service);
        m_bReady = m_pService->loggedOn();
    }
    // The unregistered copies are freed through the frame's store while it still exists; the
    // service is reset before the frame it was made on.
    ~Committer() {
        for (ObjHandle*& h : m_Objects) freeObjHandle(frame->getObjMng(), h);
        m_pService.reset();
        frame.reset();
    }
    bool ready() const { return m_bReady; }
    // Where the time of the commits went: the acceptance round trip, sending the objects, and the
    // wait for the execution (safety copies, writes, publishing) up to the State 2 answer.
    double acceptSeconds = 0, sendSeconds = 0, executeSeconds = 0;
    // The safety copy alone, as the execution takes and drops it: milliseconds per copy.
    double copyMilliseconds(int rounds) {
        // The store's lock is held across every round, and the result is the average: 5 rounds
        // taking 40 ms give 8 ms per copy.
        BinFileMng& files = *frame->getBinFileMng();
        KessTools::CriticalSection::Lock lock(frame->getObjMng()->getLock());
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            files.copySnapshot();
            files.removeSnapshotCopy();
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
    }
    // Read fresh on each call; fill tests it after each written batch, and the benchmark reports
    // it after the commits.
    std::uintmax_t snapshotSize() const { return std::filesystem::file_size(frame->getBinFileMng()->getSnapshotPath()); }

    // One whole commit; false when the MainUnit did not execute it.
    bool commitOne() {
        // Transaction IDs start at 1 and rise by one per commit; the same value, cut to 32 bits,
        // is passed to send.
        const std::uint64_t transId = ++m_nTransID;
        TransactionRequest request;
        request.m_TransID = transId;
        request.m_CommitTime = KessTools::KMTime::getCurrentTime();
        request.m_OriginID = m_Service;
        m_pService->send(request, static_cast<std::uint32_t>(transId));
        // The acceptance time starts after the request was sent, so it covers only the wait for
        // the first answer.
        const auto t0 = Clock::now();
        TransactionResponse accepted;
        if (!m_pService->awaitAnswer(accepted) || accepted.m_ErrorCode != 0) return false;
        const auto t1 = Clock::now();
        // After acceptance the same request goes again, marked as a follow-up, ahead of the
        // objects it announces.
        request.m_FollowUp = 1;
        m_pService->send(request, static_cast<std::uint32_t>(transId));
        const std::uint64_t now = KessTools::KMTime::getCurrentTime();
        ObjManager& store = *frame->getObjMng();
        // Each copy gets a new attribute 5 and is written into its own state-0 record; the lock is
        // taken per object and released before the next one.
        for (ObjHandle* h : m_Objects) {
            PublishMsg msg = publishHead(transId, 0);
            KessTools::CriticalSection::Lock lock(store.getLock());
            // The mask keeps the value a non-negative 32-bit integer: a time of 0x180000005 yields
            // 5.
            const Binary16 value(static_cast<std::int32_t>(now & 0x7FFFFFFF));
            store.setAttribUnsave<DT::ID>(h, false, now, Binary16::EMPTY, 5, &value, 1, false);
            ObjProps props;
            ObjHandle* object = h;
            store.getObjProperties(object, props);
            writeTransObj(&store, object, props, msg);
            m_pService->socket().send(msg.getFrame(), msg.getSize());
        }
        // The state-2 record closes the list of objects; the timing then waits for the answer
        // reporting execution.
        PublishMsg closing = publishHead(transId, 2);
        m_pService->socket().send(closing.getFrame(), closing.getSize());
        const auto t2 = Clock::now();
        TransactionResponse done;
        // Counts as executed only with no error code and the Executed state; the three times are
        // added even when it fails.
        const bool executed =
            m_pService->awaitAnswer(done) && done.m_ErrorCode == 0 && done.m_State == ETransactionState_Executed;
        const auto t3 = Clock::now();
        acceptSeconds += std::chrono::duration<double>(t1 - t0).count();
        sendSeconds += std::chrono::duration<double>(t2 - t1).count();
        executeSeconds += std::chrono::duration<double>(t3 - t2).count();
        return executed;
    }

private:
    // Registered filler objects written to "public.osd" until it has the size; the first ten are
    // the ones every commit changes (free copies of them carry the changes).
    void fill(std::size_t bytes) {
        // Filler objects are registered and written in batches of 500 and freed after each batch.
        ObjManager& store = *frame->getObjMng();
        const std::wstring filler(kFillerChars, L'x');
        KessTools::CriticalSection::Lock lock(store.getLock());
        std::int32_t next = 0x100000;
        // The loop runs until there are ten copies and the file has the size: for 1 MB, rounds
        // repeat until snapshotSize is at least 1048576, and the first round already yields the
        // ten copies.
        while (m_Objects.size() < static_cast<std::size_t>(kChanged) || snapshotSize() < bytes) {
            std::vector<ObjHandle*> written;
            for (int i = 0; i < 500; ++i) {
                const Binary16 id(next++);
                ObjHandle* h = nullptr;
                store.newObj(h, APP_TYPE, id, 1, Binary16::EMPTY);
                store.setAttribUnsave(h, false, 1000, Binary16::EMPTY, 7, filler, false);
                store.registerObj(h, Binary16::EMPTY, false);
                written.push_back(h);
                if (m_Objects.size() < static_cast<std::size_t>(kChanged)) {
                    // A copy has the filler's type and ID but is never registered or written;
                    // commitOne sends its changes.
                    ObjHandle* copy = nullptr;
                    store.newObj(copy, APP_TYPE, id, 1, Binary16::EMPTY);
                    m_Objects.push_back(copy);
                }
            }
            const bool ok = frame->getBinFileMng()->writeObjects(written) >= 0;
            freeObjHandlesUnsave(&store, written);
            // A failed write ends the fill, as the file would stop growing and the loop would
            // never end; the handles are already freed.
            if (!ok) break;
        }
    }
    // Builds the common head of every transaction record, addressed from this service to the
    // MainUnit; state 0 marks an object and 2 the closing record.
    PublishMsg publishHead(std::uint64_t transId, std::uint32_t state) {
        PublishMsg msg;
        msg.setSystemID(m_System);
        msg.setSender(EDDIEndpointType_Service, m_Service);
        msg.setReceiver(EDDIEndpointType_MainUnit, m_MainUnit);
        msg.setPublisher(EDDIEndpointType_Service, m_Service);
        TransPublishObj head;
        head.m_TransID = transId;
        head.m_State = state;
        head.m_RequesterID = m_Service;
        head.write(msg);
        return msg;
    }

    TempFolder m_Dir;
    Binary16 m_System;
    Binary16 m_MainUnit;
    const Binary16 m_Service = testId(0x5E, 0x01);
    std::unique_ptr<MUFrame> frame;
    std::unique_ptr<KessVaroBench::RawService> m_pService;
    std::vector<ObjHandle*> m_Objects;
    std::uint64_t m_nTransID = 0;
    bool m_bReady = false;
};

// Arguments: snapshot size in MB, history folder (0/1).
void BM_TransactionCommit(benchmark::State& state) {
    // The first argument is in MB, shifted to bytes: 10 gives 10485760.
    Committer committer(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
    if (!committer.ready()) {
        state.SkipWithError("frame or log-on failed");
        return;
    }
    for (auto _ : state) {
        if (!committer.commitOne()) {
            state.SkipWithError("commit not executed");
            return;
        }
    }
    // The per-commit counters divide the summed phase times by the iteration count.
    const double n = static_cast<double>(state.iterations());
    state.counters["snapshot_MB"] = static_cast<double>(committer.snapshotSize()) / (1 << 20);
    state.counters["accept_ms"] = committer.acceptSeconds * 1000 / n;
    state.counters["send_ms"] = committer.sendSeconds * 1000 / n;
    state.counters["execute_ms"] = committer.executeSeconds * 1000 / n;
    // Measured after the loop, over 5 rounds, apart from the commits' own timing.
    state.counters["copy_ms"] = committer.copyMilliseconds(5);
    // kIsRate divides the commit count by the benchmark's time, which UseRealTime makes wall-clock
    // time.
    state.counters["commits_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Four cases: snapshots of 1 MB and 10 MB, each without and with the history folder.
BENCHMARK(BM_TransactionCommit)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
