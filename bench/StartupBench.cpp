// Start-up: the snapshot BM_LoadSnapshot loads (100k objects, and 1M), loaded by a process started for
// that load alone, as a MainUnit loads its store when it starts: no heap that an earlier store gave
// back, every page the store takes touched for the first time. BM_LoadSnapshot loads into a heap the
// previous repetition's store gave back; run both in one run to compare them. Timed is the load alone,
// in the new process. Counters:
//   bytes_per_obj         resident memory the load added, per object: what the store holds
//   record_bytes_per_obj  an object's record in the file: the file's bytes after its header, per object
//                         (object record, group list and group pages with the room they keep)
//   used_record_bytes_per_obj  the same as far as the pages are used (their headers and contents)
//   faults_per_obj        page faults during the load, per object
//   peak_rss_MiB          the new process's peak resident memory at the end of the load
//   cpu_items_per_second  objects per second of processor time (user and system, faults included): on a
//                         machine whose cores other work shares, the figure to set beside
//                         BM_LoadSnapshot's CPU time
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>

#include "FreshProcess.h"
#include "ResidentMemory.h"
#include "SnapshotData.h"
#include "files/BinFileMngTestUtil.h"
#include "files/SnapshotRecords.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"

extern char** environ;

namespace KessVaroBench {

namespace {

using namespace KessVaro;

// The descriptor the new process reports on.
constexpr int kReportDescriptor = 3;

std::int64_t recordBytes(const Obj& obj) {
    std::int64_t bytes = OBJ_DUMP_SIZE + GRPS_IDX_LIST_HEADER_SIZE;
    for (std::size_t i = 0; i < obj.getSlotCount(); ++i)
        if (const Group* group = obj.getOwnGroup(static_cast<std::uint8_t>(i)))
            bytes += GRPS_IDX_ENTRY_SIZE + GRP_DUMP_HEADER_SIZE + group->getSize();
    return bytes;
}

std::int64_t processCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int startupLoad(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string system = argv[2];
    const std::string metadata = argv[3];
    const int report = std::atoi(argv[4]);
    StartupFigures figures;
    // Left to the end of the process: taking a million objects down is no part of the figures.
    auto* store = new FilesTest::FileStore(system);
    store->files.readMetadata(metadata, true);
    figures.residentBefore = static_cast<std::int64_t>(residentKiB("VmRSS")) * 1024;
    const std::int64_t faults = minorFaults();
    const std::int64_t cpuStart = processCpuNs();
    const auto start = std::chrono::steady_clock::now();
    figures.result = store->files.loadPublicSnapshot(system, false);
    const auto took = std::chrono::steady_clock::now() - start;
    figures.loadCpuNs = processCpuNs() - cpuStart;
    figures.loadNs = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    figures.pageFaults = minorFaults() - faults;
    figures.residentAfter = static_cast<std::int64_t>(residentKiB("VmRSS")) * 1024;
    figures.residentPeak = static_cast<std::int64_t>(residentKiB("VmHWM")) * 1024;
    {
        KessTools::CriticalSection::Lock lock(store->mng.getLock());
        for (const auto& [typeID, objects] : store->mng.getRegistry()) {
            for (const auto& [objID, obj] : objects) {
                ++figures.objects;
                figures.recordBytes += recordBytes(*obj);
            }
        }
    }
    const bool written = writeAll(report, &figures, sizeof figures);
    std::_Exit(written ? 0 : 1);
}

bool runFreshProcess(const std::vector<std::string>& args, StartupFigures& figures) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all{"kva_bench"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(std::to_string(kReportDescriptor));
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The copy onto the report descriptor survives the start of the program; the pipe's ends do not.
    posix_spawn_file_actions_adddup2(&files, pipe[1], kReportDescriptor);
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, "/proc/self/exe", &files, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    ::close(pipe[1]);
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&figures);
    while (started && got < sizeof figures) {
        const ssize_t n = ::read(pipe[0], bytes + got, sizeof figures - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(pipe[0]);
    int status = 0;
    if (started) ::waitpid(pid, &status, 0);
    return started && got == sizeof figures && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

void BM_StartupLoad(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    BenchData::LoadData& data = BenchData::loadData(objects);
    StartupFigures last;
    std::int64_t cpuNs = 0;
    for (auto _ : state) {
        StartupFigures figures;
        if (!runFreshProcess({STARTUP_LOAD_ARG, data.sys.path(), data.meta.path}, figures) || figures.result != 0 ||
            figures.objects != objects) {
            state.SkipWithError("the load in a new process failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(figures.loadNs) * 1e-9);
        cpuNs += figures.loadCpuNs;
        last = figures;
    }
    state.SetItemsProcessed(state.iterations() * objects);
    state.SetLabel("fresh process");
    state.counters["bytes_per_obj"] =
        static_cast<double>(last.residentAfter - last.residentBefore) / static_cast<double>(objects);
    const auto fileBytes = std::filesystem::file_size(data.sys.file("public.osd")) - KessVaro::PAGE_FILE_HEADER_SIZE;
    state.counters["record_bytes_per_obj"] = static_cast<double>(fileBytes) / static_cast<double>(objects);
    state.counters["used_record_bytes_per_obj"] = static_cast<double>(last.recordBytes) / static_cast<double>(objects);
    state.counters["faults_per_obj"] = static_cast<double>(last.pageFaults) / static_cast<double>(objects);
    state.counters["peak_rss_MiB"] = static_cast<double>(last.residentPeak) / (1024.0 * 1024.0);
    if (cpuNs > 0)
        state.counters["cpu_items_per_second"] =
            static_cast<double>(state.iterations()) * objects / (static_cast<double>(cpuNs) * 1e-9);
}
BENCHMARK(BM_StartupLoad)
    ->Arg(BenchData::kObjects)
    ->Arg(10 * BenchData::kObjects)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace KessVaroBench
