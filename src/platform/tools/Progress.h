#pragma once
// How far a long operation on files has come (a folder copy, a defragmentation, a dump), for a
// person who watches an offline tool run: the operation reports the bytes it has done of all it
// has to do, and a watcher installed on the same thread shows it. Nobody watches by default; a
// report then costs a thread-local read.

#include <cstdint>
#include <functional>
#include <string>

namespace KessTools {

class Progress {
public:
    using Watcher = std::function<void(std::uint64_t done, std::uint64_t total)>;

    static void report(std::uint64_t done, std::uint64_t total);
    // Whether a report would reach anyone: work done only for the reports (a total to sum up)
    // is left out otherwise.
    static bool isWatched();

    // The watcher of this thread's operations while the scope lives (an empty one changes
    // nothing); the one before comes back.
    class Scope {
    public:
        explicit Scope(Watcher watcher);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Watcher m_Watcher;
        Watcher* m_pPrevious;
    };
};

// Shows the progress of this thread's operations as one line "<what>: <n>%" on a terminal,
// rewritten in place as the share grows and wiped when the scope ends, so that the next line the
// tool prints starts clean. On anything but a terminal (a file, a pipe) it shows nothing.
class TerminalProgress {
public:
    explicit TerminalProgress(std::string what, int fd = 2);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

private:
    void show(std::uint64_t done, std::uint64_t total);
    void write(const std::string& text) const;

    const std::string m_What;
    const int m_nFd;
    int m_nShown = -1;  // the percentage on the line, -1 while there is none
    std::size_t m_nWidth = 0;
    Progress::Scope m_Scope;
};

}  // namespace KessTools
