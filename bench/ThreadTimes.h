#pragma once
// A thread's time on a core and its time ready but waiting for one (ns, from the kernel's schedstat),
// and how often it went to sleep (its voluntary context switches): what a thread costs apart from what
// a loaded machine adds to the real time. Read without the heap, so that a benchmark's allocation
// count stays its own.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace KessVaroBench {

struct ThreadTimes {
    std::uint64_t onCpu = 0;
    std::uint64_t waiting = 0;
    std::uint64_t sleeps = 0;
};

// The file of /proc/self/task/<tid>, up to size - 1 bytes and a terminating zero.
inline bool readTaskFile(const char* tid, const char* name, char* text, std::size_t size) {
    char path[64];
    const int length = std::snprintf(path, sizeof path, "/proc/self/task/%s/%s", tid, name);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, text, size - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    return true;
}

inline ThreadTimes taskTimes(const char* tid) {
    ThreadTimes t;
    char text[2048];
    unsigned long long onCpu = 0, waiting = 0;
    if (readTaskFile(tid, "schedstat", text, sizeof text) && std::sscanf(text, "%llu %llu", &onCpu, &waiting) == 2) {
        t.onCpu = onCpu;
        t.waiting = waiting;
    }
    if (readTaskFile(tid, "status", text, sizeof text))
        if (const char* line = std::strstr(text, "\nvoluntary_ctxt_switches:"))
            t.sleeps = std::strtoull(line + std::strlen("\nvoluntary_ctxt_switches:"), nullptr, 10);
    return t;
}

inline ThreadTimes threadTimes(std::uint32_t tid) {
    char name[16];
    std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(tid));
    return taskTimes(name);
}

// The sum over the process's threads of one name.
inline ThreadTimes threadTimes(const char* threadName) {
    ThreadTimes sum;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return sum;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        char comm[64];
        if (!readTaskFile(task->d_name, "comm", comm, sizeof comm)) continue;
        comm[std::strcspn(comm, "\n")] = '\0';
        if (std::strcmp(comm, threadName) != 0) continue;
        const ThreadTimes t = taskTimes(task->d_name);
        sum.onCpu += t.onCpu;
        sum.waiting += t.waiting;
        sum.sleeps += t.sleeps;
    }
    ::closedir(tasks);
    return sum;
}

// Time on a core of every thread alive now.
inline std::uint64_t livingThreadsOnCpu() {
    std::uint64_t sum = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return sum;
    while (const dirent* task = ::readdir(tasks))
        if (task->d_name[0] != '.') sum += taskTimes(task->d_name).onCpu;
    ::closedir(tasks);
    return sum;
}

// Time on a core of the whole process, of its ended threads too (ns).
inline std::uint64_t processOnCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace KessVaroBench
