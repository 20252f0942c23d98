// Start of the MainUnit program on a data folder whose system holds 1M location objects (a name, a
// number and a location each, of the shipped types): timed from the start of the process until it
// logs its ready state ("State of MU set from 2 to 4"), what a user waits for when a MainUnit starts.
// The folder is made once and the program started on it once before the first repetition, so each
// repetition is a restart; the program is stopped with SIGTERM after each one (not timed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KessTypes/Convert.h"
#include "KessTypes/ResString.h"
#include "SnapshotData.h"
#include "files/BinFileMngTestUtil.h"
#include "files/DataPaths.h"
#include "mainunit/FrameConf.h"
#include "mainunit/HostProgram.h"
#include "mainunit/MUConfSerializer.h"
#include "objstore/DataTypes.h"

namespace {

using KessTypes::Binary16;
using namespace KessVaro;

constexpr std::uint32_t kLocationType = 330;
constexpr std::uint8_t kLocation = 1, kName = 3, kNumber = 4;
constexpr const char* kReadyLine = "State of MU set from 2 to 4";

// A started program: its process and the read end of its standard error, where it logs.
struct Started {
    pid_t pid = -1;
    int log = -1;
};

// The MainUnit's folders: resources (the build's type definitions), configuration and data.
struct MainUnitData {
    KessVaroTest::TempFolder dir;
    MUConf conf;

    explicit MainUnitData(int objects) : conf(KessVaroTest::frameConf(dir, L"start bench")) {
        // Its log goes to standard error at INFO, where the ready line is looked for.
        conf.Logging.Enabled = true;
        conf.Logging.LogOutChannels = KessTools::ELogChannel_DEBUGGER;
        conf.Logging.Level = 20;
        conf.Logging.LevelWinDebugger = 20;
        conf.setResourcesPath(std::string());
        conf.setDataPath(std::string());
        std::filesystem::create_directories(cfgDir());
        MUConfSerializer::saveFile(conf, KessTypes::Convert::toWString(cfgDir()), false);
        fill(objects);
    }

    std::string cfgDir() const { return dir / "cfg"; }
    std::string dataDir() const { return dir / "data"; }
    std::string resourcesDir() const { return dir / "res"; }

    void fill(int objects) {
        const std::string system = getSystemDirPath(dataDir(), conf.getSystemID()) + "/";
        std::filesystem::create_directories(system);
        FilesTest::FileStore store(system);
        store.files.readMetadata(resourcesDir() + "/metadata/metadata.osd", true);
        store.files.createPublicSnapshot(system);
        store.files.loadPublicSnapshot(system, false);
        const Binary16 changer(std::int32_t{77});
        BenchData::writeNewObjects(store, objects, [&](int i) {
            ObjHandle* h = nullptr;
            store.mng.newObj(h, kLocationType, Binary16(std::int64_t{0x10000000} + i), 1000, Binary16::EMPTY);
            store.mng.registerObj(h, Binary16::EMPTY, false);
            const KessTypes::ResString name(Binary16::EMPTY, "location " + std::to_string(i));
            const unsigned short number = static_cast<unsigned short>(i);
            const Binary16 parent(std::int64_t{0x10000000} + i / 100);
            store.mng.setAttribUnsaveResString(h, false, 2000, changer, kName, &name, 1, false);
            store.mng.setAttribUnsave<DT::UInt16>(h, false, 2000, changer, kNumber, &number, 1, false);
            store.mng.setAttribUnsave<DT::ID>(h, false, 2000, changer, kLocation, &parent, 1, false);
            return h;
        });
    }

    Started start() const {
        Started started;
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return started;
        std::vector<std::string> args{KessVaroTest::hostProgram(), "-cfg", cfgDir(), "-dp", dataDir() + "/",
                                      "-rp",      resourcesDir() + "/"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&files, pipe[1], 2);
        if (::posix_spawn(&started.pid, argv[0], &files, nullptr, argv.data(), environ) != 0) started.pid = -1;
        posix_spawn_file_actions_destroy(&files);
        ::close(pipe[1]);
        started.log = pipe[0];
        return started;
    }
};

// Reads the program's log until the ready line; false when the log ends before it.
bool waitUntilReady(int log) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(log, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Only the tail can hold a line the last read cut.
        text.erase(0, text.size() > 256 ? text.size() - 256 : 0);
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.find(kReadyLine) != std::string::npos) return true;
    }
}

void stop(Started& started) {
    if (started.pid > 0) {
        ::kill(started.pid, SIGTERM);
        ::waitpid(started.pid, nullptr, 0);
    }
    if (started.log >= 0) ::close(started.log);
    started = Started();
}

MainUnitData& mainUnitData(int objects) {
    static std::map<int, std::unique_ptr<MainUnitData>> made;
    std::unique_ptr<MainUnitData>& data = made[objects];
    if (!data) {
        data = std::make_unique<MainUnitData>(objects);
        // The first start completes the folder (MainUnit object, administrator, "mu.ini").
        Started first = data->start();
        waitUntilReady(first.log);
        stop(first);
    }
    return *data;
}

void BM_MainUnitStart(benchmark::State& state) {
    MainUnitData& data = mainUnitData(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        Started started = data.start();
        const bool ready = started.pid > 0 && waitUntilReady(started.log);
        const auto end = std::chrono::steady_clock::now();
        stop(started);
        if (!ready) {
            state.SkipWithError("the MainUnit did not get ready");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MainUnitStart)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
