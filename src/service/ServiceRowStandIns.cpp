// Rows of the incoming-message dispatch and the event delivery whose work belongs to features that are
// not part of the framework yet (synchronisation, log-on and sessions, transactions, change history,
// systems and nodes, parameters, short messages, administration requests). Each answers kNotBuilt, which
// the dispatch logs with its common lines; the features replace these bodies.
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

std::int32_t ServiceFramework::processNetworkResponse(ResponseMsg*) { return kNotBuilt; }
std::int32_t ServiceFramework::processSystemChangeResponse(ResponseMsg*) { return kNotBuilt; }
std::int32_t ServiceFramework::processBackupRequest(RequestMsg*) { return kNotBuilt; }
std::int32_t ServiceFramework::processRestoreRequestMsg(RequestMsg*) { return kNotBuilt; }
std::int32_t ServiceFramework::processBackupFilesRequest(RequestMsg*) { return kNotBuilt; }
std::int32_t ServiceFramework::processBackupFilesResponse(ResponseMsg*) { return 0; }
std::int32_t ServiceFramework::processParamRequest(RequestMsg*) { return kNotBuilt; }
std::int32_t ServiceFramework::processParamResponse(ResponseMsg*) { return kNotBuilt; }
std::int32_t ServiceFramework::processShortMessage(PublishMsg*) { return kNotBuilt; }
std::int32_t ServiceFramework::processTransPublish(PublishMsg*) { return kNotBuilt; }

void ServiceFramework::processFeatureEvent(Evt*, bool& commonEnd) { commonEnd = true; }

}  // namespace KessVaro
