/*
 * Routes log lines to standard output, standard error, a rotating log file, syslog and registered
 * sink callbacks, under one mutex held in Logger::Impl. init stores a LoggingConf and opens the
 * file and syslog channels. log formats the line once and hands it to each channel whose threshold
 * the level reaches, then calls the sinks after releasing the lock. After each change to the
 * configuration, the sinks or the terminal level, recomputeLevel stores the lowest threshold in
 * use in the atomic m_nLevel as a filter.
 */
#include "KessTools/Logger.h"

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"
#include "platform/tools/WideText.h"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <system_error>

namespace KessTools {

const char* logLevelName(int level) {
    switch (level) {
        case ELogLevel_DEBUG: return "DEBUG";
        case ELogLevel_INFO: return "INFO";
        case ELogLevel_WARN: return "WARN";
        case ELogLevel_ERROR: return "ERROR";
        case ELogLevel_FATAL: return "FATAL";
        default: return "LOG";
    }
}

namespace {

constexpr int kLevelOff = ELogLevel_OFF;

std::string timestamp() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];  // room for any int the compiler cannot rule out
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

// Levels are compared as thresholds, so a level between two named ones gets the lower one's
// priority.
int syslogPriority(int level) {
    if (level >= ELogLevel_FATAL) return LOG_CRIT;
    if (level >= ELogLevel_ERROR) return LOG_ERR;
    if (level >= ELogLevel_WARN) return LOG_WARNING;
    if (level >= ELogLevel_INFO) return LOG_INFO;
    return LOG_DEBUG;
}

// Threshold of one channel: a line must pass the overall level and the channel's own.
int channelLevel(const LoggingConf& c, unsigned channel) {
    int own = 0;
    switch (channel) {
        case ELogChannel_CONSOLE: own = c.LevelConsole; break;
        case ELogChannel_FILE: own = c.LevelFile; break;
        case ELogChannel_DEBUGGER: own = c.LevelWinDebugger; break;
        case ELogChannel_SYSLOG: own = c.LevelSyslog; break;
        default: return kLevelOff;
    }
    // A channel left out of LogOutChannels counts as off whatever its own level says. Otherwise
    // the higher of the two thresholds wins: Level 2 and LevelFile 3 give 3.
    if (!(c.LogOutChannels & channel)) return kLevelOff;
    return std::max<int>(c.Level, own);
}

constexpr unsigned kChannels[] = {ELogChannel_CONSOLE, ELogChannel_FILE, ELogChannel_DEBUGGER, ELogChannel_SYSLOG};

}  // namespace

std::ostream& operator<<(std::ostream& os, const LoggingConf& c) {
    return os << "Enabled: " << (c.Enabled ? 1 : 0) << ", LogOutChannels: " << unsigned(c.LogOutChannels)
              << ", Level: " << unsigned(c.Level) << ", LevelFile: " << unsigned(c.LevelFile)
              << ", LevelConsole: " << unsigned(c.LevelConsole) << ", LevelWinDebugger: " << unsigned(c.LevelWinDebugger)
              << ", LevelSyslog: " << unsigned(c.LevelSyslog) << ", FilePath: " << Detail::wideToUtf8(c.FilePath)
              << ", FileCount: " << c.FileCount << ", FileSwapType: " << unsigned(c.FileSwapType)
              << ", FileSwapTime: " << c.FileSwapTime << ", FileSwapSize: " << c.FileSwapSize;
}

// The file channel: "<program>.log.txt" is written; swapping renames it to "<program>.1.log.txt" and shifts
// older files up by one, so that FileCount files remain, the current one included.
class LogFile {
public:
    ~LogFile() { close(); }

    bool open(const LoggingConf& c) {
        close();
        // An empty FilePath writes into the current folder, and the program's short name is the
        // base, so two programs sharing a folder keep separate files.
        std::filesystem::path dir = c.FilePath.empty() ? std::filesystem::path(".") : std::filesystem::path(Detail::wideToUtf8(c.FilePath));
        m_Base = (dir / program_invocation_short_name).string();
        m_nCount = std::max<unsigned>(1, c.FileCount);
        m_bBySize = c.FileSwapType == ELogSwapType_SIZE;
        m_nSwapSize = c.FileSwapSize;
        m_nSwapTimeMs = std::uint64_t(c.FileSwapTime) * 1000;
        return reopen();
    }

    void close() {
        if (m_pFile) std::fclose(m_pFile);
        m_pFile = nullptr;
    }

    std::string path() const { return m_pFile ? name(0) : std::string(); }

    void write(const std::string& line) {
        if (!m_pFile) return;
        // The swap comes before the write so the line lands in the fresh file. If reopening after
        // a swap fails, the file channel stays closed and every later line is dropped.
        if (dueForSwap(line.size())) swap();
        if (!m_pFile) return;
        std::fwrite(line.data(), 1, line.size(), m_pFile);
        std::fflush(m_pFile);
        m_nSize += line.size();
    }

private:
    std::string name(unsigned index) const {
        return index == 0 ? m_Base + ".log.txt" : m_Base + "." + std::to_string(index) + ".log.txt";
    }

    static std::uint64_t nowMs() {
        using namespace std::chrono;
        return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    bool reopen() {
        // Appends to any file left from an earlier run, so its size is read to continue the size
        // count; the age count restarts at each open, on the steady clock.
        m_pFile = std::fopen(name(0).c_str(), "ab");
        if (!m_pFile) return false;
        std::fseek(m_pFile, 0, SEEK_END);
        long pos = std::ftell(m_pFile);
        m_nSize = pos > 0 ? std::uint64_t(pos) : 0;
        m_nOpened = nowMs();
        return true;
    }

    // A swap size of 0 (a 32-bit byte count that overflowed) or a swap time of 0 never swaps:
    // swapping on every line would throw the log away.
    bool dueForSwap(std::size_t lineSize) const {
        // m_nSize > 0 lets a line larger than the swap size go into an empty file instead of
        // swapping away an empty file. Example: swap size 1000, size 900 and a 150-byte line give
        // 1050 > 1000, so it swaps.
        if (m_bBySize) return m_nSwapSize != 0 && m_nSize > 0 && m_nSize + lineSize > m_nSwapSize;
        return m_nSwapTimeMs != 0 && nowMs() - m_nOpened >= m_nSwapTimeMs;
    }

    void swap() {
        close();
        std::error_code ec;
        // With FileCount 3, name(2) is removed, then 1 becomes 2 and 0 becomes 1, which frees name
        // 0 for reopen. With FileCount 1 nothing is kept, so the current file itself is removed.
        // Errors are ignored so that a missing older file does not stop the shift.
        std::filesystem::remove(name(m_nCount - 1), ec);
        for (unsigned i = m_nCount - 1; i > 0; --i) std::filesystem::rename(name(i - 1), name(i), ec);
        if (m_nCount == 1) std::filesystem::remove(name(0), ec);
        reopen();
    }

    std::string m_Base;
    std::FILE* m_pFile = nullptr;
    unsigned m_nCount = 1;
    bool m_bBySize = true;
    std::uint64_t m_nSwapSize = 0;
    std::uint64_t m_nSwapTimeMs = 0;
    std::uint64_t m_nSize = 0;
    std::uint64_t m_nOpened = 0;
};

struct Logger::Impl {
    mutable KessTools::Mutex mutex;
    LoggingConf conf GUARDED_BY(mutex);
    bool initialised GUARDED_BY(mutex) = false;
    LogFile file GUARDED_BY(mutex);
    bool syslogOpen GUARDED_BY(mutex) = false;
    // Sinks carry an id, counted up from 1 by nextSinkId, so that removeSink can drop exactly the
    // one addSink returned.
    struct SinkEntry {
        int id;
        int level;
        Sink sink;
    };
    std::vector<SinkEntry> sinks GUARDED_BY(mutex);
    int nextSinkId GUARDED_BY(mutex) = 1;
    int terminalLevel GUARDED_BY(mutex) = kLevelOff;

    bool active() const REQUIRES(mutex) { return initialised && conf.Enabled; }
    // The lowest level any channel or sink takes, into the logger's filter.
    void recomputeLevel(std::atomic<int>& filter) const REQUIRES(mutex) {
        // While logging is inactive, log skips every channel, so only the sinks and the terminal
        // level enter the minimum.
        int level = kLevelOff;
        if (active())
            for (unsigned ch : kChannels) level = std::min(level, channelLevel(conf, ch));
        for (const auto& s : sinks) level = std::min(level, s.level);
        level = std::min(level, terminalLevel);
        filter.store(level, std::memory_order_relaxed);
    }
    void closeChannels() REQUIRES(mutex) {
        file.close();
        if (syslogOpen) closelog();
        syslogOpen = false;
    }
};

Logger::Logger() : m_nLevel(kLevelOff), m_pImpl(std::make_unique<Impl>()) {}
Logger::~Logger() = default;

Logger& Logger::getInstance() {
    // Never destroyed: threads may still log while static objects are torn down.
    static Logger* instance = new Logger();
    return *instance;
}

void Logger::setLogLevel(int level) {
    KessTools::MutexLock lock(m_pImpl->mutex);
    // Levels are clamped into the byte the configuration stores: -1 becomes 0 and 300 becomes 255.
    m_pImpl->conf.Level = static_cast<std::uint8_t>(std::clamp(level, 0, 255));
    m_pImpl->recomputeLevel(m_nLevel);
}

int Logger::init(const LoggingConf& conf) {
    KessTools::MutexLock lock(m_pImpl->mutex);
    // Channels from an earlier init are closed first, so init can be called again to reconfigure.
    // A file that cannot be opened makes the result LOG_FILE_OPEN, but the configuration and the
    // other channels still take effect.
    m_pImpl->closeChannels();
    m_pImpl->conf = conf;
    m_pImpl->initialised = true;
    int result = 0;
    if (conf.Enabled) {
        if ((conf.LogOutChannels & ELogChannel_FILE) && !m_pImpl->file.open(conf))
            result = KessVaro::Result::LOG_FILE_OPEN;
        if (conf.LogOutChannels & ELogChannel_SYSLOG) {
            openlog(program_invocation_short_name, LOG_PID, LOG_USER);
            m_pImpl->syslogOpen = true;
        }
    }
    m_pImpl->recomputeLevel(m_nLevel);
    return result;
}

void Logger::deInitialise() {
    KessTools::MutexLock lock(m_pImpl->mutex);
    m_pImpl->closeChannels();
    m_pImpl->initialised = false;
    m_pImpl->recomputeLevel(m_nLevel);
}

bool Logger::isInitialised() const {
    KessTools::MutexLock lock(m_pImpl->mutex);
    return m_pImpl->initialised;
}

void Logger::setTerminalLevel(int level) {
    KessTools::MutexLock lock(m_pImpl->mutex);
    m_pImpl->terminalLevel = level;
    m_pImpl->recomputeLevel(m_nLevel);
}

int Logger::getTerminalLevel() const {
    KessTools::MutexLock lock(m_pImpl->mutex);
    return m_pImpl->terminalLevel;
}

std::string Logger::getFilePath() const {
    KessTools::MutexLock lock(m_pImpl->mutex);
    return m_pImpl->active() ? m_pImpl->file.path() : std::string();
}

LoggingConf Logger::getConf() const {
    KessTools::MutexLock lock(m_pImpl->mutex);
    return m_pImpl->conf;
}

int Logger::addSink(int level, Sink sink) {
    KessTools::MutexLock lock(m_pImpl->mutex);
    int id = m_pImpl->nextSinkId++;
    m_pImpl->sinks.push_back({id, level, std::move(sink)});
    m_pImpl->recomputeLevel(m_nLevel);
    return id;
}

void Logger::removeSink(int id) {
    KessTools::MutexLock lock(m_pImpl->mutex);
    std::erase_if(m_pImpl->sinks, [id](const Impl::SinkEntry& s) { return s.id == id; });
    m_pImpl->recomputeLevel(m_nLevel);
}

void Logger::log(int level, const std::string& location, const std::string& message) {
    // Matching sinks are copied out under the lock and called after it is released, so a sink may
    // log, add or remove sinks without waiting on this mutex, and a removal during the call does
    // not destroy the copy being run.
    std::vector<Sink> sinks;
    {
        KessTools::MutexLock lock(m_pImpl->mutex);
        std::string line;
        // The line is built only when the first channel needs it, and the rest share it.
        auto text = [&]() -> const std::string& {
            if (line.empty()) line = timestamp() + " " + logLevelName(level) + " " + location + ": " + message + "\n";
            return line;
        };
        bool onTerminal = false;
        if (m_pImpl->active()) {
            if (level >= channelLevel(m_pImpl->conf, ELogChannel_CONSOLE)) {
                std::fputs(text().c_str(), stdout);
                onTerminal = true;
            }
            if (level >= channelLevel(m_pImpl->conf, ELogChannel_DEBUGGER)) {
                std::fputs(text().c_str(), stderr);
                onTerminal = true;
            }
            if (level >= channelLevel(m_pImpl->conf, ELogChannel_FILE)) m_pImpl->file.write(text());
            if (level >= channelLevel(m_pImpl->conf, ELogChannel_SYSLOG))
                syslog(syslogPriority(level), "%s %s: %s", logLevelName(level), location.c_str(), message.c_str());
        }
        // The terminal level prints only when neither the console nor the debugger channel already
        // printed the line, so it adds no second copy.
        if (!onTerminal && level >= m_pImpl->terminalLevel) std::fputs(text().c_str(), stderr);
        for (const auto& s : m_pImpl->sinks)
            if (level >= s.level) sinks.push_back(s.sink);
    }
    for (const auto& sink : sinks) sink(level, location, message);
}

void Logger::reportStartFailure(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    // Writes straight to standard error and syslog without the mutex or openlog, so it works
    // before init; LOG_USER is given with the priority because openlog may not have set a
    // facility.
    syslog(LOG_USER | LOG_ERR, "%s: %s", caption.c_str(), text.c_str());
}

}  // namespace KessTools
