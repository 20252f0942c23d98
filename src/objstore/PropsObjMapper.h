#pragma once
// Writes attribute values given as text ("TypeName.AttributeName=value" properties) into objects.
// The caller holds the store lock.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTools/Properties.h"
#include "KessTypes/Binary16.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

class ObjHandle;

class PropsObjMapper {
public:
    // Applies every property; the result of the last property that reached a lookup or a write.
    static std::int32_t map(ObjManager& store, const KessTools::Properties& properties,
                            std::vector<ObjHandle*>& objects, const KessTypes::Binary16& changer);
    // The first listed object whose type has the name, when handle is still NULL.
    static void findObject(ObjManager& store, std::vector<ObjHandle*>& objects, const std::string& typeName,
                           ObjHandle*& handle);
    static std::int32_t findAttrib(ObjManager& store, ObjHandle*& handle, const std::string& name,
                                   std::uint8_t& attribIndex, std::uint32_t& dataType);
    static std::int32_t setAttribByString(ObjManager& store, ObjHandle*& handle, std::uint8_t attribIndex,
                                          const std::string& text, std::uint32_t dataType,
                                          const KessTypes::Binary16& changer) REQUIRES(store.getLock());
};

}  // namespace KessVaro
