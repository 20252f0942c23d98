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

TypeDef shippedTypeDef(const KessVaro::TypeSourceType& type) {
    TypeDef def(type.m_nTypeID, type.m_Name, type.m_nClassification);
    for (const auto& group : type.m_Groups) def.group(group.m_nIndex, group.m_nOptions, group.m_nAccess, group.m_nGroupType);
    for (const auto& a : type.m_Attribs)
        def.entry({a.m_nIndex, a.m_Name, a.m_nGroup, a.m_nDataType, a.m_nOptions, a.m_nBaseUnit, a.m_Default, a.m_Min,
                   a.m_Max, a.m_DefaultText});
    def.version(type.m_nVersMajor, type.m_nVersComp);
    def.scopes(type.m_Scopes);
    return def;
}

void addShippedTypes(TypeLoader& loader) {
    for (const auto& type : shippedTypes().m_Types) loader.add(shippedTypeDef(type));
}

}  // namespace KessVaroTest
