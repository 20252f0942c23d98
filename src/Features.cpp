// The collaborators this build provides, gathered above every layer: the MainUnit frames, the
// instance manager and the service framework are written against small interfaces, and the
// subsystems above them (synchronisation, sessions, history, file transfer, web) plug in here.
// Each collaborator's own code adds its creator here; the frames and the instance manager skip the
// steps of the ones still missing.

#include "mainunit/MUInstanceMngCore.h"

namespace KessVaro {

MUFeatureSet getMUFrameFeatures() { return {}; }

MUInstanceMngFeatureSet getInstanceMngFeatures() { return {}; }

}  // namespace KessVaro
