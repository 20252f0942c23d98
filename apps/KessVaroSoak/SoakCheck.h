#pragma once
// The soak's check: reads what the services and the script wrote into the soak's folder and asserts
// what each subscriber received (see SoakCheck.cpp).

#include <cstdint>
#include <string>

namespace Soak {

struct CheckOptions {
    std::string folder;
    std::uint64_t settleMs = 10000;   // -settle: a fault is over this long after it ended
    std::uint64_t deadlineMs = 5000;  // -deadline: a change counts as received within this long
};

bool readCheckOptions(int argc, const char** argv, CheckOptions& options);

// Prints the summary; 0 when every assertion held, 1 otherwise.
int runCheck(const CheckOptions& options);

}  // namespace Soak
