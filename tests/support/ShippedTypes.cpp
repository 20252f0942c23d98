#include "support/ShippedTypes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "objstore/TypeSource.h"

namespace KessVaroTest {

std::string shippedTypesPath() {
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return (root / "resources" / "metadata" / "KessVaro.types").string();
}

const KessVaro::TypeSource& shippedTypes() {
    static const KessVaro::TypeSource source = [] {
        KessVaro::TypeSource parsed;
        std::string error;
        if (!KessVaro::loadTypeSource(shippedTypesPath(), parsed, error)) ADD_FAILURE() << error;
        return parsed;
    }();
    return source;
}

std::int32_t defineShippedTypes(KessVaro::ObjManager& manager) {
    return KessVaro::defineSourceTypes(manager, shippedTypes());
}

}  // namespace KessVaroTest
