// Stores of one process, each with its own type registry, as the systems of an instance manager or
// the frameworks of several services in one process have them.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "objstore/Attrib.h"
#include "objstore/ObjType.h"
#include "support/ShippedTypes.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;

namespace {

// What a registry built of a type: its name, numbers and every attribute.
std::string described(TestStore& store, std::uint32_t typeID) {
    ObjType* type = nullptr;
    if (store.types.getType(typeID, type) != 0 || !type) return "none";
    std::ostringstream os;
    os << type->getName() << ' ' << type->getClassification() << ' ' << type->getVersion() << ' '
       << int(type->getDefinedGroupCount()) << ':';
    for (const BaseAttrib* a : type->getAttribTable())
        if (a) os << ' ' << a->getName() << '/' << int(a->getDataType()) << '/' << int(a->getGroupID());
    return os.str();
}

// Two stores define every shipped type at the same time, each under its own lock: each builds every
// type as a store alone does (the type of the definitions is not shared between their registries).
TEST(TypeRegistries, StoresDefiningTypesAtOnceBuildWhatOneAloneBuilds) {
    TestStore alone, first, second;
    ASSERT_EQ(0, defineShippedTypes(alone.mng));
    std::thread other([&] { EXPECT_EQ(0, defineShippedTypes(second.mng)); });
    EXPECT_EQ(0, defineShippedTypes(first.mng));
    other.join();
    for (std::uint32_t id : shippedTypeIDs()) {
        const std::string expected = described(alone, id);
        EXPECT_EQ(expected, described(first, id)) << id;
        EXPECT_EQ(expected, described(second, id)) << id;
    }
}

}  // namespace
