/*
 * Works with times as unsigned milliseconds since 1970-01-01 UTC. It reads the clock, converts
 * between that count and a civil date with integer day arithmetic, and formats it as text.
 * nameToTick reads the compact name form that tickToName writes. Times before 1970 cannot be held
 * in the unsigned count, and nameToTick refuses years before 1970.
 */
#include "KessTools/KMTime.h"

#include <chrono>
#include <cstdio>

namespace KessTools {

namespace {

constexpr std::uint64_t kMsPerDay = 86400000ull;

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second, milli;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // count in the previous year; era and yoe split years into 400-year cycles of 146097 days.
    // Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil toCivil(std::uint64_t time) {
    Civil c{};
    // Shifts the day count so day 0 is the start of a March-based year and runs daysFromCivil
    // backwards; mp counts months from March, so mp 10 and 11 are January and February, whose year
    // is one more.
    std::int64_t z = static_cast<std::int64_t>(time / kMsPerDay) + 719468;
    std::uint64_t rest = time % kMsPerDay;
    const std::int64_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    c.day = doy - (153 * mp + 2) / 5 + 1;
    c.month = mp < 10 ? mp + 3 : mp - 9;
    c.year = static_cast<std::int64_t>(yoe) + era * 400 + (c.month <= 2);
    c.milli = static_cast<unsigned>(rest % 1000);
    rest /= 1000;
    c.second = static_cast<unsigned>(rest % 60);
    rest /= 60;
    c.minute = static_cast<unsigned>(rest % 60);
    c.hour = static_cast<unsigned>(rest / 60);
    return c;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

}  // namespace

std::uint64_t KMTime::getCurrentTime() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::uint64_t KMTime::getCurrentLocalTime() {
    std::uint64_t now = getCurrentTime();
    std::time_t secs = static_cast<std::time_t>(now / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    // tm_gmtoff is the local offset from UTC in seconds at that instant, so the result is local
    // wall time counted like a UTC time.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + static_cast<std::int64_t>(local.tm_gmtoff) * 1000);
}

std::tm KMTime::getGMTime() { return getGMTime(getCurrentTime()); }

std::tm KMTime::getGMTime(std::uint64_t time) {
    std::time_t secs = static_cast<std::time_t>(time / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return tm;
}

std::string KMTime::toString(std::uint64_t time) {
    Civil c = toCivil(time);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return buf;
}

std::string KMTime::toStringWithMilli(std::uint64_t time) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03u", static_cast<unsigned>(time % 1000));
    return toString(time) + buf;
}

std::int64_t KMTime::diff(std::uint64_t start, std::uint64_t end) {
    // The unsigned subtraction wraps and the cast turns the wrap back into a negative value:
    // diff(5000, 2000) gives -3000.
    return static_cast<std::int64_t>(end - start);
}

std::int64_t KMTime::diff(std::uint64_t start) { return diff(start, getCurrentTime()); }

std::string KMTime::tickToName(std::uint64_t time) {
    Civil c = toCivil(time);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u_%02u%02u%02u_%03u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second, c.milli);
    return buf;
}

bool KMTime::nameToTick(const std::string& name, std::uint64_t& time) {
    // Exactly "YYYYMMDD_hhmmss_mmm"; names of received history ("~...") or transaction copies ("-trans...")
    // and any other text fail here.
    if (name.size() != 19 || name[8] != '_' || name[15] != '_') return false;
    auto number = [&name](std::size_t pos, std::size_t len, unsigned& out) {
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (name[i] < '0' || name[i] > '9') return false;
            out = out * 10 + static_cast<unsigned>(name[i] - '0');
        }
        return true;
    };
    unsigned year, month, day, hour, minute, second, milli;
    if (!number(0, 4, year) || !number(4, 2, month) || !number(6, 2, day) || !number(9, 2, hour) ||
        !number(11, 2, minute) || !number(13, 2, second) || !number(16, 3, milli))
        return false;
    // Days are checked against the month because daysFromCivil is linear in the day and would roll
    // a 30 February into March. Milliseconds need no check, since three digits top out at 999.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    std::uint64_t days = static_cast<std::uint64_t>(daysFromCivil(year, month, day));
    time = days * kMsPerDay + ((hour * 60ull + minute) * 60ull + second) * 1000ull + milli;
    return true;
}

}  // namespace KessTools
