#pragma once
// Links to MainUnits connected by address (TCPConnectorMainUnit::connectMainUnit): the connects the
// receive thread makes on its next pass, woken through an event it polls.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/SyncEvent.h"
#include "KessTypes/Binary16.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class AddressConnects {
public:
    struct Request {
        std::string host;
        std::uint16_t port;
        KessTypes::Binary16 id;
    };

    AddressConnects() = default;
    AddressConnects(const AddressConnects&) = delete;
    AddressConnects& operator=(const AddressConnects&) = delete;

    // The connect for that provisional identifier, if not yet made, is dropped.
    void forget(const KessTypes::Binary16& provisionalId);

    // A connect to host:port for that provisional entry, and the receive thread woken for it.
    void request(const std::string& host, std::uint16_t port, const KessTypes::Binary16& provisionalId);
    // The connects asked for since the last take (receive thread).
    std::vector<Request> take();
    // Readable while connects wait.
    int wakeHandle() { return m_Wake.getHandle(); }

private:
    KessTools::CriticalSection m_cs;
    std::vector<Request> m_Requests GUARDED_BY(m_cs);
    KessTools::SyncEvent m_Wake;
};

}  // namespace KessVaro
