#include <iostream>

#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/ServiceAPI.h"
#include "KessVaro/Version.h"

int main() {
    KessVaro::RequestMsg request;
    request.setSenderMU(KessTypes::Binary16(7u));
    std::cout << "KessVaro " << KessVaro::mc_Version << std::endl;
    if (request.getSenderID() != KessTypes::Binary16(7u)) return 1;
    // A service that names no resources folder: the offline start loads the type definitions from
    // the default one, which for this program (no "metadata" beside it) is the installation's.
    KessVaro::ServiceAPI* service = KessVaro::ServiceAPIFactory::getInstance();
    const std::int32_t rc = service->initialise();
    std::cout << "offline start " << rc << std::endl;
    if (rc == 0) service->deinitialise();
    KessVaro::ServiceAPIFactory::destroyInstance(service);
    return rc == 0 ? 0 : 1;
}
