#pragma once
// The object types the system ships ("resources/metadata/KessVaro.types"). The standard fixture types
// (TypeFixtures.h) are built from them; these helpers reach the source itself and the files the build
// generates from it.

#include <cstdint>
#include <string>
#include <vector>

#include "support/TypeFixtures.h"

namespace KessVaro {
class ObjManager;
struct TypeSource;
struct TypeSourceType;
}  // namespace KessVaro

namespace KessVaroTest {

std::string shippedTypesPath();
// The folder the build generates "metadata.osd", its index and "zim.osd" into.
std::string shippedMetadataDir();
// Runs the build's generator on a source into a folder; its exit status (0 success).
int runTypesProgram(const std::string& sourcePath, const std::string& folder);

// The parsed source, read once per process (a parse failure fails the calling test).
const KessVaro::TypeSource& shippedTypes();

// Defines every shipped type in the manager's type registry; 0 or the first failure.
std::int32_t defineShippedTypes(KessVaro::ObjManager& manager);

// A shipped definition as a fixture TypeDef.
TypeDef shippedTypeDef(const KessVaro::TypeSourceType& type);
// Makes the loader answer every shipped type ID with its shipped definition again (a TypeLoader starts
// with them; this undoes replacements a test made).
void addShippedTypes(TypeLoader& loader);

// What the system reads of the shipped types: each attribute at the datatype (and, where the system
// relies on it, in the group) it is used with.
struct ShippedUse {
    std::uint32_t type;
    std::uint8_t attrib;
    std::uint8_t dataType;
    int group;  // -1: any
};
std::vector<ShippedUse> shippedTypeUses();
// Type IDs the system names (every shipped type).
std::vector<std::uint32_t> shippedTypeIDs();

}  // namespace KessVaroTest
