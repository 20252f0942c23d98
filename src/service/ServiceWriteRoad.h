#pragma once
// Where a write of the service goes.

namespace KessVaro {

// An owned copy or the open configuration (no notice, no persisting), an own object while online but
// not connected (notice and persisting, no message), the connected road, or a transaction's copy.
enum EWriteRoad { WriteRoad_LOCAL, WriteRoad_OWN_OFFLINE, WriteRoad_CONNECTED, WriteRoad_TRANSACTION };

}  // namespace KessVaro
