// History requests at a started MainUnit whose current period holds 100,000 history files (headers
// only; the listing reads nothing else). BM_HistoryListing: naming the files of the whole range,
// files per second. BM_HistoryRequestsBeside: four services send five history requests each over
// that range, and while they are delivered (by an agent that ends every push at once) a fifth
// service asks the MainUnit about the system's nodes every 2 ms: how long it waited for each answer
// (p50, p99, max, how many waited over 100 ms) and how long the 20 history requests took to be
// answered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "KessVaro/SystemsInfo.h"
#include "ddi/messages/HistPayloads.h"
#include "history/HistoryFiles.h"
#include "history/ObjHistMng.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/FrameConf.h"
#include "mainunit/MUInstanceMngCore.h"
#include "mainunit/MUFrame.h"
#include "RawService.h"
#include "support/TempFolder.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFiles = 100000;
// How long an answer may take: the requests over 100,000 files go one after the other.
constexpr int kLongWait = 600000;

// Ends every push at once, as if its files had arrived.
class EndingAgent : public MUFileTransferAgent {
public:
    void addFileReceived(FileReceivedHandler) override {}
    void pushFiles(KessTypes::KVAError::Holder&, ObjManager* store, const FileTransfer::FileTransferConfig& config,
                   PushFinishedHandler finished, RequestMsg* request, const Binary16&) override {
        finished(FileTransfer::FilePushFinishedEventArgs(Binary16(), store, config, request, config.m_TargetRoot, {}));
    }
};

// A started frame with history, its current period holding kFiles files of the last minutes.
struct HistoryWorld {
    HistoryWorld() {
        MUConf conf = frameConf(m_Dir, L"bench node");
        std::filesystem::create_directories(m_Dir / "hist");
        conf.History.HistEnabled = true;
        conf.History.HistPath = KessTypes::Convert::toWString(m_Dir / "hist");
        MUFeatureSet features = getMUFrameFeatures();
        features.makeFileTransferAgent = [](MUFrame&) { return std::make_unique<EndingAgent>(); };
        frame = std::make_unique<MUFrame>(nullptr, std::move(features));
        frame->setConf(conf);
        if (frame->init() != 0 || frame->start() != 0) return;
        const std::string period = newestPeriod(m_Dir / "hist");
        if (period.empty()) return;
        now = KessTools::KMTime::getCurrentTime();
        for (std::uint64_t i = 0; i < kFiles; ++i)
            writeHistoryFile(period, now - 3 * kFiles + 2 * i, now - 3 * kFiles + 2 * i + 1);
        ready = true;
    }
    ~HistoryWorld() { frame.reset(); }
    HistRequest request() const {
        HistRequest r;
        r.m_T0 = now - 3600000;
        r.m_T1 = now + 3600000;
        r.m_TargetNode = frame->getConf().MainUnitID;
        r.m_TargetPath = KessTypes::Convert::toWString(m_Dir / "received/");
        return r;
    }

    TempFolder m_Dir;
    std::unique_ptr<MUFrame> frame;
    std::uint64_t now = 0;
    bool ready = false;
};

HistoryWorld& world() {
    static HistoryWorld made;
    return made;
}

void BM_HistoryListing(benchmark::State& state) {
    HistoryWorld& w = world();
    auto* history = w.ready ? dynamic_cast<ObjHistMng*>(w.frame->getHistoryManager()) : nullptr;
    if (!history) {
        state.SkipWithError("frame or history files missing");
        return;
    }
    std::vector<std::string> names;
    for (auto _ : state) history->getHistFileNames(w.now - 3600000, w.now + 3600000, names);
    state.counters["files"] = static_cast<double>(names.size());
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(names.size()) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HistoryRequestsBeside(benchmark::State& state) {
    HistoryWorld& w = world();
    if (!w.ready) {
        state.SkipWithError("frame or history files missing");
        return;
    }
    constexpr int kAsking = 4, kEach = 5;
    std::vector<std::unique_ptr<KessVaroBench::RawService>> asking;
    for (int i = 0; i < kAsking; ++i)
        asking.push_back(
            std::make_unique<KessVaroBench::RawService>(*w.frame, testId(0x70, static_cast<unsigned char>(i))));
    KessVaroBench::RawService probe(*w.frame, testId(0x7F));
    for (const auto& link : asking)
        if (!link->loggedOn() || !probe.loggedOn()) {
            state.SkipWithError("log-on failed");
            return;
        }
    std::vector<double> waits;
    double allAnswered = 0;
    std::uint32_t probeId = 100;
    for (auto _ : state) {
        std::atomic<int> answered{0};
        const auto start = Clock::now();
        std::vector<std::thread> readers;
        for (int i = 0; i < kAsking; ++i) {
            KessVaroBench::RawService& link = *asking[static_cast<std::size_t>(i)];
            for (int n = 0; n < kEach; ++n) link.send(w.request(), static_cast<std::uint32_t>(1000 + n));
            readers.emplace_back([&link, &answered] {
                for (int n = 0; n < kEach; ++n)
                    if (link.awaitAnswerTo(static_cast<std::uint32_t>(1000 + n), kLongWait) == ECustomMsgDataType_HistResponse)
                        ++answered;
            });
        }
        NodesRequest nodes;
        nodes.m_SystemID = w.frame->getConf().getSystemID();
        while (answered.load() < kAsking * kEach) {
            const auto asked = Clock::now();
            probe.send(nodes, ++probeId);
            if (probe.awaitAnswerTo(probeId, kLongWait) == 0) break;
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            if (Clock::now() - start > std::chrono::minutes(30)) break;
            // A service's pace, not a flood that competes for the processor itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (std::thread& reader : readers) reader.join();
        allAnswered = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(allAnswered);
        if (answered.load() != kAsking * kEach) state.SkipWithError("not every history request was answered");
    }
    std::sort(waits.begin(), waits.end());
    state.counters["probes"] = static_cast<double>(waits.size());
    const auto at = [&](double share) { return waits.empty() ? 0 : waits[static_cast<std::size_t>(share * static_cast<double>(waits.size() - 1))]; };
    state.counters["probe_p50_ms"] = at(0.5);
    state.counters["probe_p99_ms"] = at(0.99);
    state.counters["probe_max_ms"] = at(1.0);
    state.counters["probes_over_100ms"] =
        static_cast<double>(waits.end() - std::upper_bound(waits.begin(), waits.end(), 100.0));
    state.counters["all_answered_s"] = allAnswered;
}
BENCHMARK(BM_HistoryRequestsBeside)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
