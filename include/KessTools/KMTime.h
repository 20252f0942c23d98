#pragma once
// Times are unsigned 64-bit milliseconds since 1970-01-01 00:00:00 UTC.

#include <cstdint>
#include <ctime>
#include <string>

namespace KessTools {

class KMTime {
public:
    static constexpr std::uint64_t mc_nOpenEnd = 253402300799999ull;  // 9999-12-31 23:59:59.999

    static std::uint64_t getCurrentTime();
    // The current local wall-clock time counted like a UTC time (UTC plus the local offset).
    static std::uint64_t getCurrentLocalTime();
    // Broken-down UTC time (tm_year counts from 1900, tm_mon from 0).
    static std::tm getGMTime();
    static std::tm getGMTime(std::uint64_t time);

    // "YYYY-MM-DD hh:mm:ss" and "YYYY-MM-DD hh:mm:ss.mmm" of the time as given.
    static std::string toString(std::uint64_t time);
    static std::string toStringWithMilli(std::uint64_t time);

    // Milliseconds from start to end (negative when end is earlier); the one-argument form ends now.
    static std::int64_t diff(std::uint64_t start, std::uint64_t end);
    static std::int64_t diff(std::uint64_t start);

    // Name for files and folders: "YYYYMMDD_hhmmss_mmm" (up to mc_nOpenEnd). Names of equal length sort
    // as their times do. nameToTick reads exactly this form back and refuses any other text.
    static std::string tickToName(std::uint64_t time);
    static bool nameToTick(const std::string& name, std::uint64_t& time);
};

}  // namespace KessTools
