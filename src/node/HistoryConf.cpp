/*
 * Puts a history configuration back to its defaults and writes all of its fields as one line of
 * name-and-value pairs, for logs.
 */
#include "KessVaro/HistoryConf.h"

#include <ostream>

#include "KessTypes/Convert.h"

namespace KessVaro {

void HistoryConf::setDefault() {
    HistEnabled = false;
    HistPath.clear();
    HistRelativeSize = 10;
    HistAbsTime = 0;
    HistSwapTime = 86400000;
    HistDirCount = 14;
    HistSwapSize = 0x100000;
    HistBackupEnabled = false;
    HistBackupPath.clear();
    HistBackupRelativeSize = 10;
    FilterIDs.clear(KessTypes::EDataType_BYTE);
}

std::ostream& operator<<(std::ostream& os, const HistoryConf& conf) {
    // Flags print as 1 or 0. The two relative sizes are cast to unsigned, so they print as numbers
    // even if they are character-sized. Wide paths are converted to narrow strings for the narrow
    // stream.
    os << "HistEnabled: " << (conf.HistEnabled ? 1 : 0) << ", HistPath: " << KessTypes::Convert::toAString(conf.HistPath)
       << ", HistRelativeSize: " << unsigned(conf.HistRelativeSize) << ", HistAbsTime: " << conf.HistAbsTime
       << ", HistSwapTime: " << conf.HistSwapTime << ", HistDirCount: " << conf.HistDirCount
       << ", HistSwapSize: " << conf.HistSwapSize << ", HistBackupEnabled: " << (conf.HistBackupEnabled ? 1 : 0)
       << ", HistBackupPath: " << KessTypes::Convert::toAString(conf.HistBackupPath)
       << ", HistBackupRelativeSize: " << unsigned(conf.HistBackupRelativeSize) << ", FilterIDs: " << conf.FilterIDs;
    return os;
}

}  // namespace KessVaro
