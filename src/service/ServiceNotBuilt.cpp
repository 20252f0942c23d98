// Operations whose behaviour arrives with the log-on, session, transaction, offline configuration,
// history and administration features: until then each answers mc_nErrNotBuilt, recorded in the calling
// thread's action like any failure.
#include "service/ServiceFramework.h"

namespace KessVaro {

std::int32_t ServiceFramework::backup(unsigned int&, const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&) {
    return notBuilt();
}

std::int32_t ServiceFramework::changeSystemID(const SystemChangeRequest&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::commandRequest(const CommandRequest&, unsigned int&) {
    return notBuilt();
}

std::int32_t ServiceFramework::cpSystem(const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, const KessTypes::Binary16&, const std::wstring&, const KessTypes::Binary16&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::mvSystem(const std::string&, const KessTypes::Binary16&, const KessTypes::Binary16&, const KessTypes::Binary16&, const std::wstring&, const KessTypes::Binary16&, bool) {
    return notBuilt();
}

std::int32_t ServiceFramework::restore(unsigned int&, const std::string&, bool, const KessTypes::Binary16&, const KessTypes::Binary16&) {
    return notBuilt();
}

}  // namespace KessVaro
