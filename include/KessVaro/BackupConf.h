#pragma once
// Settings of the periodic backup of a MainUnit.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class BackupConf {
public:
    BackupConf() { setDefault(); }

    void setDefault();

    // Period in milliseconds, fraction dropped; 0 when the period does not fit a signed 32-bit count.
    std::int32_t getBackupPeriod() const;
    // Milliseconds since midnight of BackupAbsTime.
    std::int32_t getAbsTime() const;

    bool BackupEnabled;
    std::uint8_t BackupData;       // 1 current snapshots, 2 history snapshots, 3 both
    std::uint64_t BackupAbsTime;   // ms, time of day the periodic backup is aligned to
    float BackupPeriod;            // seconds
    std::uint8_t BackupCount;      // backup directories kept
    std::wstring BackupPath;
    KessTypes::Binary16 BackupNode;  // empty: the MainUnit itself
};

// One line, no line end.
std::ostream& operator<<(std::ostream& os, const BackupConf& conf);

}  // namespace KessVaro
