#pragma once
// Process-wide logger. Callers test the level before they build a line (see KVA_LOG).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "KessTools/LoggingConf.h"
#include "KessVaro/Results.h"

namespace KessTools {

enum ELogLevel : int {
    ELogLevel_DEBUG = 10,
    ELogLevel_INFO = 20,
    ELogLevel_WARN = 30,
    ELogLevel_ERROR = 40,
    ELogLevel_FATAL = 50,
    ELogLevel_OFF = 1000,  // above every level: nothing passes
};

const char* logLevelName(int level);

class Logger {
public:
    static Logger& getInstance();

    // Lowest level that any channel (or any sink) writes; lines below it are never built.
    int getLogLevel() const { return m_nLevel.load(std::memory_order_relaxed); }
    void setLogLevel(int level);  // the overall Level of the configuration

    // location: class or component name followed by the source line in parentheses, e.g. "ObjManager(412)".
    void log(int level, const std::string& location, const std::string& message);

    // Opens the channels of the configuration (again, when already initialised); 0 on success,
    // KessVaro::Result::LOG_FILE_OPEN when the log file cannot be opened (the other channels still run then).
    int init(const LoggingConf& conf);
    void deInitialise();
    bool isInitialised() const;
    LoggingConf getConf() const;

    // The terminal of a host program: lines at or above the level go to stderr whatever the
    // configuration says and whether or not the logger runs, unless a configured console or
    // debugger channel writes them already. It outlives deInitialise; ELogLevel_OFF switches it off
    // (the default).
    void setTerminalLevel(int level);
    int getTerminalLevel() const;

    // The log file being written; empty without a file channel.
    std::string getFilePath() const;

    // Extra receivers of every line at or above their level (tests capture log texts with it).
    using Sink = std::function<void(int level, const std::string& location, const std::string& message)>;
    int addSink(int level, Sink sink);
    void removeSink(int id);

    // Stands in for a message box when logging cannot start: one line on stderr and to syslog.
    static void reportStartFailure(const std::string& caption, const std::string& text);

    // The former name of Result::LOG_FILE_OPEN, kept for applications until the next major version.
    [[deprecated("use KessVaro::Result::LOG_FILE_OPEN")]] static constexpr int mc_nErrFileOpen =
        KessVaro::Result::LOG_FILE_OPEN;

private:
    Logger();
    ~Logger();
    struct Impl;

    std::atomic<int> m_nLevel;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace KessTools

// Builds the message only when the logger admits the level.
#define KVA_LOG(level, location, streamExpr)                                          \
    do {                                                                              \
        ::KessTools::Logger& kvaLogger_ = ::KessTools::Logger::getInstance();         \
        if (kvaLogger_.getLogLevel() <= (level)) {                                    \
            std::ostringstream kvaLogStream_;                                         \
            kvaLogStream_ << streamExpr;                                              \
            kvaLogger_.log((level), (location), kvaLogStream_.str());                 \
        }                                                                             \
    } while (0)

// Location text of the current line: "Class(123)".
#define KVA_LOC(className) (std::string(className) + "(" + std::to_string(__LINE__) + ")")
