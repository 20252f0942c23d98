// The connected road of the writes: object requests to the owning service, and for the service's own
// objects the write, the persisted group and the publications to the services that see the object.
#include "service/ServiceFramework.h"

namespace KessVaro {

std::int32_t ServiceFramework::setGroupConnected(ObjHandle*, std::uint8_t, const std::vector<KessTypes::KVAArray>&,
                                                 unsigned int&, bool, Session*, std::uint64_t) {
    return mc_nErrNotBuilt;
}

std::int32_t ServiceFramework::setGroupsConnected(ObjHandle*, std::uint8_t, const GroupValues*, unsigned int&, bool,
                                                  Session*, std::uint64_t, ChangesMap&) {
    return mc_nErrNotBuilt;
}

std::int32_t ServiceFramework::updateObjConnected(ObjHandle*, ObjHandle*, bool, unsigned int&, bool, Session*,
                                                  std::uint64_t, ChangesMap&, bool&, bool&) {
    return mc_nErrNotBuilt;
}

std::int32_t ServiceFramework::registerObjConnected(ObjHandle*, unsigned int&, const KessTypes::Binary16&,
                                                    std::int64_t&, Session*) {
    return mc_nErrNotBuilt;
}

std::int32_t ServiceFramework::deleteObjConnected(ObjHandle*, unsigned int&, Session*, std::uint64_t) {
    return mc_nErrNotBuilt;
}

}  // namespace KessVaro
