/*
 * Sets the backup configuration's defaults, derives int32 millisecond values from its stored
 * fields and writes all of its fields as one line of text.
 */
#include "KessVaro/BackupConf.h"

#include <ostream>

#include "KessTypes/Convert.h"

namespace KessVaro {

void BackupConf::setDefault() {
    BackupEnabled = false;
    BackupData = 3;
    BackupAbsTime = 7200000;
    BackupPeriod = 86400.0f;
    BackupCount = 7;
    BackupPath.clear();
    BackupNode = KessTypes::Binary16::EMPTY;
}

std::int32_t BackupConf::getBackupPeriod() const {
    // BackupPeriod is scaled by 1000 in double precision, so 86400.0f gives 86400000. A NaN period
    // fails both comparisons below and so yields 0.
    double ms = static_cast<double>(BackupPeriod) * 1000.0;
    // Converting a value outside the target range is undefined; such a period is no period.
    if (!(ms > -2147483649.0 && ms < 2147483648.0)) return 0;
    return static_cast<std::int32_t>(ms);
}

std::int32_t BackupConf::getAbsTime() const {
    // The remainder lies in 0..86399999, so the cast to int32 cannot overflow. For example,
    // 90000000 gives 3600000.
    return static_cast<std::int32_t>(BackupAbsTime % 86400000u);
}

std::ostream& operator<<(std::ostream& os, const BackupConf& conf) {
    os << "BackupEnabled: " << (conf.BackupEnabled ? 1 : 0) << ", BackupData: " << unsigned(conf.BackupData)
       << ", BackupAbsTime: " << conf.BackupAbsTime << ", BackupPeriod: " << conf.BackupPeriod
       << ", BackupCount: " << unsigned(conf.BackupCount) << ", BackupPath: " << KessTypes::Convert::toAString(conf.BackupPath)
       << ", BackupNode: " << conf.BackupNode.toString();
    return os;
}

}  // namespace KessVaro
