#pragma once
// The object types the system ships ("resources/metadata/KessVaro.types"), for fixtures that need
// the real definitions instead of hand-made ones.

#include <cstdint>
#include <string>

namespace KessVaro {
class ObjManager;
struct TypeSource;
}  // namespace KessVaro

namespace KessVaroTest {

std::string shippedTypesPath();

// The parsed source, read once per process (a parse failure fails the calling test).
const KessVaro::TypeSource& shippedTypes();

// Defines every shipped type in the manager's type registry; 0 or the first failure.
std::int32_t defineShippedTypes(KessVaro::ObjManager& manager);

}  // namespace KessVaroTest
