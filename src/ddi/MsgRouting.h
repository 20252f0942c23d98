#pragma once
// Sending a prepared message on behalf of a MainUnit to one of its own services or to the MainUnits
// it synchronises with (the MainUnit's filter handling and the synchronisation share them).

#include <cstdint>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class DDI;
class DDIMsg;
class MUEntry;
class TCPConnectorMainUnit;

// The first connected service of the own entry with that ServiceID gets the message, sent by this
// MainUnit; the send result, 0 when no service matched.
std::int32_t sendToService(DDIMsg& msg, const KessTypes::Binary16& serviceId, DDI& endpoint, MUEntry& ownEntry);
// Every connected MainUnit of the registry that is synchronised or has started a synchronisation
// gets the message, sent by this MainUnit; the last send result, 0 when there was none.
std::int32_t sendToSyncedMUs(DDIMsg& msg, TCPConnectorMainUnit& endpoint);

}  // namespace KessVaro
