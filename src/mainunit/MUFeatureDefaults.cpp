// The collaborators of the MainUnit frames and of the instance manager that this build provides.
// Each collaborator's own code adds its creator here; the frames and the instance manager skip the
// steps of the ones still missing.

#include "mainunit/MUInstanceMngCore.h"

namespace KessVaro {

MUFeatureSet getMUFrameFeatures() { return {}; }

MUInstanceMngFeatureSet getInstanceMngFeatures() { return {}; }

}  // namespace KessVaro
