#pragma once
// The soak's background services, one role per process (see SoakService.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"

namespace Soak {

struct ServiceOptions {
    std::string role;                          // writer, public, subscriber, histfilter, probe
    std::string eventFile;                     // -events: where the events go (SoakEvents.h)
    int mainUnit = 0;                          // -mu: the MainUnit's number, for the reports
    std::uint16_t port = 0;                    // -port: the MainUnit's [InternalCommunication] Port
    int objects = 10;                          // -objects: how many objects a writer writes
    double rate = 50;                          // -rate: changes per second, over all of them
    std::vector<KessTypes::Binary16> writers;  // -writers: ServiceIDs whose private objects a subscriber wants
    KessTypes::Binary16 filterId;              // -filter: ObjID of the history filter to make
    int seconds = 30;                          // -seconds: how long the one-shot roles wait
    bool verbose = false;                      // -v: the framework's log at INFO on the console
};

// Reads the soak's own options; ConfigData::set reads "-dp", "-sid", "-sname" and "-rp" from the
// same command line. Returns false, the reason printed, when an option does not read.
bool readServiceOptions(int argc, const char** argv, ServiceOptions& options);

// Runs the role until it is done or a signal stops it; the program's exit status.
int runService(int argc, const char** argv, const ServiceOptions& options);

// The type of the private writers' objects and that of the public objects, both with the UInt16
// attribute written.
constexpr unsigned int PRIVATE_TYPE = 330;  // Location1
constexpr unsigned int PUBLIC_TYPE = 95;    // Location2
constexpr std::uint8_t VALUE_ATTRIB = 4;    // "Number"

}  // namespace Soak
