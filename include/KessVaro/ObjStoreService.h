#pragma once
// What the object store's exported helpers ask of the service API: the version of a type in the
// service's own store, and the release of a list of handles. The service framework implements it.

#include <cstdint>

namespace KessVaro {

class ObjList;

class ObjStoreService {
public:
    virtual ~ObjStoreService() = default;
    // Result::NOT_INITIALISED (Result::NOT_INITIALISED) while the framework is not initialised; else the store's answer for the type.
    virtual std::int32_t getObjTypeVersion(std::uint32_t typeID, std::uint16_t& versMajor,
                                           std::uint16_t& versComp) = 0;
    // Releases every handle of the list under the store lock, deletes the list and frees its vector,
    // and clears the pointer.
    virtual std::int32_t releaseObjContainer(ObjList*& list) = 0;
};

}  // namespace KessVaro
