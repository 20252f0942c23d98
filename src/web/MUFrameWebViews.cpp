// The views of one object, one group or one attribute, as tables or as a line form, and the
// printers of attribute values. A view is rendered into a buffer while the store lock is held and
// handed to the server's stream after the lock is given back.

#include <algorithm>
#include <ostream>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Convert.h"
#include "KessTypes/DataTypeVisit.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "KessVaro/AttribProps.h"
#include "KessVaro/GroupProps.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/ObjTypeVersion.h"
#include "KessVaro/Results.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Statement.h"
#include "platform/tools/FromString.h"
#include "platform/tools/IdentifierText.h"
#include "web/MUFrameWeb.h"
#include "web/ObjMngPieces.h"
#include "web/ObjMngQuery.h"

namespace KessVaro {

using KessTypes::Binary16;
using KessTypes::KVAArray;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Renders the object-manager detail views: a whole object with every group's values, one group, or
// one attribute as tables, or the matching property summaries as a line form. writeObjectDetail
// parses the type id, object id and group and attribute indexes from the query, fetches the
// object, and picks one of six writers by which keys are given. The table views share
// writeObjectPropsBlock for their first block and writeValueRows for the values. Those in turn use
// attribValue or attribArray and the ObjMng value printers, with a user's password digest shown as
// "***". This bit of the major version marks it as a development version.
constexpr std::uint16_t DEVELOPMENT_BIT = 0x8000;

// value changes only on a successful parse, so a missing or non-numeric key leaves the caller's 0.
// Only the low 16 bits of flags are turned into stream flags.
void stringToInt(const std::string& text, int& value, std::uint32_t flags) {
    std::istringstream in(text);
    in.flags(toStreamFlags(flags & 0xFFFF));
    int parsed = 0;
    if (in >> parsed) value = parsed;
}

// Maps state codes 0 to 4 to names, and any other code gives "unknown".
const char* objStateText(std::uint32_t state) {
    switch (state) {
    case 0: return "UNDEFINED";
    case 1: return "PRIVATE_SRC_LOST";
    case 2: return "PRIVATE_SRC_RECOVERED";
    case 3: return "PUBLIC_SRC_LOST";
    case 4: return "PUBLIC_SRC_RECOVERED";
    default: return "unknown";
    }
}

using Web::timeText;

void idValue(std::ostream& os, const Binary16& id) {
    // The all-zero id is printed as plain text, and any other id as a link to that object's page.
    if (id == Binary16()) {
        os << id.toString();
        return;
    }
    os << "<a href=\"objMng?objID=" << id.toString() << "\">" << id.toString() << "</a>";
}

// Cells of a value table's row: about 32 bytes of values, 16 cells at most; a text a row.
std::uint16_t cellsPerRow(std::uint8_t dataType) {
    // For example, 4-byte values give min(16, 8) = 8 cells, 8-byte values give 4, and 1-byte
    // values are capped at 16. Types without a fixed size, and codes the visitor does not match,
    // give 1.
    return KessTypes::visitDataType(
        dataType,
        [](auto tag) -> std::uint16_t {
            using Tag = decltype(tag);
            if constexpr (Tag::fixedSize) return std::min<std::uint16_t>(16, 32 / sizeof(typename Tag::type));
            else return 1;
        },
        [] { return std::uint16_t{1}; });
}

// value is inserted as given, so callers escape text themselves. end lets a caller put text before
// the row closes.
void propRow(std::ostream& os, const char* label, const std::string& value, const char* end = "</td></tr>") {
    os << "<tr class=\"objRowLight\"><td>" << label << "</td><td colspan=\"3\">" << value << end;
}

template <typename T>
std::string text(const T& value) {
    std::ostringstream out;
    // boolalpha makes bools print as true and false instead of 1 and 0.
    out << std::boolalpha << value;
    return out.str();
}

std::string joined(const std::vector<std::uint16_t>& values) {
    std::string out;
    // For example, {1, 2, 3} gives "1, 2, 3", and an empty list gives "".
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out;
}

// The opening lines of a line form.
void lineHead(std::ostream& os, const char* kind, const ObjProps& p) {
    // The line form separates fields with <br> instead of table rows.
    os << kind << " properties of <br> ObjectID: ";
    p.m_ObjectID.write(os);
    os << "<br>ObjectTypeID: " << p.m_TypeID << "<br>Type name: " << Web::escape(p.m_TypeName)
       << "<br>Classification ID: " << p.m_Classification;
}

}  // namespace

bool ObjMng::isHiddenValue(std::uint32_t typeID, std::uint8_t attribIndex) {
    // Only the PASSWORD_DIGEST attribute of the user type counts as hidden.
    return typeID == Statement::mc_UserTypeID && attribIndex == UserAttrib::PASSWORD_DIGEST;
}

void ObjMng::writeValue(std::ostream& os, const KVAArray& values, std::uint16_t i, bool single) {
    const auto resString = [&] {
        KessTypes::ResString v;
        values.getResString(i, v);
        os << "[" << v.id().toString() << "] " << Web::escape(v.toStr());
    };
    // The first visitor gets a tag for the array's data type. The second, the same resString
    // printer, handles a code the visitor does not match.
    KessTypes::visitDataType(
        values.getDataType(),
        [&](auto tag) {
            using Tag = decltype(tag);
            if constexpr (Tag::code == KessTypes::EDataType_RESSTRING) {
                resString();
            } else if constexpr (Tag::code == KessTypes::EDataType_STRING) {
                std::wstring v;
                values.getString(i, v);
                os << Web::escape(KessTypes::Convert::toAString(v));
            } else {
                // Every remaining fixed-size type is read into v and then printed by type.
                KessTypes::FixedWidthOf<typename Tag::type> v{};
                values.get(i, v);
                if constexpr (Tag::code == KessTypes::EDataType_BOOL) {
                    os << (v ? "true" : "false");
                } else if constexpr (Tag::code == KessTypes::EDataType_BYTE) {
                    // A byte is cast so it prints as a number and not as a character.
                    os << static_cast<unsigned>(v);
                } else if constexpr (Tag::code == KessTypes::EDataType_TICK) {
                    // A tick is shown as time text only for a single value; table cells keep the
                    // raw number.
                    if (single) os << timeText(v);
                    else os << v;
                } else if constexpr (Tag::code == KessTypes::EDataType_ID) {
                    idValue(os, v);
                } else if constexpr (Tag::code == KessTypes::EDataType_BINARY16) {
                    v.write(os);
                } else {
                    os << v;
                }
            }
        },
        resString);
}

// Starts a new row every cells values, and open keeps a </tr> from being written before the first
// row. For count 10 and 8 cells this gives one row of 8 and one of 2, and count 0 gives an empty
// table.
void ObjMng::writeValueTable(std::ostream& os, const KVAArray& values, std::uint16_t count) {
    const std::uint16_t cells = cellsPerRow(values.getDataType());
    os << "<table style=\"width:100%;\">";
    bool open = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (i % cells == 0) {
            if (open) os << "</tr>";
            os << "<tr>";
            open = true;
        }
        os << "<td class=\"contValCell\">";
        writeValue(os, values, i, false);
        os << "</td>";
    }
    if (open) os << "</tr>";
    os << "</table>";
}

void MUFrameWeb::writeObjectDetail(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    const ObjMngQuery query(request.Query);
    std::uint32_t typeID = 0;
    fromString(typeID, query.get(ObjMngQuery::EKey_OBJ_TYPE_ID), EFormatFlag_DEC);
    Binary16 id;
    parseGuidString(id, query.get(ObjMngQuery::EKey_OBJ_ID));
    int group = 0, attrib = 0;
    stringToInt(query.get(ObjMngQuery::EKey_GRP_IDX), group, EFormatFlag_DEC);
    stringToInt(query.get(ObjMngQuery::EKey_ATTR_IDX), attrib, EFormatFlag_DEC);
    // Only the low 8 bits of each index are kept, so 300 becomes 44.
    const auto groupIndex = static_cast<std::uint8_t>(group & 0xFF);
    const auto attribIndex = static_cast<std::uint8_t>(attrib & 0xFF);
    // A missing or unparsable object id stops the view before any store access.
    if (id == Binary16()) {
        os << "Object not available.";
        return;
    }
    ObjHandle* handle = nullptr;
    const std::int32_t rc = typeID != 0 ? m_pObjMng->getObj(handle, typeID, id) : m_pObjMng->getObj(handle, id);
    if (rc != 0) {
        os << "Object not available (TypeID=" << typeID << ", ObjectID=" << id.toString() << ")";
        return;
    }
    // grpIdx together with attrIdx picks the attribute view, and grpIdx alone picks the group
    // view. Anything else, including attrIdx alone, picks the object view. props switches each
    // choice to its line form.
    const bool props = query.given(ObjMngQuery::EKey_PROPS);
    const bool hasGroup = query.given(ObjMngQuery::EKey_GRP_IDX);
    const bool hasAttrib = query.given(ObjMngQuery::EKey_ATTR_IDX);
    std::ostringstream view;
    {
        Lock lock(m_pObjMng->getLock());
        // The writers' result codes are not used here, so a writer that stops early still has what
        // it wrote so far sent from view.
        if (hasGroup && hasAttrib)
            props ? writeAttribProps(view, handle, attribIndex) : writeAttribute(view, handle, attribIndex);
        else if (hasGroup)
            props ? writeGroupProps(view, handle, groupIndex) : writeGroup(view, handle, groupIndex);
        else
            props ? writeObjectProps(view, handle) : writeObject(view, handle);
    }
    if (!props) os << std::boolalpha;
    os << view.view();
    // The handle from getObj is freed after the output, outside the lock.
    freeObjHandle(m_pObjMng, handle);
}

namespace {

// The value of a single attribute; a password digest as "***".
std::int32_t attribValue(ObjManager& store, ObjHandle* handle, std::uint8_t attribIndex, std::ostream& os) {
    // The properties are read first so that an unknown index fails before any output. The value is
    // read before the hidden check, so a read error is still returned for the digest.
    AttribProps a;
    ObjHandle* h = handle;
    if (const std::int32_t rc = store.getAttribProperties(h, attribIndex, a); rc != 0) return rc;
    std::uint32_t typeID = 0;
    store.getObjPropType(h, typeID);
    KVAArray values;
    const std::int32_t rc = store.getAttrib(h, attribIndex, values, 0);
    if (rc != 0) return rc;
    if (ObjMng::isHiddenValue(typeID, attribIndex)) {
        os << "***";
        return 0;
    }
    // Only the first value is printed, and an empty array prints nothing.
    if (values.getCount() > 0) ObjMng::writeValue(os, values, 0, true);
    return 0;
}

// The values of a container attribute as a table, at most count of them.
std::int32_t attribArray(ObjManager& store, ObjHandle* handle, std::uint8_t attribIndex, std::ostream& os,
                         std::uint16_t count) {
    AttribProps a;
    ObjHandle* h = handle;
    if (const std::int32_t rc = store.getAttribProperties(h, attribIndex, a); rc != 0) return rc;
    KVAArray values;
    if (const std::int32_t rc = store.getAttrib(h, attribIndex, values, 0); rc != 0) return rc;
    // If the value's type differs from the attribute's declared type, nothing is written.
    if (values.getDataType() != a.m_DataType) return Result::WRONG_DATATYPE;
    std::uint32_t typeID = 0;
    store.getObjPropType(h, typeID);
    if (ObjMng::isHiddenValue(typeID, attribIndex)) {
        os << "***";
        return 0;
    }
    // Never more cells than the read gave.
    ObjMng::writeValueTable(os, values, std::min(count, values.getCount()));
    return 0;
}

// Booleans as text, then the properties read into p and written as the views' first block; files: where the
// object's file position comes from (none: 0).
std::int32_t writeObjectPropsBlock(std::ostream& os, ObjManager& store, BinFileMng* files, ObjHandle* handle,
                                   ObjProps& p, bool objectView) {
    // boolalpha stays on the view stream, so every later bool in the view prints as a word.
    os << std::boolalpha;
    ObjHandle* read = handle;
    // A failed property read returns before anything is written.
    if (const std::int32_t rc = store.getObjProperties(read, p); rc != 0) return rc;
    os << "<table width=\"100%\" border=\"0px\"><tr><th colspan=\"4\" class=\"objRowTitle\">Object properties</th></tr>";
    propRow(os, "Type name:", Web::escape(p.m_TypeName));
    propRow(os, "ObjectTypeID:", std::to_string(p.m_TypeID));
    propRow(os, "Classification ID:", std::to_string(p.m_Classification));
    if (objectView) {
        KVAArray scopes;
        std::string list;
        // Scopes are listed only for 32-bit integer arrays. Unsigned ones are cast to signed, so
        // 4294967295 shows as -1.
        if (store.getObjTypeScopes(p.m_TypeID, scopes) == 0 &&
            (scopes.getDataType() == KessTypes::EDataType_INT32 || scopes.getDataType() == KessTypes::EDataType_UINT32)) {
            for (std::uint16_t i = 0; i < scopes.getCount(); ++i) {
                std::int32_t scope = 0;
                if (scopes.getDataType() == KessTypes::EDataType_INT32) {
                    scopes.getInt32(i, scope);
                } else {
                    std::uint32_t u = 0;
                    scopes.getUInt32(i, u);
                    scope = static_cast<std::int32_t>(u);
                }
                list += (i ? ", " : "") + std::to_string(scope);
            }
        }
        // The scopes row is written in the object view even when the list is empty.
        propRow(os, "Scopes (filterable):", list);
    }
    // When the top bit is set, " (development)" is added, so 0x8001 shows as "32769
    // (development)".
    propRow(os, "Object version major:", std::to_string(p.m_VersMajor),
            (p.m_VersMajor & DEVELOPMENT_BIT) ? " (development) </td></tr>" : "</td></tr>");
    std::vector<std::uint16_t> versions;
    ObjTypeVersion::getCompatibleVersions(p, versions);
    // When compatible versions exist, they follow the bit mask in parentheses, e.g. "5<br>(1, 3)".
    if (versions.empty())
        propRow(os, "Object comp. bit mask:", std::to_string(p.m_VersComp));
    else
        propRow(os, "Object comp. bit mask:", std::to_string(p.m_VersComp) + "<br>(" + joined(versions), ")</td></tr>");
    if (objectView) {
        propRow(os, "Creation time:", timeText(p.m_CreateTime));
        propRow(os, "Creator ID:", p.m_CreatorID.toString());
    }
    propRow(os, "ObjectID:", p.m_ObjectID.toString());
    propRow(os, "OwnerID:", p.m_OwnerID.toString());
    propRow(os, "Change time:", timeText(p.m_ChangeTime));
    propRow(os, "Group count:", std::to_string(p.m_Groups.size()));
    propRow(os, "Attribute count:", std::to_string(p.m_Attribs.size()));
    if (objectView) propRow(os, "Object state:", objStateText(p.m_ObjState));
    propRow(os, "Read only:", text(p.m_ReadOnly));
    // The group and attribute views stop here, and only the object view adds the handle count,
    // dump size and file position.
    if (!objectView) return 0;
    propRow(os, "Handle count:", std::to_string(handle->getRefCount()));
    std::uint32_t size = 0;
    ObjHandle* h = handle;
    store.usedsize(h, size);
    propRow(os, "Object dump size:", std::to_string(size) + " byte");
    std::uint64_t position = 0;
    // Without a file manager the position stays 0. It is shown in decimal and hex, so 4096 gives
    // "4096 (0x1000)" and 0 gives "0 (0)", since showbase adds no prefix to zero.
    if (files != nullptr) getObjectPosition(files->getObjManager(), handle, position);
    std::ostringstream hex;
    hex << std::hex << std::showbase << position;
    propRow(os, "Object file pos.:", std::to_string(position) + " (" + hex.str() + ")");
    return 0;
}

// The rows of one group's values; fixedClass: the style of every row (none: alternating).
std::int32_t writeValueRows(std::ostream& os, ObjManager& store, ObjHandle* handle, const ObjProps& p,
                            std::uint8_t groupIndex, const GroupProps& group, const char* fixedClass) {
    // Writes one row per attribute of the group, with the group link and change time only on its
    // first row. The first failed property read returns and leaves the earlier rows written. The
    // value writers' codes are ignored, so a value that cannot be read leaves its cell empty.
    const std::string id = p.m_ObjectID.toString();
    for (std::size_t r = 0; r < group.m_Attribs.size(); ++r) {
        const std::uint8_t a = group.m_Attribs[r];
        AttribProps attrib;
        ObjHandle* h = handle;
        if (const std::int32_t rc = store.getAttribProperties(h, a, attrib); rc != 0) return rc;
        // The object view stripes by group through fixedClass, and null stripes the rows by
        // attribute.
        const char* c = fixedClass != nullptr ? fixedClass : (r % 2 == 0 ? "objRowDark" : "objRowLight");
        os << "<tr><td class=\"" << c << "\">";
        if (r == 0) {
            os << "<a href=\"objMng?objTypeID=" << p.m_TypeID << "&objID=" << id << "&grpIdx=" << unsigned(groupIndex)
               << "\">" << unsigned(groupIndex);
            if (group.m_Container) os << " [" << group.m_Dim << "]";
            os << "</a>";
        }
        os << "</td><td class=\"" << c << "\"><a href=\"objMng?objTypeID=" << p.m_TypeID << "&objID=" << id
           << "&grpIdx=" << unsigned(groupIndex) << "&attrIdx=" << unsigned(a) << "\">" << unsigned(a) << " "
           << Web::escape(attrib.m_Name) << "</td><td class=\"" << c << "\">";
        // A container group shows up to m_Dim values as a table, and any other group shows the
        // single value.
        if (group.m_Container)
            attribArray(store, handle, a, os, group.m_Dim);
        else
            attribValue(store, handle, a, os);
        os << "</td><td class=\"" << c << "\">";
        if (r == 0) os << timeText(group.m_ChangeTime);
        os << "</td></tr>";
    }
    return 0;
}

}  // namespace

static const char* const kValueHeading =
    "<tr><td class=\"objRow\"><b>Group</b></td><td class=\"objRow\" style=\"width:10%\"><b>Attribute</b></td><td "
    "class=\"objRow\"><b>Value</b></td><td class=\"objRow\"><b>Change time</b></td></tr>";
static const char* const kViewEnd = "<tr><td colspan=\"4\" style=\"height:12px\"></td></tr></table>";

std::int32_t MUFrameWeb::writeObject(std::ostream& os, ObjHandle* handle) {
    ObjProps p;
    ObjHandle* h = handle;
    // Reads p for the loop below and writes the first block, so that block must come before the
    // values.
    const std::int32_t props = writeObjectPropsBlock(os, *m_pObjMng, m_pFrame->getBinFileMng(), handle, p, true);
    if (props != 0) return props;
    os << "<tr><th colspan=\"4\" class=\"objRowTitle\">Object values</th></tr>" << kValueHeading;
    for (std::size_t k = 0; k < p.m_Groups.size(); ++k) {
        GroupProps group;
        if (const std::int32_t rc = m_pObjMng->getGroupProperties(h, p.m_Groups[k], group); rc != 0) return rc;
        // The style alternates per group, so all rows of one group share a style.
        const std::int32_t rc =
            writeValueRows(os, *m_pObjMng, handle, p, p.m_Groups[k], group, k % 2 == 0 ? "objRowDark" : "objRowLight");
        if (rc != 0) return rc;
    }
    os << kViewEnd;
    return 0;
}

std::int32_t MUFrameWeb::writeGroup(std::ostream& os, ObjHandle* handle, std::uint8_t groupIndex) {
    ObjProps p;
    ObjHandle* h = handle;
    const std::int32_t props = writeObjectPropsBlock(os, *m_pObjMng, m_pFrame->getBinFileMng(), handle, p, false);
    if (props != 0) return props;
    GroupProps g;
    if (const std::int32_t rc = m_pObjMng->getGroupProperties(h, groupIndex, g); rc != 0) return rc;
    std::uint32_t size = 0;
    // The dump size is read only for a group that is not default, so a default group shows 0
    // bytes.
    if (!g.m_Default) m_pObjMng->usedsize(h, groupIndex, size);
    os << "<tr><th colspan=\"4\" class=\"objRowTitle\">Group properties</th></tr>";
    propRow(os, "OriginID:", g.m_OriginID.toString());
    propRow(os, "Attribute count:", std::to_string(g.m_Attribs.size()));
    propRow(os, "Multiplicity:", std::to_string(g.m_Dim));
    propRow(os, "Unique:", text(g.m_Unique));
    propRow(os, "Container:", text(g.m_Container));
    propRow(os, "Alteration:", std::to_string(g.m_Alteration));
    propRow(os, "Group type:", std::to_string(g.m_GroupType));
    propRow(os, "Public:", text(g.m_Public));
    propRow(os, "Counter:", text(g.m_Counter));
    propRow(os, "Default:", text(g.m_Default));
    propRow(os, "AccessRights:", std::to_string(g.m_AccessRights));
    propRow(os, "GroupType:", std::to_string(g.m_GroupType));
    propRow(os, "Group dump size:", std::to_string(size) + " byte");
    os << "<tr><th colspan=\"4\" class=\"objRowTitle\">Group values</th></tr>" << kValueHeading;
    if (const std::int32_t rc = writeValueRows(os, *m_pObjMng, handle, p, groupIndex, g, nullptr); rc != 0) return rc;
    os << kViewEnd;
    return 0;
}

std::int32_t MUFrameWeb::writeAttribute(std::ostream& os, ObjHandle* handle, std::uint8_t attribIndex) {
    ObjProps p;
    ObjHandle* h = handle;
    const std::int32_t props = writeObjectPropsBlock(os, *m_pObjMng, m_pFrame->getBinFileMng(), handle, p, false);
    if (props != 0) return props;
    AttribProps a;
    if (const std::int32_t rc = m_pObjMng->getAttribProperties(h, attribIndex, a); rc != 0) return rc;
    GroupProps g;
    // The attribute's group is read to decide between a value table and a single value, and to get
    // its dimension.
    if (const std::int32_t rc = m_pObjMng->getGroupProperties(h, a.m_GroupID, g); rc != 0) return rc;
    os << "<tr><th colspan=\"4\" class=\"objRowTitle\">Attribute properties</th></tr>";
    propRow(os, "Name:", Web::escape(a.m_Name));
    propRow(os, "GroupID:", std::to_string(a.m_GroupID));
    propRow(os, "DataType:", KessTypes::dataTypeToString(a.m_DataType));
    propRow(os, "Unit:", std::to_string(a.m_BaseUnit));
    os << "<tr><th colspan=\"4\" class=\"objRowTitle\">Attribute values</th></tr>"
       << "<tr><td class=\"objRow\"><b>Attribute</b></td><td colspan=\"3\" class=\"objRow\"><b>Value</b></td></tr>"
       << "<tr style=\"vertical-align:top\"><td class=\"objRowDark\">" << unsigned(attribIndex);
    if (g.m_Container) os << " [" << g.m_Dim << "]";
    os << "</td><td colspan=\"3\" class=\"objRowDark\">";
    // Uses the same value printers as writeValueRows, through the member wrappers.
    if (g.m_Container)
        writeAttribArray(handle, attribIndex, os, g.m_Dim);
    else
        writeAttribValue(handle, attribIndex, os);
    os << "</td></tr>" << kViewEnd;
    return 0;
}

std::int32_t MUFrameWeb::writeObjectProps(std::ostream& os, ObjHandle* handle) {
    ObjProps p;
    ObjHandle* h = handle;
    // The line form reads the properties itself and writes no table.
    if (const std::int32_t rc = m_pObjMng->getObjProperties(h, p); rc != 0) return rc;
    lineHead(os, "Object", p);
    os << "<br>Object version major: " << p.m_VersMajor;
    if (p.m_VersMajor & DEVELOPMENT_BIT) os << " (development) </td></tr>";
    os << "<br>Object comp. bit mask: " << p.m_VersComp;
    std::vector<std::uint16_t> versions;
    ObjTypeVersion::getCompatibleVersions(p, versions);
    // The compatible versions follow on their own line, in parentheses.
    if (!versions.empty()) os << "<br>                       (" << joined(versions) << ")";
    os << "<br>Object state:" << objStateText(p.m_ObjState) << "<br>Read only:" << p.m_ReadOnly
       << "<br>Creation time:" << timeText(p.m_CreateTime) << "<br>Creator ID:";
    p.m_CreatorID.write(os);
    os << "<br>Change time:" << timeText(p.m_ChangeTime) << "<br>OwnerID:";
    p.m_OwnerID.write(os);
    os << "<br>Attributes:";
    // Attribute and group indexes are printed as numbers separated by two spaces.
    for (const std::uint8_t a : p.m_Attribs) os << unsigned(a) << "  ";
    os << "<br>Groups:";
    for (const std::uint8_t g : p.m_Groups) os << unsigned(g) << "  ";
    os << "<br>";
    return 0;
}

std::int32_t MUFrameWeb::writeGroupProps(std::ostream& os, ObjHandle* handle, std::uint8_t groupIndex) {
    ObjProps p;
    ObjHandle* h = handle;
    if (const std::int32_t rc = m_pObjMng->getObjProperties(h, p); rc != 0) return rc;
    lineHead(os, "Group", p);
    os << "<br>Group index: " << unsigned(groupIndex) << "<br>";
    GroupProps g;
    // A failed group read returns after the object lines are already written.
    if (const std::int32_t rc = m_pObjMng->getGroupProperties(h, groupIndex, g); rc != 0) return rc;
    os << "Change time:" << timeText(g.m_ChangeTime) << "<br>OriginID: ";
    g.m_OriginID.write(os);
    os << "<br>Container:" << g.m_Container << "<br>Multiplicity:" << g.m_Dim << "<br>Unique:" << g.m_Unique
       << "<br>Counter:" << g.m_Counter << "<br>Alteration:" << g.m_Alteration << "<br>Default:" << g.m_Default
       << "<br>Public:" << g.m_Public << "<br>GroupType:" << g.m_GroupType
       << "<br>Read access:" << unsigned(g.m_AccessRights) << "<br>";
    return 0;
}

std::int32_t MUFrameWeb::writeAttribProps(std::ostream& os, ObjHandle* handle, std::uint8_t attribIndex) {
    ObjProps p;
    ObjHandle* h = handle;
    if (const std::int32_t rc = m_pObjMng->getObjProperties(h, p); rc != 0) return rc;
    lineHead(os, "Attribute", p);
    os << "<br>Attribute index: " << unsigned(attribIndex)
       << "<br>";
    AttribProps a;
    // A failed attribute read returns after the object lines are already written.
    if (const std::int32_t rc = m_pObjMng->getAttribProperties(h, attribIndex, a); rc != 0) return rc;
    os << "Data type:" << KessTypes::dataTypeToString(a.m_DataType) << "<br>Group index:" << unsigned(a.m_GroupID)
       << "<br>Name:" << Web::escape(a.m_Name) << "<br>";
    return 0;
}

std::int32_t MUFrameWeb::writeAttribValue(ObjHandle* handle, std::uint8_t attribIndex, std::ostream& os) {
    return attribValue(*m_pObjMng, handle, attribIndex, os);
}

std::int32_t MUFrameWeb::writeAttribArray(ObjHandle* handle, std::uint8_t attribIndex, std::ostream& os,
                                          std::uint16_t count) {
    return attribArray(*m_pObjMng, handle, attribIndex, os, count);
}

}  // namespace KessVaro
