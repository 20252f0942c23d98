/*
 * Reads a line-based text source of types, layouts and classes into a TypeSource, then writes each
 * type as a meta-type object and registers it. Parser::run first tokenizes every line, then
 * handles the keywords in order: layouts are stored by name and expanded where a type uses them,
 * each type is checked when its end line is reached, and the class tree is checked after the last
 * line. Any parse error is thrown as SourceError and turned into an error text by parseTypeSource.
 * defineSourceTypes then takes the manager's lock and, per type, creates an object, encodes the
 * type into meta-type groups 3 to 7 through writeMetaGroup, and hands it to the registry.
 */
#include "objstore/TypeSource.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "KessTypes/Convert.h"
#include "KessTypes/DataTypeVisit.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {

// Limits the meta-type puts on what a definition object can hold.
constexpr std::size_t TYPE_NAME_MAX = 32;
constexpr std::size_t ATTRIB_NAME_MAX = 16;
constexpr std::size_t DEFAULT_TEXT_MAX = 50;
// Largest maximum length, in UTF-16 units, that a String or a ResString attribute may declare;
// parseAttrib checks a text attribute's max against the limit for its datatype.
constexpr std::uint16_t STRING_MAX_LENGTH = 512;
constexpr std::uint16_t RESSTRING_MAX_LENGTH = 128;
// A uint8_t index parses up to 255, but groups and attributes stop at 254, so parseGroup and
// parseAttrib reject 255 explicitly.
constexpr std::uint8_t MAX_INDEX = 254;

// Attribute indices of the meta-type.
enum EMeta : std::uint8_t {
    // writeTypeDefinition fills these by meta-type group: 3 to 6 describe the type's groups (group
    // 3), 7 to 16 its attributes (group 4), 17 to 19 its identity (group 5), 20 its scopes (group
    // 6), and 21 and 22 its version (group 7).
    VALID = 0, GROUP_ID = 3, GROUP_OPTIONS = 4, GROUP_ACCESS = 5, GROUP_TYPE = 6,
    LINK_ID = 7, ATTRIB_ID = 8, NAME = 9, A_OPTIONS = 10, A_BASE_UNIT = 11, DATATYPE = 12,
    DEFAULT = 13, MIN = 14, MAX = 15, DEFAULT_STRING = 16,
    TYPE_ID = 17, TYPE_NAME = 18, CLASSIFICATION = 19, SCOPE_ID = 20, VERS_MAJOR = 21, VERS_COMP = 22,
};

// Built once, on first call, as a function-local static. Lookups use exact, case-sensitive names,
// so "int32" is reported as an unknown datatype.
const std::map<std::string, std::uint8_t>& dataTypes() {
    static const std::map<std::string, std::uint8_t> names = {
        {"Bool", EDataType_BOOL},     {"Byte", EDataType_BYTE},         {"Int16", EDataType_INT16},
        {"Int32", EDataType_INT32},   {"Int64", EDataType_INT64},       {"UInt16", EDataType_UINT16},
        {"UInt32", EDataType_UINT32}, {"UInt64", EDataType_UINT64},     {"Float", EDataType_FLOAT},
        {"Double", EDataType_DOUBLE}, {"String", EDataType_STRING},     {"Tick", EDataType_TICK},
        {"ID", EDataType_ID},         {"Binary16", EDataType_BINARY16}, {"ResString", EDataType_RESSTRING},
    };
    return names;
}

// quoted lets parseAttrib require quotes on exactly the text defaults, and it lets "" stand as a
// real, empty token.
struct Token {
    std::string text;
    bool quoted = false;
};

class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(int line, const std::string& what) {
    throw SourceError("line " + std::to_string(line) + ": " + what);
}

std::vector<Token> tokenize(const std::string& text, int line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        Token token;
        if (c == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // A backslash at the very end of the line leaves closed false, so it is
                    // reported as a missing closing quote.
                    if (i >= text.size()) break;
                    d = text[i++];
                    if (d != '"' && d != '\\') fail(line, std::string("unknown escape \\") + d);
                }
                token.text += d;
            }
            if (!closed) fail(line, "text without closing quote");
        } else {
            // An unquoted token also ends at '#', so abc#def gives the token abc and the rest of
            // the line is a comment; a quote inside an unquoted token is kept as a plain
            // character.
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '#')
                token.text += text[i++];
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Base 0 lets the text choose its base: "12" is decimal, "0x1F" is hex, and a leading zero means
// octal, so "010" is 8. Out-of-range values are rejected via errno, trailing characters via end,
// and the bounds of T via the explicit checks; for example, parseInteger<std::uint8_t>("0x100")
// gives 256 and fails.
template <typename T>
T parseInteger(const std::string& text, int line, const char* what) {
    if (text.empty()) fail(line, std::string("missing ") + what);
    errno = 0;
    char* end = nullptr;
    if constexpr (std::numeric_limits<T>::is_signed) {
        const long long value = std::strtoll(text.c_str(), &end, 0);
        if (errno || *end || value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
            fail(line, std::string("bad ") + what + " '" + text + "'");
        return static_cast<T>(value);
    } else {
        const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
        // strtoull accepts "-1" and wraps it to the largest value, so a leading minus must be
        // rejected by hand for unsigned types.
        if (errno || *end || text[0] == '-' || value > std::numeric_limits<T>::max())
            fail(line, std::string("bad ") + what + " '" + text + "'");
        return static_cast<T>(value);
    }
}

// Copies the value's host-order bytes into the low bytes of a zeroed 16-byte raw value; valueOf
// reads the same first sizeof(T) bytes back.
template <typename T>
Binary16 rawOf(T value) {
    unsigned char bytes[Binary16::SIZE] = {};
    std::memcpy(bytes, &value, sizeof(T));
    return Binary16(bytes);
}

template <typename T>
T valueOf(const Binary16& raw) {
    T value;
    std::memcpy(&value, raw.data(), sizeof(T));
    return value;
}

// The accepted forms, in order: the names EMPTY, MIN and MAX, then a 36-character text that
// Binary16::parse accepts, and otherwise an unsigned integer, so "42" becomes Binary16(42).
Binary16 parseIdentifier(const std::string& text, int line) {
    if (text == "EMPTY" || text == "MIN") return Binary16::EMPTY;
    if (text == "MAX") return Binary16::MAX;
    Binary16 id;
    if (text.size() == 36 && Binary16::parse(text, id)) return id;
    return Binary16(parseInteger<std::uint64_t>(text, line, "identifier"));
}

// The range test also rejects infinities, because fabs(inf) exceeds max(); for a Float, 1e39 fails
// while 1e38 passes.
template <typename T>
Binary16 parseFloating(const std::string& text, int line) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || errno || *end || std::isnan(value) ||
        std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max()))
        fail(line, "bad floating-point value '" + text + "'");
    return rawOf(static_cast<T>(value));
}

// Raw form of a numeric or identifier value of the datatype.
Binary16 parseValue(std::uint8_t dataType, const std::string& text, int line) {
    // visitDataType calls the first lambda with a tag for a known datatype code and calls the
    // second for any other code. String and ResString have no numeric form, so they reach the else
    // branch and fail, which is why text defaults go through m_DefaultText instead.
    return KessTypes::visitDataType(
        dataType,
        [&](auto tag) -> Binary16 {
            using Tag = decltype(tag);
            using T = typename Tag::type;
            if constexpr (std::is_same_v<T, bool>) {
                if (text == "true" || text == "1") return rawOf<bool>(true);
                if (text == "false" || text == "0") return rawOf<bool>(false);
                fail(line, "bad Bool value '" + text + "'");
            } else if constexpr (std::is_floating_point_v<T>) {
                return parseFloating<T>(text, line);
            } else if constexpr (std::is_integral_v<T>) {
                // UInt64 and Tick share one name in the messages.
                const std::string what = std::is_unsigned_v<T> && sizeof(T) == 8
                                             ? std::string("64-bit value")
                                             : KessTypes::dataTypeToString(Tag::code) + " value";
                // Bounds follow T, so an Int16 attribute with max 40000 fails at parse time
                // instead of wrapping.
                return rawOf(parseInteger<T>(text, line, what.c_str()));
            } else if constexpr (std::is_same_v<T, Binary16>) {
                return parseIdentifier(text, line);
            } else {
                fail(line, "no value of this datatype");
            }
        },
        [&]() -> Binary16 { fail(line, "no value of this datatype"); });
}

// Orders two raw values of a numeric datatype: negative, zero or positive.
int compareRaw(std::uint8_t dataType, const Binary16& a, const Binary16& b) {
    // Used only by parseAttrib, to check min against max and the default against both; a negative
    // result means a orders before b.
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    return KessTypes::visitDataType(
        dataType,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            // Bool values are ordered as the byte they are stored in.
            if constexpr (std::is_same_v<T, bool>) return cmp(valueOf<std::uint8_t>(a), valueOf<std::uint8_t>(b));
            else if constexpr (std::is_arithmetic_v<T>) return cmp(valueOf<T>(a), valueOf<T>(b));
            else return a.compare(b);
        },
        [&] { return a.compare(b); });
}

// The length is counted after conversion to the stored UTF-16 text, so it is measured in UTF-16
// units, not in UTF-8 bytes.
std::string checkedName(const Token& token, std::size_t maxLength, int line, const char* what) {
    if (token.text.empty() || KessTypes::Convert::toKVAString(token.text).size() > maxLength)
        fail(line, std::string(what) + " '" + token.text + "' must have 1 to " + std::to_string(maxLength) +
                       " characters");
    return token.text;
}

// Each line keeps its source number so that errors found later, such as in a layout expanded by a
// type, still point at the original line.
struct Line {
    int number;
    std::vector<Token> tokens;
};

class Parser {
public:
    explicit Parser(TypeSource& source) : m_Source(source) {}

    // Tokenizing every line before handling any keyword means a bad quote anywhere is reported
    // first. Blank and comment-only lines are dropped, so every kept line has a tokens[0]. A
    // layout has to come before the first type that uses it, because useLayout looks it up while
    // that type is parsed.
    void run(std::istream& input) {
        std::string text;
        int number = 0;
        std::vector<Line> lines;
        while (std::getline(input, text)) {
            ++number;
            auto tokens = tokenize(text, number);
            if (!tokens.empty()) lines.push_back({number, std::move(tokens)});
        }
        bool haveVersion = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            const std::string& keyword = line.tokens[0].text;
            if (keyword == "metadata-version") {
                if (haveVersion) fail(line.number, "metadata-version given twice");
                expectCount(line, 2);
                m_Source.m_nMetadataVersion = parseInteger<std::uint64_t>(line.tokens[1].text, line.number,
                                                                           "metadata version");
                haveVersion = true;
            } else if (keyword == "layout") {
                expectCount(line, 2);
                const std::string name = line.tokens[1].text;
                if (m_Layouts.count(name)) fail(line.number, "layout '" + name + "' defined twice");
                std::vector<Line> body;
                // The inner loop stops on the end line, and the outer loop's ++i then skips past
                // it; a stray end at top level falls through to "unexpected 'end'".
                for (++i; i < lines.size() && lines[i].tokens[0].text != "end"; ++i) {
                    const std::string& k = lines[i].tokens[0].text;
                    // A layout body is checked here only for its keywords; its lines are parsed
                    // afresh at each use, against the type that uses them.
                    if (k != "group" && k != "attr") fail(lines[i].number, "a layout holds only group and attr lines");
                    body.push_back(lines[i]);
                }
                if (i == lines.size()) fail(line.number, "layout without end");
                m_Layouts[name] = std::move(body);
            } else if (keyword == "type") {
                TypeSourceType type;
                parseTypeLine(line, type);
                for (++i; i < lines.size() && lines[i].tokens[0].text != "end"; ++i) {
                    const Line& member = lines[i];
                    const std::string& k = member.tokens[0].text;
                    if (k == "group" || k == "attr") {
                        parseMember(member, type, std::nullopt);
                    } else if (k == "use") {
                        useLayout(member, type);
                    } else {
                        fail(member.number, "unexpected '" + k + "' in a type");
                    }
                }
                if (i == lines.size()) fail(line.number, "type without end");
                // checkType runs before the duplicate test, so a repeated type that is also
                // malformed is reported as malformed.
                checkType(type);
                if (m_Source.findType(type.m_nTypeID))
                    fail(line.number, "type " + std::to_string(type.m_nTypeID) + " defined twice");
                m_Source.m_Types.push_back(std::move(type));
            } else if (keyword == "class") {
                parseClass(line);
            } else {
                fail(line.number, "unexpected '" + keyword + "'");
            }
        }
        // number now holds the count of lines read, so a missing version is reported at the end of
        // the input.
        if (!haveVersion) fail(number, "metadata-version missing");
        checkClasses();
    }

private:
    // count includes the keyword itself, so expectCount(line, 2) means one argument.
    static void expectCount(const Line& line, std::size_t count) {
        if (line.tokens.size() != count) fail(line.number, "'" + line.tokens[0].text + "' takes " +
                                                               std::to_string(count - 1) + " argument(s)");
    }

    // Advances i onto the value it returns, so the caller's loop goes on with the token after it.
    static const std::string& valueAfter(const Line& line, std::size_t& i) {
        if (i + 1 >= line.tokens.size()) fail(line.number, "'" + line.tokens[i].text + "' needs a value");
        return line.tokens[++i].text;
    }

    // Options may come in any order, and a repeated option overwrites, except scopes, which
    // appends.
    void parseTypeLine(const Line& line, TypeSourceType& type) {
        if (line.tokens.size() < 3) fail(line.number, "type needs an ID and a name");
        type.m_nLine = line.number;
        type.m_nTypeID = parseInteger<std::uint32_t>(line.tokens[1].text, line.number, "type ID");
        if (type.m_nTypeID == 0) fail(line.number, "type ID 0 is the built-in meta-type");
        type.m_Name = checkedName(line.tokens[2], TYPE_NAME_MAX, line.number, "type name");
        bool development = false;
        for (std::size_t i = 3; i < line.tokens.size(); ++i) {
            const std::string& key = line.tokens[i].text;
            if (key == "classification") {
                // A later repeat of the same option overwrites the earlier value.
                type.m_nClassification = parseInteger<std::uint16_t>(valueAfter(line, i), line.number, "classification");
            } else if (key == "version") {
                type.m_nVersMajor = parseInteger<std::uint16_t>(valueAfter(line, i), line.number, "version");
                if (type.m_nVersMajor > 0x7FFF) fail(line.number, "version above 32767");
            } else if (key == "development") {
                development = true;
            } else if (key == "compatible") {
                type.m_nVersComp = parseInteger<std::uint16_t>(valueAfter(line, i), line.number, "compatibility mask");
            } else if (key == "scopes") {
                std::stringstream list(valueAfter(line, i));
                std::string scope;
                // "1,-2,3" gives three scopes, while an empty item, as in "1,,2", fails as a
                // missing scope.
                while (std::getline(list, scope, ','))
                    type.m_Scopes.push_back(parseInteger<std::int32_t>(scope, line.number, "scope"));
            } else {
                fail(line.number, "unknown type option '" + key + "'");
            }
        }
        // The development flag is applied after the loop, so it sets the top bit whether it comes
        // before or after version; version 3 with development gives 0x8003. Capping version at
        // 0x7FFF keeps that bit free.
        if (development) type.m_nVersMajor = static_cast<std::uint16_t>(type.m_nVersMajor | 0x8000);
    }

    // The parent is not looked up here, so a class may name a parent defined further down;
    // checkClasses checks it once every line has been read.
    void parseClass(const Line& line) {
        if (line.tokens.size() != 2 && !(line.tokens.size() == 4 && line.tokens[2].text == "parent"))
            fail(line.number, "class takes a class ID and optionally: parent ID");
        TypeSourceClass node;
        node.m_nLine = line.number;
        node.m_nClassID = parseInteger<std::uint16_t>(line.tokens[1].text, line.number, "class ID");
        if (node.m_nClassID == 0) fail(line.number, "class 0 marks the root's parent, it is no class");
        if (line.tokens.size() == 4)
            node.m_nParentID = parseInteger<std::uint16_t>(line.tokens[3].text, line.number, "parent class ID");
        if (m_Source.findClass(node.m_nClassID))
            fail(line.number, "class " + std::to_string(node.m_nClassID) + " given twice");
        m_Source.m_Classes.push_back(node);
    }

    // Parents must be classes of the source and the tree free of cycles (the class tree's queries
    // rely on both); the class objects need their type with the two class attributes.
    void checkClasses() const {
        // Without classes there is nothing to check, and the class object type is not required.
        if (m_Source.m_Classes.empty()) return;
        for (const TypeSourceClass& node : m_Source.m_Classes) {
            const TypeSourceClass* up = &node;
            // Each class walks up to a parent of 0. A walk with more steps than there are classes
            // must repeat a class, so it is a cycle. For example, class 1 with parent 2 and class
            // 2 with parent 1 fails when depth reaches 2, and a class that is its own parent fails
            // at depth 1.
            for (std::size_t depth = 0; up->m_nParentID != 0; ++depth) {
                up = m_Source.findClass(up->m_nParentID);
                if (up == nullptr)
                    fail(node.m_nLine, "class " + std::to_string(node.m_nClassID) + ": parent class unknown");
                if (depth >= m_Source.m_Classes.size())
                    fail(node.m_nLine, "class " + std::to_string(node.m_nClassID) + " is its own ancestor");
            }
        }
        const TypeSourceType* type = m_Source.findType(CLASS_OBJECT_TYPE_ID);
        // Errors about the class object type have no line of their own, so they are reported at
        // the first class line.
        const int line = m_Source.m_Classes.front().m_nLine;
        if (type == nullptr) fail(line, "classes need the class object type " + std::to_string(CLASS_OBJECT_TYPE_ID));
        for (std::uint8_t index : {CLASS_OBJECT_CLASS_ATTRIB, CLASS_OBJECT_PARENT_ATTRIB}) {
            const TypeSourceAttrib* attrib = type->findAttrib(index);
            if (attrib == nullptr || attrib->m_nDataType != EDataType_UINT16)
                fail(line, "classes need attribute " + std::to_string(index) + " (UInt16) of type " +
                               std::to_string(CLASS_OBJECT_TYPE_ID));
        }
    }

    // An access given with use replaces the access of every group the layout adds; groups the type
    // declares itself keep their own.
    void useLayout(const Line& line, TypeSourceType& type) {
        if (line.tokens.size() != 2 && !(line.tokens.size() == 4 && line.tokens[2].text == "access"))
            fail(line.number, "use takes a layout name and optionally: access 0xWR");
        auto it = m_Layouts.find(line.tokens[1].text);
        if (it == m_Layouts.end()) fail(line.number, "unknown layout '" + line.tokens[1].text + "'");
        std::optional<std::uint8_t> access;
        if (line.tokens.size() == 4) access = parseInteger<std::uint8_t>(line.tokens[3].text, line.number, "access");
        // The layout's lines go into the type in layout order, after whatever the type has so far.
        // So an attr at the start of a layout joins the type's last group before the use line.
        for (const Line& member : it->second) parseMember(member, type, access);
    }

    void parseMember(const Line& line, TypeSourceType& type, std::optional<std::uint8_t> access) {
        if (line.tokens[0].text == "group") {
            parseGroup(line, type, access);
        } else {
            // An attr always joins the group most recently added to the type, so a group line must
            // come before its attributes.
            if (type.m_Groups.empty()) fail(line.number, "attr before the first group");
            parseAttrib(line, type);
        }
    }

    static void parseGroup(const Line& line, TypeSourceType& type, std::optional<std::uint8_t> accessOverride) {
        if (line.tokens.size() < 2) fail(line.number, "group needs an index");
        TypeSourceGroup group;
        group.m_nIndex = parseInteger<std::uint8_t>(line.tokens[1].text, line.number, "group index");
        if (group.m_nIndex > MAX_INDEX) fail(line.number, "group index above 254");
        if (type.findGroup(group.m_nIndex)) fail(line.number, "group " + line.tokens[1].text + " given twice");
        bool haveAccess = false;
        for (std::size_t i = 2; i < line.tokens.size(); ++i) {
            const std::string& key = line.tokens[i].text;
            if (key == "container") group.m_nOptions |= 0x08;
            else if (key == "unique") group.m_nOptions |= 0x01;
            else if (key == "counter") group.m_nOptions |= 0x04;
            else if (key == "private") group.m_nOptions &= ~0x02u;
            else if (key == "const") group.m_nOptions |= 0x10;
            else if (key == "alteration1") group.m_nOptions |= 0x20;
            else if (key == "grouptype")
                group.m_nGroupType = parseInteger<std::uint16_t>(valueAfter(line, i), line.number, "group type");
            else if (key == "access") {
                group.m_nAccess = parseInteger<std::uint8_t>(valueAfter(line, i), line.number, "access");
                haveAccess = true;
            } else
                fail(line.number, "unknown group option '" + key + "'");
        }
        // The check comes before the override, so a group in a layout must state its access even
        // when every use of it replaces that access.
        if (!haveAccess) fail(line.number, "group without access");
        if (accessOverride) group.m_nAccess = *accessOverride;
        type.m_Groups.push_back(group);
    }

    static void parseAttrib(const Line& line, TypeSourceType& type) {
        if (line.tokens.size() < 4) fail(line.number, "attr needs an index, a name and a datatype");
        TypeSourceAttrib attrib;
        attrib.m_nIndex = parseInteger<std::uint8_t>(line.tokens[1].text, line.number, "attribute index");
        if (attrib.m_nIndex > MAX_INDEX) fail(line.number, "attribute index above 254");
        if (type.findAttrib(attrib.m_nIndex)) fail(line.number, "attribute " + line.tokens[1].text + " given twice");
        attrib.m_Name = checkedName(line.tokens[2], ATTRIB_NAME_MAX, line.number, "attribute name");
        auto dt = dataTypes().find(line.tokens[3].text);
        if (dt == dataTypes().end()) fail(line.number, "unknown datatype '" + line.tokens[3].text + "'");
        attrib.m_nDataType = dt->second;
        attrib.m_nGroup = type.m_Groups.back().m_nIndex;
        // For String and ResString, min and max are lengths rather than values, and the default is
        // a quoted text.
        const bool text = attrib.m_nDataType == EDataType_STRING || attrib.m_nDataType == EDataType_RESSTRING;
        bool haveMax = false;
        for (std::size_t i = 4; i < line.tokens.size(); ++i) {
            const std::string& key = line.tokens[i].text;
            if (key == "default") {
                if (i + 1 >= line.tokens.size()) fail(line.number, "'default' needs a value");
                const Token& value = line.tokens[++i];
                // The default must be quoted exactly when the attribute is a text, so a String
                // default of 5 and an Int32 default of "5" are both rejected.
                if (text != value.quoted) fail(line.number, text ? "a text default is quoted" : "only texts are quoted");
                if (text) attrib.m_DefaultText = KessTypes::Convert::toKVAString(value.text);
                else attrib.m_Default = parseValue(attrib.m_nDataType, value.text, line.number);
            } else if (key == "min" || key == "max") {
                const std::string& value = valueAfter(line, i);
                // A text's min and max are stored as uint16 lengths in the raw value and set no
                // option bit. Other datatypes set 0x04 or 0x08 so that the checks below, and the
                // written options, know which limits exist.
                const Binary16 raw = text ? rawOf(parseInteger<std::uint16_t>(value, line.number, "length"))
                                          : parseValue(attrib.m_nDataType, value, line.number);
                if (key == "min") {
                    attrib.m_Min = raw;
                    if (!text) attrib.m_nOptions |= 0x04;
                } else {
                    attrib.m_Max = raw;
                    haveMax = true;
                    if (!text) attrib.m_nOptions |= 0x08;
                }
            } else if (key == "unit") {
                attrib.m_nBaseUnit = parseInteger<std::uint16_t>(valueAfter(line, i), line.number, "base unit");
                if (attrib.m_nBaseUnit > 16384) fail(line.number, "base unit above 16384");
            } else if (key == "textid") {
                if (attrib.m_nDataType != EDataType_RESSTRING) fail(line.number, "only a ResString has a textid");
                // The text ID of a ResString is kept in m_Default, which text attributes otherwise
                // leave unused, since their default goes to m_DefaultText.
                attrib.m_Default = parseIdentifier(valueAfter(line, i), line.number);
            } else {
                fail(line.number, "unknown attr option '" + key + "'");
            }
        }
        // These checks run after all options have been read, so min, max and default may come in
        // any order on the line.
        if (text) {
            const std::uint16_t limit =
                attrib.m_nDataType == EDataType_STRING ? STRING_MAX_LENGTH : RESSTRING_MAX_LENGTH;
            // Two caps apply to a default text, each in UTF-16 units: 50, and the declared maximum
            // length. With max 20, a 30-unit default fails the second.
            const auto minLen = valueOf<std::uint16_t>(attrib.m_Min), maxLen = valueOf<std::uint16_t>(attrib.m_Max);
            if (!haveMax) fail(line.number, "a text attribute needs its maximum length");
            if (maxLen > limit) fail(line.number, "maximum length above " + std::to_string(limit));
            if (minLen > maxLen) fail(line.number, "minimum length above the maximum");
            if (attrib.m_DefaultText.size() > DEFAULT_TEXT_MAX)
                fail(line.number, "default text longer than " + std::to_string(DEFAULT_TEXT_MAX));
            if (attrib.m_DefaultText.size() > maxLen) fail(line.number, "default text longer than the maximum");
        } else {
            const bool hasMin = attrib.m_nOptions & 0x04, hasMax = attrib.m_nOptions & 0x08;
            if (hasMin && hasMax && compareRaw(attrib.m_nDataType, attrib.m_Min, attrib.m_Max) > 0)
                fail(line.number, "minimum above the maximum");
            // The default is checked only against limits that were given, compared in the
            // attribute's own datatype.
            if ((hasMin && compareRaw(attrib.m_nDataType, attrib.m_Default, attrib.m_Min) < 0) ||
                (hasMax && compareRaw(attrib.m_nDataType, attrib.m_Default, attrib.m_Max) > 0))
                fail(line.number, "default outside the limits");
        }
        type.m_Attribs.push_back(std::move(attrib));
    }

    // What every type must hold, so that other parts of the system can rely on it.
    static void checkType(const TypeSourceType& type) {
        // Attributes 0, 1 and 2 must exist, lie in groups of the same number, and be Bool, ID and
        // ID.
        static const std::uint8_t common[3] = {EDataType_BOOL, EDataType_ID, EDataType_ID};
        for (std::uint8_t i = 0; i < 3; ++i) {
            const TypeSourceAttrib* attrib = type.findAttrib(i);
            if (attrib == nullptr || attrib->m_nGroup != i || attrib->m_nDataType != common[i])
                fail(type.m_nLine, "type " + type.m_Name + ": attribute " + std::to_string(i) + " must be " +
                                       dataTypeName(common[i]) + " in group " + std::to_string(i));
        }
        if (type.m_Groups.size() > 255 || type.m_Attribs.size() > 255)
            fail(type.m_nLine, "type " + type.m_Name + ": more than 255 groups or attributes");
    }

    TypeSource& m_Source;
    std::map<std::string, std::vector<Line>> m_Layouts;
};

// Encoded elements of one meta-type attribute.
using Elements = std::vector<std::vector<unsigned char>>;

// Host-order bytes of exactly sizeof(T), so a uint8_t option is one byte and a uint32_t option is
// four.
template <typename T>
std::vector<unsigned char> bytesOf(T value) {
    std::vector<unsigned char> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The element is the uint16 length followed by the UTF-16 units, in a buffer of stringElemSize
// bytes for that length; any bytes past the text stay zero, because the vector starts zero-filled.
std::vector<unsigned char> textBytes(const std::u16string& text) {
    std::vector<unsigned char> bytes(stringElemSize(static_cast<std::uint32_t>(text.size())));
    const auto length = static_cast<std::uint16_t>(text.size());
    std::memcpy(bytes.data(), &length, 2);
    if (!text.empty()) std::memcpy(bytes.data() + 2, text.data(), text.size() * 2);
    return bytes;
}

// All 16 bytes are kept, with the unused high bytes of a small value staying zero from rawOf.
std::vector<unsigned char> rawBytes(const Binary16& raw) { return {raw.data(), raw.data() + Binary16::SIZE}; }

// Lays the elements of every attribute of one meta-type group out in the group's buffer order and
// writes them as the object's own group.
std::int32_t writeMetaGroup(Obj& obj, std::uint8_t groupIndex, std::uint16_t dim,
                            const std::map<std::uint8_t, Elements>& values) {
    // The buffer is attribute-major, in the meta-type's order of the group's attributes. All dim
    // elements of the first attribute come first, then all of the next; with two groups, group 3
    // holds the two IDs, then the two options, and so on.
    ObjType* meta = obj.getType();
    GroupType* groupType = nullptr;
    std::int32_t result = meta->getGroupType(groupIndex, groupType);
    if (result != Result::OK) return result;
    std::vector<std::uint8_t> indices;
    result = meta->getGroupAttribIndices(groupIndex, indices);
    if (result != Result::OK) return result;
    std::vector<unsigned char> buffer;
    for (std::uint8_t index : indices) {
        BaseAttrib* attrib = nullptr;
        result = meta->getAttrib(attrib, index);
        if (result != Result::OK) return result;
        auto it = values.find(index);
        // Every attribute of the group needs exactly dim elements; a missing attribute or a wrong
        // count gives INVALID_DIM.
        if (it == values.end() || it->second.size() != dim) return Result::INVALID_DIM;
        // Fixed elements take their whole room; a variable text only its own length.
        const bool variable = dynamic_cast<AttribVChar*>(attrib) != nullptr;
        for (const auto& element : it->second) {
            std::vector<unsigned char> stored = element;
            // max keeps an element that is already longer than the attribute's size from being
            // cut.
            if (!variable) stored.resize(std::max<std::size_t>(attrib->getMaxElemSize(), stored.size()), 0);
            buffer.insert(buffer.end(), stored.begin(), stored.end());
        }
    }
    Group* group = nullptr;
    bool isDefault = false;
    result = obj.getGroup(group, groupIndex, EGroupAccess_WRITE, isDefault);
    if (result != Result::OK) return result;
    // writeGroup reports its outcome through result, which is returned as it is.
    groupType->writeGroup(result, *group, dim, buffer.data(), static_cast<std::uint32_t>(buffer.size()), false);
    return result;
}

}  // namespace

// A linear search; the pointer it returns points into m_Attribs and stays valid only until another
// attribute is pushed.
const TypeSourceAttrib* TypeSourceType::findAttrib(std::uint8_t index) const {
    for (const auto& attrib : m_Attribs)
        if (attrib.m_nIndex == index) return &attrib;
    return nullptr;
}

const TypeSourceGroup* TypeSourceType::findGroup(std::uint8_t index) const {
    for (const auto& group : m_Groups)
        if (group.m_nIndex == index) return &group;
    return nullptr;
}

const TypeSourceType* TypeSource::findType(std::uint32_t typeID) const {
    for (const auto& type : m_Types)
        if (type.m_nTypeID == typeID) return &type;
    return nullptr;
}

const TypeSourceClass* TypeSource::findClass(std::uint16_t classID) const {
    for (const auto& node : m_Classes)
        if (node.m_nClassID == classID) return &node;
    return nullptr;
}

// Parsing goes into a fresh TypeSource, so on failure the caller's source is left as it was; on
// success it is replaced whole and error is cleared.
bool parseTypeSource(std::istream& input, TypeSource& source, std::string& error) {
    TypeSource parsed;
    try {
        Parser(parsed).run(input);
    } catch (const SourceError& e) {
        error = e.what();
        return false;
    }
    source = std::move(parsed);
    error.clear();
    return true;
}

bool loadTypeSource(const std::string& path, TypeSource& source, std::string& error) {
    std::ifstream input(path);
    if (!input) {
        error = "cannot open " + path;
        return false;
    }
    if (!parseTypeSource(input, source, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

Binary16 typeDefinitionObjID(std::uint32_t typeID) { return Binary16(typeID); }

// Apart from the definition objects' IDs (the plain type ID), so that no two objects the source
// makes share an ID.
Binary16 classObjectObjID(std::uint16_t classID) {
    // The class object type ID sits above bit 32 and the class ID below it, so class 7 gets
    // (CLASS_OBJECT_TYPE_ID << 32) | 7.
    return Binary16((std::uint64_t{CLASS_OBJECT_TYPE_ID} << 32) | classID);
}

// The caller must hold the manager's lock. Each attribute gets one UInt16 element, and only a
// negative result stops the writing, so a non-negative result still ends in OK.
std::int32_t writeClassObject(ObjManager& manager, const TypeSourceClass& node, ObjHandle*& handle)
    REQUIRES(manager.getLock()) {
    if (handle == nullptr || handle->getObj() == nullptr ||
        handle->getObj()->getType()->getTypeID() != CLASS_OBJECT_TYPE_ID)
        return Result::INVALID_HANDLE;
    const std::uint16_t values[2] = {node.m_nClassID, node.m_nParentID};
    const std::uint8_t attribs[2] = {CLASS_OBJECT_CLASS_ATTRIB, CLASS_OBJECT_PARENT_ATTRIB};
    for (int i = 0; i < 2; ++i) {
        const std::int32_t result =
            manager.setAttribUnsave<DT::UInt16>(handle, false, 0, Binary16::EMPTY, attribs[i], &values[i], 1, false);
        if (result < 0) return result;
    }
    return Result::OK;
}

std::int32_t writeTypeDefinition(const TypeSourceType& type, ObjHandle*& handle) {
    // Only an object of type 0, the meta-type, can hold a type definition.
    if (handle == nullptr || handle->getObj() == nullptr || handle->getObj()->getType()->getTypeID() != 0)
        return Result::INVALID_HANDLE;
    Obj& obj = *handle->getObj();

    // One map per meta-type group, each mapping attribute index to elements, so that
    // writeMetaGroup can lay out every group separately.
    std::map<std::uint8_t, Elements> groups, attribs, identity, scopes, versions;
    for (const auto& group : type.m_Groups) {
        // Each source group adds one element to each of attributes 3 to 6, so element n of all
        // four describes the same group.
        groups[GROUP_ID].push_back(bytesOf<std::uint8_t>(group.m_nIndex));
        groups[GROUP_OPTIONS].push_back(bytesOf<std::uint32_t>(group.m_nOptions));
        groups[GROUP_ACCESS].push_back(bytesOf<std::uint8_t>(group.m_nAccess));
        groups[GROUP_TYPE].push_back(bytesOf<std::uint16_t>(group.m_nGroupType));
    }
    for (const auto& attrib : type.m_Attribs) {
        attribs[LINK_ID].push_back(bytesOf<std::uint8_t>(attrib.m_nGroup));
        attribs[ATTRIB_ID].push_back(bytesOf<std::uint8_t>(attrib.m_nIndex));
        // Names are converted to stored text only here; the parsed source keeps them as narrow
        // strings.
        attribs[NAME].push_back(textBytes(KessTypes::Convert::toKVAString(attrib.m_Name)));
        attribs[A_OPTIONS].push_back(bytesOf<std::uint32_t>(attrib.m_nOptions));
        attribs[A_BASE_UNIT].push_back(bytesOf<std::uint16_t>(attrib.m_nBaseUnit));
        attribs[DATATYPE].push_back(bytesOf<std::uint8_t>(attrib.m_nDataType));
        attribs[DEFAULT].push_back(rawBytes(attrib.m_Default));
        attribs[MIN].push_back(rawBytes(attrib.m_Min));
        attribs[MAX].push_back(rawBytes(attrib.m_Max));
        attribs[DEFAULT_STRING].push_back(textBytes(attrib.m_DefaultText));
    }
    identity[TYPE_ID].push_back(bytesOf<std::uint32_t>(type.m_nTypeID));
    identity[TYPE_NAME].push_back(textBytes(KessTypes::Convert::toKVAString(type.m_Name)));
    identity[CLASSIFICATION].push_back(bytesOf<std::uint16_t>(type.m_nClassification));
    for (std::int32_t scope : type.m_Scopes) scopes[SCOPE_ID].push_back(bytesOf<std::int32_t>(scope));
    versions[VERS_MAJOR].push_back(bytesOf<std::uint16_t>(type.m_nVersMajor));
    versions[VERS_COMP].push_back(bytesOf<std::uint16_t>(type.m_nVersComp));

    struct Part {
        std::uint8_t group;
        const std::map<std::uint8_t, Elements>& values;
        std::size_t dim;
    };
    // dim is the element count of each group. Identity and version always hold one element, while
    // group 3, group 4 and the scopes have one element per group, attribute or scope.
    const Part parts[] = {
        {3, groups, type.m_Groups.size()}, {4, attribs, type.m_Attribs.size()}, {5, identity, 1},
        {6, scopes, type.m_Scopes.size()}, {7, versions, 1},
    };
    for (const Part& part : parts) {
        // An empty container keeps the type default, which holds no element.
        if (part.dim == 0) continue;
        // The first failing group ends the write, and groups written before it stay in the object.
        const std::int32_t result =
            writeMetaGroup(obj, part.group, static_cast<std::uint16_t>(part.dim), part.values);
        if (result != Result::OK) return result;
    }
    return Result::OK;
}

// Types are defined in source order while the manager's lock is held. The first failure returns at
// once, leaving the types before it defined. Class objects are not written here.
std::int32_t defineSourceTypes(ObjManager& manager, const TypeSource& source) {
    ObjTypeDefinition* registry = manager.getObjTypeDefinition();
    if (registry == nullptr) return Result::NOT_INITIALISED;
    KessTools::CriticalSection::Lock lock(manager.getLock());
    for (const auto& type : source.m_Types) {
        ObjHandle* handle = nullptr;
        // The new object gets the plain type ID as its object ID; writeTypeDefinition then rejects
        // it unless it is of type 0.
        std::int32_t result = manager.newObj(handle, 0, typeDefinitionObjID(type.m_nTypeID), 0, std::uint16_t{0});
        if (result != Result::OK) return result;
        result = writeTypeDefinition(type, handle);
        if (result == Result::OK) result = registry->defineType(handle);
        // The handle is freed before the result is checked, so it is released on both success and
        // failure.
        freeObjHandle(handle);
        if (result != Result::OK) return result;
    }
    return Result::OK;
}

}  // namespace KessVaro
