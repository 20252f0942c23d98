// File pushes between two MainUnits of one system over their loopback link (127.0.0.2 and 127.0.0.3):
// one file of 100 MB and 1000 files of 4 KB, timed from the push to its end on the pushing MainUnit,
// written on the other. Beside them the raw copy of the same 100 MB: read, sent over a loopback
// socket, written.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/network/NetworkFixture.h"
#include "filetransfer/Agent.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "support/ShippedTypes.h"
#include "support/TempFolder.h"

namespace {

using namespace KessVaro;
using KessTypes::Binary16;
namespace fs = std::filesystem;

// 100 << 20 is 104,857,600 bytes. It is both the size of the written source file and the byte
// count each iteration reports.
constexpr std::uint64_t kBigFile = 100ull << 20;

// Two started MainUnits, kept for the whole run.
struct TwoMainUnits {
    // A single temporary folder holds the copied resources, both MainUnits' data paths and the raw
    // copy's target file.
    KessVaroTest::TempFolder dir;
    std::unique_ptr<MUFrame> a, b;
    // Filled in by the factory lambda while b is built, then used to start every push. The pointer
    // does not own the agent; the agent object is handed to the frame.
    FileTransfer::Agent* agentB = nullptr;
    std::string srcB, dstA;

    TwoMainUnits() {
        KessTools::Logger::getInstance().setLogLevel(KessTools::ELogLevel_ERROR);
        const std::string res = dir / "res";
        fs::create_directories(res + "/metadata");
        // Both frames read their metadata from this private resources copy of the three shipped
        // files.
        for (const char* name : {"metadata.osd", ".metadata.osd.idx", "zim.osd"})
            fs::copy_file(KessVaroTest::shippedMetadataDir() + "/" + name, res + "/metadata/" + name);
        MUConf conf;
        conf.setResourcesPath(res + "/");
        conf.setDataPath(dir / "dataA/");
        conf.InternalCommunication.Port = 0;
        conf.AutoDefragEnabled = false;
        conf.Backup.BackupEnabled = false;
        conf.WebServer.Enabled = false;
        conf.setSystemID(KessVaroTest::testId(0x5A, 0x01));
        conf.ExternalCommunication = KessVaroTest::networkSettings("127.0.0.2", KessVaroTest::freeUdpPort());
        MUConf other = conf;
        other.ExternalCommunication.Listen = L"127.0.0.3:0";
        other.setDataPath(dir / "dataB/");
        MUFeatureSet features = getMUFrameFeatures();
        a = std::make_unique<MUFrame>(nullptr, features);
        a->setConf(conf);
        a->init();
        a->start();
        // The factory is assigned only after a is built and started and before b is built. It
        // records the agent made for B, which is the side that pushes.
        features.makeFileTransferAgent = [this](MUFrame& f) -> std::unique_ptr<MUFileTransferAgent> {
            auto made = std::make_unique<FileTransfer::Agent>(f.getDDI(), f.getObjMng(), f.getConf().MainUnitID, Binary16());
            agentB = made.get();
            return made;
        };
        b = std::make_unique<MUFrame>(nullptr, features);
        b->setConf(other);
        b->init();
        b->start();
        // Pushes need the link, so this waits with a limit of 20000 until A reports B's MainUnit
        // as connected.
        KessVaroTest::waitFor([&] { return a->getDDI()->isMUConnected(b->getConf().MainUnitID); }, 20000);
        // Only the source folder is created here. The target under A's data path is removed before
        // every timed push.
        srcB = dir / "dataB/src";
        dstA = dir / "dataA/in";
        fs::create_directories(srcB);
    }
    // B is deinitialised before A.
    ~TwoMainUnits() {
        b->deinit();
        a->deinit();
    }

    // Pushes the files from B to A and waits for the end; the code of the end.
    std::int32_t push(const std::vector<std::wstring>& files) {
        // File names are relative to m_SourceRoot on B. They are written below m_TargetRoot on the
        // MainUnit named by m_TargetNode, which is A.
        FileTransfer::FileTransferConfig order;
        for (const auto& f : files) order.m_Files.addString(f);
        order.m_SourceRoot = KessTypes::Convert::toWString(srcB);
        order.m_TargetRoot = KessTypes::Convert::toWString(dstA);
        order.m_TargetNode = a->getConf().MainUnitID;
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        std::int32_t code = 0;
        KessTypes::KVAError::Holder errors;
        // The finish callback sets code and done under the mutex. Because the wait checks done as
        // its predicate, a callback that fires before the wait begins is not lost.
        agentB->pushFiles(
            errors, b->getObjMng(), order,
            [&](const FileTransfer::FilePushFinishedEventArgs& e) {
                std::lock_guard<std::mutex> g(lock);
                code = e.m_Error.getCode();
                done = true;
                cv.notify_all();
            },
            static_cast<void*>(nullptr), Binary16());
        // A negative code from pushFiles is returned at once, without waiting for a finish event.
        if (errors.getCode() < 0) return errors.getCode();
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return done; });
        return code;
    }
};

// The function-local static builds both MainUnits on the first benchmark's call. All three
// benchmarks then share them, and they are destroyed at process exit.
TwoMainUnits& units() {
    static TwoMainUnits instance;
    return instance;
}

// The seed is fixed at 7 and one 1 MiB block is written repeatedly. 100 MiB therefore takes 100
// writes of identical bytes.
void writeRandom(const std::string& path, std::uint64_t size) {
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    for (char& c : block) c = static_cast<char>(random());
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

void BM_FilePush100MB(benchmark::State& state) {
    TwoMainUnits& u = units();
    const std::string file = u.srcB + "/big.bin";
    // The source file is written only if it is missing, so a later benchmark reuses it.
    if (!fs::exists(file)) writeRandom(file, kBigFile);
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing the target is untimed, so every push writes into an absent folder rather than
        // over last iteration's file.
        fs::remove_all(u.dstA);
        state.ResumeTiming();
        if (u.push({L"big.bin"}) != 0) state.SkipWithError("push failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_FilePush100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Read, send over a loopback socket, receive and write: the same bytes without the agent.
void BM_RawTcpCopy100MB(benchmark::State& state) {
    TwoMainUnits& u = units();
    const std::string file = u.srcB + "/big.bin";
    if (!fs::exists(file)) writeRandom(file, kBigFile);
    const std::string target = u.dir / "raw.bin";
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000002);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        ::listen(listener, 1);
        // The receiver accepts one connection and writes each received chunk until recv returns 0
        // (peer closed) or an error.
        std::thread receiver([&] {
            const int s = ::accept(listener, nullptr, nullptr);
            std::ofstream out(target, std::ios::binary);
            std::vector<char> buffer(1 << 16);
            for (ssize_t n; (n = ::recv(s, buffer.data(), buffer.size(), 0)) > 0;) out.write(buffer.data(), n);
            ::close(s);
        });
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::ifstream in(file, std::ios::binary);
        std::vector<char> buffer(1 << 16);
        // The loop runs while a full 64 KiB read succeeds or a short last read still delivered
        // bytes. 100 MiB gives 1600 full reads, then a failed read with gcount 0 ends it.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            const char* p = buffer.data();
            // send may accept only part of the chunk, so the loop advances p by what was taken.
            for (auto left = static_cast<std::size_t>(in.gcount()); left > 0;) {
                const ssize_t n = ::send(s, p, left, 0);
                if (n <= 0) break;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        ::close(s);
        // Closing s first gives the receiver end of stream. Without it recv would block and the
        // join would never return.
        receiver.join();
        ::close(listener);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_RawTcpCopy100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FilePush1000Files4KB(benchmark::State& state) {
    TwoMainUnits& u = units();
    std::vector<std::wstring> names;
    // The files are small/f0 to small/f999, each made of 4096 copies of one letter 'a' + i % 26;
    // f27, for example, holds 'b'. A file is created only when missing.
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "small/f" + std::to_string(i);
        if (!fs::exists(u.srcB + "/" + name)) {
            fs::create_directories(u.srcB + "/small");
            std::ofstream(u.srcB + "/" + name, std::ios::binary) << std::string(4096, static_cast<char>('a' + i % 26));
        }
        names.push_back(KessTypes::Convert::toWString(name));
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(u.dstA);
        state.ResumeTiming();
        if (u.push(names) != 0) state.SkipWithError("push failed");
    }
    // Each iteration counts all 1000 files as items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_FilePush1000Files4KB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
