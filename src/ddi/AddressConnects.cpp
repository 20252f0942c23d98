/*
 * Queues connect requests under m_cs and wakes the receive thread through m_Wake; take drains the
 * whole queue at once with a swap.
 */
#include "ddi/AddressConnects.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

void AddressConnects::forget(const Binary16& provisionalId) {
    Lock lock(m_cs);
    // Every request with that ID is removed, duplicates included.
    std::erase_if(m_Requests, [&](const Request& r) { return r.id == provisionalId; });
}

void AddressConnects::request(const std::string& host, std::uint16_t port, const Binary16& provisionalId) {
    {
        Lock lock(m_cs);
        m_Requests.push_back({host, port, provisionalId});
    }
    m_Wake.signal();
}

std::vector<AddressConnects::Request> AddressConnects::take() {
    m_Wake.wait(0);
    std::vector<Request> requested;
    Lock lock(m_cs);
    requested.swap(m_Requests);
    return requested;
}

}  // namespace KessVaro
