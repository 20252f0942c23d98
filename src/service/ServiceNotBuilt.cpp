// Operations whose behaviour arrives with the log-on, session, transaction, offline configuration,
// history and administration features: until then each answers mc_nErrNotBuilt, recorded in the calling
// thread's action like any failure.
#include "service/ServiceFramework.h"

namespace KessVaro {

std::int32_t ServiceFramework::openConfig(const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::openConfig(const std::string&, const KessTypes::Binary16&, const std::string&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::openConfig(const std::string&, bool, const ESnapshotType&) {
    return notBuilt();
}

std::int32_t ServiceFramework::saveConfig(const std::string&, const KessTypes::Binary16&, const ESnapshotType&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::closeConfig() {
    return notBuilt();
}

std::int32_t ServiceFramework::newSnapshot(const std::string&) {
    return notBuilt();
}

std::int32_t ServiceFramework::openSnapshot(const std::string&) {
    return notBuilt();
}

std::int32_t ServiceFramework::saveSnapshotAs(const std::string&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::open(const std::string&) {
    return notBuilt();
}

std::int32_t ServiceFramework::saveObjectsAs(const std::string&, ObjList*&) {
    return notBuilt();
}

}  // namespace KessVaro
