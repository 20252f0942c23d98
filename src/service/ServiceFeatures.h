#pragma once
// Collaborators the service framework drives but does not implement itself. Each comes from a
// creator of the set that src/Features.cpp defines above every layer; an empty creator leaves the
// collaborator absent.

#include <functional>
#include <memory>

namespace KessVaro {

class ObjManager;
class SelectConf;
class ServiceAuthentication;
class Session;

struct ServiceFeatureSet {
    // Bound to the framework's store pointer, which outlives the collaborator.
    std::function<std::unique_ptr<ServiceAuthentication>(ObjManager*& store, SelectConf* conf)> makeAuthentication;
    std::function<std::unique_ptr<Session>()> makeSession;
};

ServiceFeatureSet getServiceFeatures();

}  // namespace KessVaro
