/*
 * Finds the shipped type source and the build's generator and output folder through compile-time
 * KVA_ paths, and runs the generator through the shell. The source is parsed once per process. Its
 * types are defined in a manager or turned into fixture TypeDefs for a TypeLoader. Alongside this,
 * it keeps a hand-written list of the (type, attribute, datatype, group) uses that the system
 * relies on.
 */
#include "support/ShippedTypes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "objstore/DataTypes.h"
#include "objstore/TypeSource.h"

namespace KessVaroTest {

std::string shippedTypesPath() {
    // Not derived from __FILE__: a compiler cache may hand out an object compiled with relative paths,
    // and the tests run in another folder than the compiler did.
    const std::filesystem::path root = KVA_SOURCE_DIR;
    return (root / "resources" / "metadata" / "KessVaro.types").string();
}

std::string shippedMetadataDir() { return KVA_METADATA_DIR; }

int runTypesProgram(const std::string& sourcePath, const std::string& folder) {
    // Wraps the text in single quotes and turns every embedded quote into '\'' (close the quote,
    // escaped quote, reopen), so it's becomes 'it'\''s' and a path with spaces or quotes reaches
    // the program as one argument.
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    const std::string command = quoted(KVA_TYPES_PROGRAM) + " " + quoted(sourcePath) + " " + quoted(folder);
    const int status = std::system(command.c_str());
    // std::system returns -1 when no shell could be started; otherwise WEXITSTATUS extracts the
    // program's own exit code.
    return status == -1 ? -1 : WEXITSTATUS(status);
}

const KessVaro::TypeSource& shippedTypes() {
    // A function-local static is initialised once, even with several threads calling. A parse
    // failure is reported only in the first test that calls this, and whatever was parsed up to
    // that point is returned from then on.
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
    // Copies the type's groups, each attribute's full definition, its version and its scopes into
    // the fixture form, in the order the source lists them.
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

std::vector<std::uint32_t> shippedTypeIDs() {
    // Fifteen type IDs; shippedTypeUses gives each of them attributes 0 to 2 and adds further
    // attributes per type.
    return {1015000u, 449u, 170u, 2000u, 433u, 1000500u, 1008000u, 1010000u, 23u, 1020000u,
            330u,     95u,  97u,  184u,  1025000u};
}

std::vector<ShippedUse> shippedTypeUses() {
    using namespace KessVaro;
    std::vector<ShippedUse> uses;
    // A group of -1 means the attribute may be in any group.
    auto add = [&](std::uint32_t type, std::uint8_t attrib, std::uint8_t dataType, int group = -1) {
        uses.push_back({type, attrib, dataType, group});
    };
    const std::uint32_t appType = 1020000, context = 1025000;
    for (std::uint32_t type : shippedTypeIDs()) {
        // Every listed type reads attribute 0 as a BOOL in group 0, and attributes 1 and 2 as IDs
        // in groups 1 and 2.
        add(type, 0, EDataType_BOOL, 0);
        add(type, 1, EDataType_ID, 1);
        add(type, 2, EDataType_ID, 2);
    }
    // These three types share attributes 3 to 14 with the same datatypes and groups.
    for (std::uint32_t filter : {1015000u, 449u, 170u}) {
        add(filter, 3, EDataType_BYTE, 3);
        add(filter, 4, EDataType_BINARY16, 3);
        for (std::uint8_t a : {5, 6, 7, 8}) add(filter, a, EDataType_BYTE, 4);
        add(filter, 9, EDataType_BINARY16, 4);
        add(filter, 10, EDataType_STRING, 4);
        add(filter, 11, EDataType_BYTE, 5);
        add(filter, 12, EDataType_ID, 5);
        add(filter, 13, EDataType_BYTE);
        add(filter, 14, EDataType_UINT32);
    }
    add(1015000, 15, EDataType_BYTE);
    add(1015000, 16, EDataType_BOOL);
    add(1015000, 17, EDataType_ID);
    add(170, 15, EDataType_BOOL);
    add(170, 16, EDataType_ID);
    add(170, 17, EDataType_TICK);
    add(170, 18, EDataType_TICK);
    add(170, 19, EDataType_BYTE);
    add(170, 20, EDataType_FLOAT);
    add(2000, 3, EDataType_UINT16);
    add(2000, 4, EDataType_UINT16);
    // MainUnit object: the configuration mirror and node information.
    const std::uint8_t mainUnit[] = {0,  0,  0,  11, 13, 11, 11, 11, 11, 6,  7,  7,  7,  7,  1,  11, 7,  7,  2,  6, 11,
                                     7,  7,  1,  11, 1,  11, 2,  12, 9,  6,  9,  1,  11, 2,  13, 1,  2,  2,  2,  2, 2,
                                     2,  11, 6,  2,  9,  9,  12, 2,  11, 11, 11, 2,  1,  2,  12, 9,  2,  11, 13};
    // The table is indexed by attribute number, so entries 0 to 2 are never read; it has 61
    // entries, covering attributes 3 to 60. Each entry is passed as the datatype, and only
    // attribute 49 is tied to a group (11).
    for (std::uint8_t a = 3; a <= 60; ++a) add(433, a, mainUnit[a], a == 49 ? 11 : -1);
    add(1000500, 3, EDataType_ID);
    add(1000500, 4, EDataType_STRING);
    add(1008000, 3, EDataType_STRING);
    add(1008000, 4, EDataType_BINARY16);
    add(1008000, 8, EDataType_BYTE);
    add(1008000, 9, EDataType_BYTE);
    add(1008000, 10, EDataType_ID);
    // Service object: 3 and 10 are persisted by group (3 and 9).
    const std::uint8_t service[] = {0,  0, 0,  13, 13, 11, 13, 0, 2, 2,  2,  13, 11, 6,  13, 6, 11, 6, 7, 7, 7,  1, 11,
                                    2, 12, 9,  6,  9,  1,  11, 2, 13, 1, 2,  2,  2,  2,  2,  2, 11, 6, 2, 9, 9, 1, 12};
    // The service table has 46 entries, covering attributes 3 to 45. Attribute 7 is skipped,
    // attribute 3 must be in group 3 and attribute 10 in group 9.
    for (std::uint8_t a = 3; a <= 45; ++a)
        if (a != 7) add(1010000, a, service[a], a == 3 ? 3 : (a == 10 ? 9 : -1));
    add(23, 3, EDataType_ID);
    add(23, 4, EDataType_STRING, 4);
    add(23, 5, EDataType_ID);
    add(23, 6, EDataType_ID);
    add(23, 7, EDataType_STRING);
    add(23, 8, EDataType_STRING);
    add(23, 9, EDataType_BOOL);
    add(23, 10, EDataType_ID);
    // Only attributes 5 and 6 are listed for appType, beyond the 0 to 2 that every listed type
    // has.
    add(appType, 5, EDataType_RESSTRING);
    add(appType, 6, EDataType_STRING);
    for (std::uint32_t location : {330u, 95u, 97u, 184u}) {
        add(location, 3, EDataType_RESSTRING);
        add(location, 4, EDataType_UINT16);
    }
    add(context, 3, EDataType_RESSTRING);
    add(context, 7, EDataType_ID);
    return uses;
}

}  // namespace KessVaroTest
