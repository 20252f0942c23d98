#pragma once
// The object types the system ships ("resources/metadata/KessVaro.types"), for fixtures that need
// the real definitions instead of hand-made ones.

#include <cstdint>
#include <string>

#include "support/TypeFixtures.h"

namespace KessVaro {
class ObjManager;
struct TypeSource;
struct TypeSourceType;
}  // namespace KessVaro

namespace KessVaroTest {

std::string shippedTypesPath();

// The parsed source, read once per process (a parse failure fails the calling test).
const KessVaro::TypeSource& shippedTypes();

// Defines every shipped type in the manager's type registry; 0 or the first failure.
std::int32_t defineShippedTypes(KessVaro::ObjManager& manager);

// A shipped definition as a fixture TypeDef.
TypeDef shippedTypeDef(const KessVaro::TypeSourceType& type);
// Makes the loader answer every shipped type ID with its shipped definition; standard fixture types of
// the same ID are replaced, the others stay:
//   TestStore store; addShippedTypes(store.loader);
void addShippedTypes(TypeLoader& loader);

}  // namespace KessVaroTest
