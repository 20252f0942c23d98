/*
 * Each instance is named at construction, and the name heads its table. An instance can be neither
 * copied nor assigned. All counters sit behind one mutex and are handed out only as a value copy.
 */
#pragma once
// Counters of the finished transfers of one direction and their HTML table.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro::FileTransfer {

// HTML is the only output type; Statistics::output and Session::outputInfoRow refuse any other.
enum EInfoOutputType : std::int32_t { EInfoOutputType_HTML = 1 };

class Statistics {
public:
    explicit Statistics(std::string name) : m_Name(std::move(name)) {}
    virtual ~Statistics() = default;
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;
    static const char* _className() { return "Statistics"; }

    void add(std::int32_t files, std::int32_t skippedFiles, std::int64_t bytes, std::int64_t skippedBytes,
             std::uint64_t durationMs);
    void reset();
    bool output(std::ostream& out, std::int32_t type) const;

    static std::string niceByteCount(std::int64_t bytes);
    static std::string niceDuration(std::uint64_t ms);

    // File counts are 32-bit signed, byte counts 64-bit signed, and duration is in unsigned
    // milliseconds.
    struct Counters {
        std::int32_t files = 0;
        std::int32_t skippedFiles = 0;
        std::int64_t bytes = 0;
        std::int64_t skippedBytes = 0;
        std::uint64_t duration = 0;
    };
    Counters get() const;

private:
    // Mutable so that the const get and output can lock it.
    mutable KessTools::Mutex m_Lock;
    Counters m_Counters GUARDED_BY(m_Lock);
    std::string m_Name;
};

}  // namespace KessVaro::FileTransfer
