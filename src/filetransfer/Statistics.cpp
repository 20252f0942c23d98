/*
 * Adds up the totals of finished transfers and renders them as an HTML table. add, reset and get
 * each take the lock. output works on the copy get returns, so one table shows a single consistent
 * set of counters. Averages and throughput come from that copy by integer division before they are
 * formatted.
 */
#include "filetransfer/Statistics.h"

#include <cstdio>
#include <ostream>

namespace KessVaro::FileTransfer {

void Statistics::add(std::int32_t files, std::int32_t skippedFiles, std::int64_t bytes, std::int64_t skippedBytes,
                     std::uint64_t durationMs) {
    KessTools::MutexLock lock(m_Lock);
    m_Counters.files += files;
    m_Counters.skippedFiles += skippedFiles;
    m_Counters.bytes += bytes;
    m_Counters.skippedBytes += skippedBytes;
    m_Counters.duration += durationMs;
}

void Statistics::reset() {
    KessTools::MutexLock lock(m_Lock);
    m_Counters = Counters();
}

Statistics::Counters Statistics::get() const {
    KessTools::MutexLock lock(m_Lock);
    return m_Counters;
}

std::string Statistics::niceByteCount(std::int64_t bytes) {
    char text[64];
    // One decimal in kilobytes, e.g. 1536 bytes gives "1.5KB".
    std::snprintf(text, sizeof text, "%03.1fKB", static_cast<double>(bytes) / 1024.0);
    return text;
}

std::string Statistics::niceDuration(std::uint64_t ms) {
    char text[64];
    std::snprintf(text, sizeof text, "%03.1fs", static_cast<double>(ms) / 1000.0);
    return text;
}

bool Statistics::output(std::ostream& out, std::int32_t type) const {
    // Only the HTML type is rendered; any other type writes nothing and returns false.
    if (type != EInfoOutputType_HTML) return false;
    const Counters c = get();
    // Whole seconds only, so throughput shows "---" until 1000 ms have been added. For example,
    // 5120 bytes over 2500 ms gives 2 s, then 2560 bytes/s, shown as "2.5KB".
    const std::uint64_t seconds = c.duration / 1000;
    const std::string throughput =
        seconds > 0 ? niceByteCount(c.bytes / static_cast<std::int64_t>(seconds)) : std::string("---");
    const std::string avgDuration =
        c.files >= 1 ? niceDuration(c.duration / static_cast<std::uint64_t>(c.files)) : std::string("---");
    const std::string avgSize = c.files >= 1 ? niceByteCount(c.bytes / c.files) : std::string("---");
    auto row = [&out](const char* label, const std::string& value) {
        out << "<tr class=\"objRowLight\"><td>" << label << "</td><td>" << value << "</td></tr>";
    };
    out << "<table width=\"100%\" border=\"0px\">"
        << "<tr><th colspan=\"2\" class=\"objRowTitle\">Transfer statistics for " << m_Name << "</th></tr>";
    row("Number of files:", std::to_string(c.files));
    row("Bytes:", niceByteCount(c.bytes));
    row("Number of skipped files:", std::to_string(c.skippedFiles));
    row("Skipped Bytes:", niceByteCount(c.skippedBytes));
    row("Duration:", niceDuration(c.duration));
    row("Avg file size:", avgSize);
    row("Avg file duration:", avgDuration);
    row("Throughput:", throughput);
    out << "<tr><td colspan=\"2\" style=\"height:12px\"></td></tr>" << "</table>";
    return true;
}

}  // namespace KessVaro::FileTransfer
