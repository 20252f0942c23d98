// The soak's program: its background services, one role per process, and the check of what they
// noted. scripts/soak.sh starts the MainUnits, the services and the faults, and runs the check.
//
//   KessVaroSoak writer|public|subscriber|histfilter|probe -port <MainUnit's local port>
//                -dp <data folder> -sname <name> -sid <ServiceID> [-rp <resources folder>]
//                [-events <file>] [-mu <number>] [-objects N] [-rate N] [-writers <ID>,<ID>..]
//                [-filter <ObjID>] [-seconds N] [-v]
//   KessVaroSoak check <soak folder> [-settle <s>] [-deadline <s>]

#include <cstdio>
#include <string>

#include "SoakCheck.h"
#include "SoakService.h"

int main(int argc, const char** argv) {
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "check") {
        Soak::CheckOptions options;
        return Soak::readCheckOptions(argc, argv, options) ? Soak::runCheck(options) : 2;
    }
    if (role.empty() || role == "--help") {
        std::fprintf(role.empty() ? stderr : stdout,
                     "usage: %s writer|public|subscriber|histfilter|probe -port <port> -dp <folder> -sname <name> "
                     "-sid <ServiceID> [options]\n       %s check <soak folder> [-settle <s>] [-deadline <s>]\n"
                     "(see scripts/soak.sh)\n",
                     argv[0], argv[0]);
        return role.empty() ? 2 : 0;
    }
    Soak::ServiceOptions options;
    return Soak::readServiceOptions(argc, argv, options) ? Soak::runService(argc, argv, options) : 2;
}
