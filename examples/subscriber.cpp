// A background service that receives the object kva-writer owns and every change of it.
//
//   kva-subscriber -dp <data folder> [-writer <its ServiceID>]
//                  [-changes N] [-seconds N] [-v]
//
// It registers one filter: objects of the writer's type, subscribed (every later change, not only
// what there is now), and handed to the writer, which owns the objects and publishes their changes
// itself. It ends with status 0 once N changes (default 3) came, 1 when they did not in time.

#include <atomic>
#include <chrono>
#include <cstdio>

#include "Connect.h"
#include "KessVaro/Filters.h"

namespace {

// The shipped type "Location1" and its UInt16 attribute "Number", as in kva-writer.
constexpr unsigned int LOCATION1_TYPE = 330;
constexpr std::uint8_t NUMBER_ATTRIB = 4;

using KessVaro::ServiceHandle;

struct Received {
    Example::Progress* progress = nullptr;
    int wanted = 3;
    std::atomic<int> changes{0};
};

void print(KessVaro::ServiceAPI* api, const ServiceHandle& obj, const char* what) {
    KessVaro::Session* ownSession = nullptr;
    std::uint16_t number = 0;
    const std::int32_t rc = api->getAttrib(obj, NUMBER_ATTRIB, number, 0, ownSession);
    std::printf("subscriber %s: Number %u (result %d)\n", what, static_cast<unsigned>(number), rc);
    std::fflush(stdout);
}

// Both run on the framework's event thread, one event after the other.
void onNew(void* ctx, KessVaro::ServiceAPI* api, const ServiceHandle& obj, const unsigned int&,
           const KessVaro::EEventOrigin&) {
    (void)ctx;
    print(api, obj, "received the object");
}

void onChange(void* ctx, KessVaro::ServiceAPI* api, const ServiceHandle& obj, const KessVaro::ChangesMap&, short,
              const unsigned int&, const KessVaro::EEventOrigin& origin) {
    if (origin != KessVaro::EEventOrigin_MainUnit) return;  // only what came from the writer
    auto* received = static_cast<Received*>(ctx);
    print(api, obj, "received a change");
    if (++received->changes >= received->wanted) received->progress->set(&Example::Progress::done);
}

}  // namespace

int main(int argc, const char** argv) {
    using namespace KessVaro;
    const Example::Options options = Example::readOptions(argc, argv);
    Example::Progress progress;
    Received received;
    received.progress = &progress;
    received.wanted = options.changes;

    ObjList* ownObjs = nullptr;
    ServiceAPI* api = Example::connect(argc, argv, options, progress, ownObjs);
    if (!api) return 1;
    Example::printJoined(api, "subscriber");
    api->releaseObjList(ownObjs);
    // Registered before the filter, so that no event of the writer's object comes unheard.
    api->addOnObjNew(onNew, &received, LOCATION1_TYPE);
    api->addOnObjChange(onChange, &received, LOCATION1_TYPE);

    // The filter: a statement object selecting the writer's type, then the three attributes that
    // decide who receives what (docs/writing-a-service.md, "Filters"). Its type defaults would make
    // a filter the MainUnit runs once over the public objects: the writer's private object is not
    // among them, every call returns 0 and nothing comes.
    Session* ownSession = nullptr;
    unsigned int requestId = 0;
    std::int64_t noTransaction = 0;
    KessTypes::Binary16 myId;
    api->getMyServiceID(myId);
    ServiceHandle filter = 0;
    const std::uint32_t type = LOCATION1_TYPE;
    const ID writer(Example::parseId(options.writer));
    int status = 1;
    if (!Example::failed("createFilterObj",
                         api->createFilterObj(filter, EFilterObjKind_OBJECT_TYPE, &type, nullptr, ownSession)) &&
        !Example::failed("setAttrib mode", api->setAttrib(filter, FILTER_ATTRIB_MODE,
                                                          std::uint8_t{EFilterMode_SUBSCRIBE}, requestId,
                                                          false, ownSession)) &&
        !Example::failed("setAttrib MainUnit filter",
                         api->setAttrib(filter, FILTER_ATTRIB_MAINUNIT_FILTER, false, requestId, false, ownSession)) &&
        !Example::failed("setAttrib service",
                         api->setAttrib(filter, FILTER_ATTRIB_SERVICE_ID, writer, requestId, false, ownSession)) &&
        // Owned by this service: the filter becomes this service's subscription.
        !Example::failed("registerObj", api->registerObj(filter, requestId, myId, noTransaction, ownSession))) {
        std::printf("subscriber %s subscribed to writer %s\n", myId.toString().c_str(), options.writer.c_str());
        std::fflush(stdout);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
        if (progress.waitFor(&Example::Progress::done, deadline) && !Example::Progress::stopped()) status = 0;
        else std::fprintf(stderr, "subscriber: %d of %d changes came\n", received.changes.load(), received.wanted);
    }
    // Ends the subscription: the filter becomes invalid, and invalid objects are not read at the next start.
    if (filter) {
        api->deleteObj(filter, requestId, ownSession);
        api->releaseObjHandle(filter);
    }
    api->delOnObjNew(onNew, &received, LOCATION1_TYPE);
    api->delOnObjChange(onChange, &received, LOCATION1_TYPE);
    Example::disconnect(api);
    return status;
}
