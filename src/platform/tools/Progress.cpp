/*
 * Routes progress reports to a watcher held per thread, and draws them as a terminal line that is
 * rewritten in place. Scopes nest like a stack: each one saves the watcher it replaces and
 * restores it when destroyed, so scopes must end in reverse order of creation on the thread that
 * made them. TerminalProgress owns such a scope; its watcher calls show, which writes only when
 * the whole percentage changes.
 */
#include "platform/tools/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace KessTools {

namespace {

thread_local Progress::Watcher* t_pWatcher = nullptr;

}  // namespace

void Progress::report(std::uint64_t done, std::uint64_t total) {
    if (t_pWatcher) (*t_pWatcher)(done, total);
}

bool Progress::isWatched() { return t_pWatcher != nullptr; }

Progress::Scope::Scope(Watcher watcher) : m_Watcher(std::move(watcher)), m_pPrevious(t_pWatcher) {
    // An empty watcher watches nothing: the one before stays.
    if (m_Watcher) t_pWatcher = &m_Watcher;
}

// Restores the previous watcher even when this scope installed none, in which case it rewrites the
// same pointer.
Progress::Scope::~Scope() { t_pWatcher = m_pPrevious; }

TerminalProgress::TerminalProgress(std::string what, int fd)
    : m_What(std::move(what)),
      m_nFd(fd),
      m_Scope(::isatty(fd) == 1 ? Progress::Watcher([this](std::uint64_t done, std::uint64_t total) {
          show(done, total);
      })
                                : Progress::Watcher()) {}

TerminalProgress::~TerminalProgress() {
    if (m_nShown < 0) return;
    // Blanks as wide as the widest line drawn, framed by carriage returns so that the cursor ends
    // at the start of the line.
    std::string wipe(m_nWidth + 2, ' ');
    wipe.front() = wipe.back() = '\r';
    write(wipe);
}

void TerminalProgress::show(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return;
    // done is clamped to total, so an overshoot shows 100; 3 done of 8 gives 300 / 8 = 37.
    const int percent = static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
    if (percent == m_nShown) return;
    m_nShown = percent;
    std::string line = "\r";
    line.append(m_What).append(": ").append(std::to_string(percent)).append("%");
    m_nWidth = std::max(m_nWidth, line.size() - 1);
    write(line);
}

void TerminalProgress::write(const std::string& text) const {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(m_nFd, text.data() + written, text.size() - written);
        // Stops on an error or a zero-byte write; a failed write is dropped without notice.
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace KessTools
