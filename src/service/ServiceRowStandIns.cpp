// Rows of the incoming-message dispatch and the event delivery whose work belongs to features that are
// not part of the framework yet (change history, backup, restore and system change). Each answers
// kNotBuilt, which the dispatch logs with its common lines; the features replace these bodies.
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

std::int32_t ServiceFramework::processSystemChangeResponse(ResponseMsg*) { return kNotBuilt; }
}  // namespace KessVaro
