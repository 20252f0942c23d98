// A background service that owns one object and changes it every half second.
//
//   kva-writer -dp <data folder> [-sid <ServiceID>] [-seconds N] [-v]
//
// The object is private: this service owns it, keeps it in its own store and publishes each change
// itself, to exactly the services whose filters, handed to it by the MainUnit, select the object
// (see kva-subscriber). Without such a filter every write succeeds and nobody receives anything.

#include <chrono>
#include <cstdio>
#include <thread>

#include "Connect.h"
#include "KessVaro/ObjProps.h"

namespace {

// The shipped type "Location1" (a house, a barn) and its UInt16 attribute "Number"; the library
// exports no names for well-known types yet.
constexpr unsigned int LOCATION1_TYPE = 330;
constexpr std::uint8_t NUMBER_ATTRIB = 4;

using KessVaro::ServiceHandle;

// The object this service made in an earlier run, from the list of its private store; 0 if none.
ServiceHandle findOwnObject(KessVaro::ServiceAPI* api, KessVaro::ObjList* ownObjs) {
    for (std::uint32_t i = 0; ownObjs && i < ownObjs->size(); ++i) {
        KessVaro::ObjProps props;
        ServiceHandle found = 0;
        if (api->getObjProperties(ownObjs->at(i), props) == 0 && props.m_TypeID == LOCATION1_TYPE &&
            api->copyObjHandle(found, ownObjs->at(i)) == 0)
            return found;
    }
    return 0;
}

}  // namespace

int main(int argc, const char** argv) {
    using namespace KessVaro;
    const Example::Options options = Example::readOptions(argc, argv);
    Example::Progress progress;
    ObjList* ownObjs = nullptr;
    ServiceAPI* api = Example::connect(argc, argv, options, progress, ownObjs, Example::DEFAULT_WRITER_ID);
    if (!api) return 1;

    // Who this service is: the subscriber names it in its filter.
    KessTypes::Binary16 myId;
    api->getMyServiceID(myId);
    std::printf("writer %s connected\n", myId.toString().c_str());
    Example::printJoined(api, "writer");

    Session* ownSession = nullptr;  // null: the service's own session (a background service is not checked)
    unsigned int requestId = 0;     // stays 0 for a write of an own object: done here, nothing to wait for
    ServiceHandle barn = findOwnObject(api, ownObjs);
    api->releaseObjList(ownObjs);
    if (!barn) {
        // A new object lives in this process only until it is registered; registered with this
        // service as its owner it becomes part of the system and is saved in the private store.
        std::int64_t noTransaction = 0;
        if (Example::failed("createObj", api->createObj(barn, LOCATION1_TYPE, ownSession)) ||
            Example::failed("registerObj", api->registerObj(barn, requestId, myId, noTransaction, ownSession))) {
            Example::disconnect(api);
            return 1;
        }
    }
    KessTypes::Binary16 objId;
    api->getObjID(barn, objId);
    std::printf("writer owns object %s\n", objId.toString().c_str());
    std::fflush(stdout);

    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    for (std::uint16_t number = 1; !Example::Progress::stopped() && std::chrono::steady_clock::now() < end;
         ++number) {
        const std::int32_t rc = api->setAttrib(barn, NUMBER_ATTRIB, number, requestId, false, ownSession);
        if (Example::failed("setAttrib", rc)) {
            status = 1;
            break;
        }
        std::printf("writer set Number %u\n", static_cast<unsigned>(number));
        std::fflush(stdout);
        for (int i = 0; i < 5 && !Example::Progress::stopped(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    api->releaseObjHandle(barn);
    Example::disconnect(api);
    return status;
}
