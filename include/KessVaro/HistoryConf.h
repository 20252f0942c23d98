#pragma once
// Settings of history recording on one node.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/KVAArray.h"

namespace KessVaro {

class HistoryConf {
public:
    HistoryConf() { setDefault(); }

    // FilterIDs is cleared to an empty array of data type Byte.
    void setDefault();

    bool HistEnabled;
    std::wstring HistPath;                // empty: the owner's default folder
    std::uint8_t HistRelativeSize;        // percent of the device's storage
    std::uint64_t HistAbsTime;            // ms, reference instant of the time swaps
    std::uint64_t HistSwapTime;           // ms, length of a history period
    std::uint16_t HistDirCount;           // period directories kept
    std::uint64_t HistSwapSize;           // bytes above which a new history file starts
    bool HistBackupEnabled;
    std::wstring HistBackupPath;
    std::uint8_t HistBackupRelativeSize;  // percent of the backup storage
    KessTypes::KVAArray FilterIDs;        // IDs of the filter objects selecting what is recorded
};

std::ostream& operator<<(std::ostream& os, const HistoryConf& conf);

}  // namespace KessVaro
