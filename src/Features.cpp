// The collaborators this build provides, gathered above every layer: the MainUnit frames, the
// instance manager and the service framework are written against small interfaces, and the
// subsystems above them (synchronisation, sessions, history, file transfer, web) plug in here.
// Each collaborator's own code adds its creator here; the frames and the instance manager skip the
// steps of the ones still missing.

#include "mainunit/MUInstanceMngCore.h"
#include "service/ServiceFeatures.h"
#include "sync/Authentication.h"
#include "sync/Session.h"

namespace KessVaro {

MUFeatureSet getMUFrameFeatures() {
    MUFeatureSet features;
    features.makeAuthentication = [](MUFrame& frame) { return std::make_unique<Authentication>(frame); };
    return features;
}

MUInstanceMngFeatureSet getInstanceMngFeatures() { return {}; }

ServiceFeatureSet getServiceFeatures() {
    ServiceFeatureSet features;
    features.makeAuthentication = [](ObjManager*& store, SelectConf* conf) {
        return std::make_unique<Authentication>(store, conf);
    };
    features.makeSession = [] { return std::make_unique<UserSession>(); };
    return features;
}

}  // namespace KessVaro
