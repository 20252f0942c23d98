#include "KessTools/Logger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <ostream>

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

std::ostream& operator<<(std::ostream& os, const LoggingConf& c) {
    return os << "Enabled: " << c.Enabled << ", LogLevel: " << c.LogLevel << ", Channels: " << c.Channels
              << ", FilePath: " << c.FilePath << ", FileName: " << c.FileName << ", SwapMode: " << c.SwapMode
              << ", FileSwapTime: " << c.FileSwapTime << ", FileSwapSize: " << c.FileSwapSize
              << ", FileCount: " << c.FileCount;
}

struct Logger::Impl {
    mutable std::mutex mutex;
    LoggingConf conf;
    bool initialised = false;
    struct SinkEntry {
        int id;
        int level;
        Sink sink;
    };
    std::vector<SinkEntry> sinks;
    int nextSinkId = 1;
};

namespace {
constexpr int kLevelOff = 1000;

std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}
}  // namespace

Logger::Logger() : m_nLevel(kLevelOff), m_pImpl(std::make_unique<Impl>()) {}
Logger::~Logger() = default;

Logger& Logger::getInstance() {
    // Never destroyed: threads may still log while static objects are torn down.
    static Logger* instance = new Logger();
    return *instance;
}

void Logger::recomputeLevel() {
    int level = kLevelOff;
    if (m_pImpl->initialised && m_pImpl->conf.Enabled && m_pImpl->conf.Channels != 0)
        level = m_pImpl->conf.LogLevel;
    for (const auto& s : m_pImpl->sinks) level = std::min(level, s.level);
    m_nLevel.store(level, std::memory_order_relaxed);
}

void Logger::setLogLevel(int level) {
    std::lock_guard lock(m_pImpl->mutex);
    m_pImpl->conf.LogLevel = level;
    recomputeLevel();
}

int Logger::init(const LoggingConf& conf) {
    std::lock_guard lock(m_pImpl->mutex);
    m_pImpl->conf = conf;
    m_pImpl->initialised = true;
    recomputeLevel();
    return 0;
}

void Logger::deInitialise() {
    std::lock_guard lock(m_pImpl->mutex);
    m_pImpl->initialised = false;
    recomputeLevel();
}

bool Logger::isInitialised() const {
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->initialised;
}

LoggingConf Logger::getConf() const {
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->conf;
}

int Logger::addSink(int level, Sink sink) {
    std::lock_guard lock(m_pImpl->mutex);
    int id = m_pImpl->nextSinkId++;
    m_pImpl->sinks.push_back({id, level, std::move(sink)});
    recomputeLevel();
    return id;
}

void Logger::removeSink(int id) {
    std::lock_guard lock(m_pImpl->mutex);
    std::erase_if(m_pImpl->sinks, [id](const Impl::SinkEntry& s) { return s.id == id; });
    recomputeLevel();
}

void Logger::log(int level, const std::string& location, const std::string& message) {
    std::vector<Sink> sinks;
    {
        std::lock_guard lock(m_pImpl->mutex);
        const LoggingConf& c = m_pImpl->conf;
        if (m_pImpl->initialised && c.Enabled && level >= c.LogLevel) {
            std::string line = timestamp() + " " + logLevelName(level) + " " + location + ": " + message + "\n";
            if (c.Channels & (ELogChannel_CONSOLE | ELogChannel_DEBUGGER)) {
                std::fputs(line.c_str(), (c.Channels & ELogChannel_CONSOLE) ? stdout : stderr);
            }
        }
        for (const auto& s : m_pImpl->sinks)
            if (level >= s.level) sinks.push_back(s.sink);
    }
    for (const auto& sink : sinks) sink(level, location, message);
}

}  // namespace KessTools
