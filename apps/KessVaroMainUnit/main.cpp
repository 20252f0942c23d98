// MainUnit host: runs a MainUnit (or an instance manager with "--MultipleSystems") until SIGINT,
// SIGTERM or SIGHUP, then takes it down. Exit status 0 after a signal, 1 when it could not start.
//
// Options besides the library's: "-cfg <folder>" names the folder holding "mu.ini" (the default
// MainUnit data folder without it).

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <iostream>
#include <string>

#include "KessTypes/Convert.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/MUInstanceMng.h"
#include "platform/types/BuildInfo.h"

namespace {

const KessTypes::KMVersion& hostVersion() {
    using namespace KessTypes::BuildInfo;
    static const KessTypes::KMVersion version(COMPANY, 6, 0, 0, 0, PHASE, CONFIGURATION, __DATE__, __TIME__, COMPILER,
                                              PLATFORM, LEGAL);
    return version;
}

std::wstring configFolder(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-cfg") == 0) return KessTypes::Convert::toWString(argv[i + 1]);
    return std::wstring();
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before the library starts a thread, so every thread inherits the mask and the
    // signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    KessVaro::MUInstanceMng mainUnit;
    mainUnit.configure(configFolder(argc, argv), hostVersion(), argc, argv);
    const char* step = "init";
    std::int32_t rc = mainUnit.init();
    if (rc == 0) {
        step = "start";
        rc = mainUnit.start();
    }
    if (rc != 0) {
        std::cerr << "MainUnit " << step << " failed, error code " << rc << std::endl;
        mainUnit.deinit();
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    mainUnit.deinit();
    return 0;
}
