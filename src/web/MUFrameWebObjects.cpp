// The object-manager page: the overview of the store, the lists of one type, one class and one
// filter's result, and the dispatch to the object views and trees. The store is read in pieces
// (StoreWalk.h); the rows a piece read are written once the lock is given back.

#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/Filters.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/BinFileMng.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "platform/tools/FromString.h"
#include "platform/tools/IdentifierText.h"
#include "web/MUFrameWeb.h"
#include "web/ObjMngPieces.h"
#include "web/ObjMngQuery.h"
#include "web/StoreWalk.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

// Renders the object-manager pages into a stream. With no query it shows the overview: search and
// tree forms, one row per registered type with its object count, and size sums over every object.
// Otherwise ObjMngQuery chooses among the cleanup, a tree, filter statistics, one object, or the
// list of one class, one filter or one type. Each list gathers rows through a visit callback that
// reads facts with readRow into ListRows, and a piece callback writes them. Gathering ends at
// MAX_ROWS while counting goes on, and a Selection frees the handles and statement a list used.
const std::array<const char*, ObjMngQuery::EKey_COUNT> ObjMngQuery::ms_Keys = {
    "classID=", "objTypeID=", "objID=",        "filterID=",     "attrIdx=",        "grpIdx=",
    "props=",   "cleanup=",   "contexttree=", "locationtree=", "defragPubSnap=", "exefilterinfo="};

// Position i in ms_Keys is slot m_Values[i]. The first occurrence of each key is found by
// substring search, and its value runs to the next '&' or to the end, so "objTypeID=12&x=1" stores
// "12" for objTypeID. An absent key leaves its slot untouched.
void ObjMngQuery::parse(const std::string& query) {
    for (std::size_t i = 0; i < ms_Keys.size(); ++i) {
        const std::string key = ms_Keys[i];
        const std::size_t at = query.find(key);
        if (at == std::string::npos) continue;
        const std::size_t start = at + key.size();
        const std::size_t end = query.find('&', start);
        m_Values[i] = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
}

namespace ObjMng {

namespace {

// Lists gather at most this many rows: endIfLast ends gathering at zero-based index 1999.
constexpr std::size_t MAX_ROWS = 2000;

}  // namespace

const char* const kEllipsisRow = "<tr><td colspan=\"3\"><b>...</b></td></tr>\n";

void spacerRow(std::ostream& os, int columns) {
    os << "<tr><td colspan=\"" << columns << "\" style=\"height:12px\"></td></tr>\n";
}

// The label fills one cell and the value spans the other columns - 1 cells. The value is written
// unescaped, so callers may pass markup such as "<br>".
void infoRow(std::ostream& os, const char* label, const std::string& value, int columns) {
    os << "<tr class=\"objRowLight\"><td style=\"width:25%\">" << label << "</td><td colspan=\"" << columns - 1
       << "\">" << value << "</td></tr>\n";
}

// Two fixed decimals, for example 7.5 gives "7.50".
std::string fixed2(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << value;
    return text.str();
}

std::string durationText(std::uint64_t ms) {
    std::ostringstream text;
    // setw applies only to the millisecond part: 1234 gives "1.234s" and 5 gives "0.005s".
    text << ms / 1000 << '.' << std::setw(3) << std::setfill('0') << ms % 1000 << 's';
    return text.str();
}

// The returned text starts with a quote, so it closes whatever attribute precedes it and then the
// tag. Invalid objects are grey, singleton IDs are blue, and all others are unstyled.
const char* stateClose(bool valid, const Binary16& id) {
    if (!valid) return "\" style=\"color:#999999;\">";
    if (KessTools::UUIDGen::isSingletonUuid(id)) return "\" style=\"color:#333399;\">";
    return "\">";
}

// All reads happen under one hold of the lock. It returns false only when getObjProperties fails;
// any other failed getter leaves its RowFacts field at its default. Validity comes from Bool
// attribute 0, and hasSize records whether usedsize succeeded.
bool readRow(ObjManager* store, ObjHandle* handle, RowFacts& facts) {
    Lock lock(store->getLock());
    ObjHandle* h = handle;
    if (store->getObjProperties(h, facts.props) != 0) return false;
    bool valid = true;
    if (store->getAttrib<DT::Bool>(h, 0, &valid, 0) == 0) facts.valid = valid;
    bool readOnly = false;
    if (store->getReadOnly(h, readOnly) == 0) facts.readOnly = readOnly;
    std::uint32_t size = 0;
    facts.hasSize = store->usedsize(h, size) == 0;
    facts.size = size;
    return true;
}

// Five cells: type name, type ID (both linking to the type list), object ID (linking to the
// object), change time, and validity.
void classRow(std::ostream& os, const char* rowClass, const RowFacts& facts) {
    const ObjProps& p = facts.props;
    const char* close = stateClose(facts.valid, p.m_ObjectID);
    const std::string id = p.m_ObjectID.toString();
    os << "<tr class=\"" << rowClass << close << "<td style=\"width:20%\"><a href=\"objMng?objTypeID=" << p.m_TypeID
       << close << Web::escape(p.m_TypeName) << "</a></td><td><a href=\"objMng?objTypeID=" << p.m_TypeID << close
       << p.m_TypeID << "</a></td><td><a href=\"objMng?objID=" << id << "&objTypeID=" << p.m_TypeID << close << id
       << "</a><td style=\"width:20%\">" << Web::timeText(p.m_ChangeTime) << "</td>"
       << "<td>" << Web::boolText(facts.valid) << "</td></tr>\n";
}

// Without a store nothing is freed. The handles are freed first; the statement is then freed under
// the store lock.
Selection::~Selection() {
    if (store == nullptr) return;
    freeObjHandles(store, handles);
    if (statement != nullptr) {
        Lock lock(store->getLock());
        freeObjHandle(store, statement);
    }
}

// Builds the statement with the given builder and clears its Byte attribute 13; false when there is none.
template <typename Build>
bool makeStatement(ObjManager* store, Selection& selection, Build build) {
    // A builder signals failure with a non-zero result; a builder that produces no statement also
    // counts as failure, and attribute 13 is set only after both checks pass.
    if (build(selection.statement) != 0 || selection.statement == nullptr) return false;
    Lock lock(store->getLock());
    const std::uint8_t zero = 0;
    // Written while the lock is held, stamped with the current time and MAINUNIT_ID.
    store->setAttribUnsave<DT::Byte>(selection.statement, false, KessTools::KMTime::getCurrentTime(), MAINUNIT_ID, 13,
                                     &zero, 1, false);
    return true;
}

}  // namespace ObjMng

using namespace ObjMng;

namespace {

// The search form and the buttons of the two trees.
void writeObjMngForms(std::ostream& os) {
    os << Web::kTable << "<tr><th colspan=\"4\" class=\"objRowTitle\">Search Object</th></tr>\n"
       << "<tr class=\"objRowLight\"><td style=\"width:20%\">Object ID</td>\n"
       << "<td colspan=\"3\"><form action=\"objMng\" method=\"get\">"
       << "<input name=\"objID\" type=\"text\" size=\"40\" maxlength=\"36\">"
       << "<input type=\"submit\" value=\"  Search...  \">&nbsp;&nbsp;&nbsp;"
       << "<input type=\"reset\" value=\"  Reset  \"></form></td></tr>\n</table>\n";
    for (const char* tree : {"Context", "Location"}) {
        // The hidden input's name is the query key that writeObjMngPage tests, "contexttree" or
        // "locationtree", sent with value true.
        const std::string lower = std::string(tree) == "Context" ? "contexttree" : "locationtree";
        os << Web::kTable << "<tr><th colspan=\"4\" class=\"objRowTitle\">" << tree << " tree</th></tr>\n"
           << "<tr class=\"objRowLight\"><td><form action=\"objMng\" method=\"get\">"
           << "Click button to view " << tree << " tree &nbsp;&nbsp;&nbsp;"
           << "<input name=\"" << lower << "\" type=\"hidden\" value=\"true\">"
           << "<input type=\"submit\" value=\"  View " << tree << " tree  \">&nbsp;&nbsp;&nbsp;"
           << "</form></td></tr>\n</table>\n";
    }
}

// The sizes of the store's objects the overview sums up.
struct StoreSizes {
    std::uint32_t objectTotal = 0, classCount = 0, dumpTotal = 0, memTotal = 0, roDump = 0, roMem = 0, roCount = 0;
    // The minimums start at the largest uint32 so the first object always replaces them; with no
    // objects they stay there, and the overview shows that value.
    std::uint32_t minDump = std::numeric_limits<std::uint32_t>::max(), maxDump = 0;
    std::uint32_t minMem = std::numeric_limits<std::uint32_t>::max(), maxMem = 0;
    Binary16 minID, maxID;
    std::uint32_t minType = 0, maxType = 0;

    // Strict comparisons keep the first object seen on ties, so with dumps 10 then 10 the first
    // one's ID and type are kept. Memory minimum and maximum are tracked without IDs.
    void add(std::uint32_t typeID, const Binary16& id, std::uint32_t dump, std::uint32_t mem, bool readOnly) {
        memTotal += mem;
        minMem = std::min(minMem, mem);
        maxMem = std::max(maxMem, mem);
        dumpTotal += dump;
        if (dump < minDump) {
            minDump = dump;
            minID = id;
            minType = typeID;
        }
        if (dump > maxDump) {
            maxDump = dump;
            maxID = id;
            maxType = typeID;
        }
        if (readOnly) {
            roDump += dump;
            roMem += mem;
            ++roCount;
        }
    }
};

// The registered types with their object counts, and the number of known types, under one hold of
// the lock.
std::vector<std::pair<std::uint32_t, std::size_t>> readTypeRegistry(ObjManager* store, std::size_t& typeCount) {
    // The pairs are copied while the lock is held, so the per-type walks afterwards do not hold
    // it. typeCount stays untouched when there is no type definition.
    std::vector<std::pair<std::uint32_t, std::size_t>> registry;
    Lock lock(store->getLock());
    registry.reserve(store->getRegistry().size());
    for (const auto& [typeID, objects] : store->getRegistry()) registry.emplace_back(typeID, objects.size());
    if (store->getObjTypeDefinition() != nullptr) typeCount = store->getObjTypeDefinition()->getTypeCount();
    return registry;
}

// Row i of the type table; the objects of the type are read in pieces and summed up in sizes.
void writeTypeRow(std::ostream& os, ObjManager* store, std::size_t i, std::uint32_t typeID, std::size_t count,
                  StoreSizes& sizes) {
    std::string name;
    std::uint16_t classification = 0;
    bool first = true;
    Web::walkType(store, typeID, [&](ObjHandle* handle) {
        std::uint32_t dump = 0, mem = 0;
        // When either size read fails, the callback returns false before the object is added to
        // sizes.
        if (store->usedsize(handle, dump) != 0 || store->usedsizeComplete(handle, mem) != 0) return false;
        bool readOnly = false;
        store->getReadOnly(handle, readOnly);
        // The name and class come from the first object only; a type with no objects shows an
        // empty name and class 0.
        if (first) {
            store->getObjPropName(handle, name);
            store->getObjPropClass(handle, classification);
            first = false;
        }
        sizes.add(typeID, handle->getObj()->getObjID(), dump, mem, readOnly);
        return true;
    });
    os << "<tr class=\"" << Web::rowClass(i) << "\"><td style=\"width:20%\"><a href=\"objMng?objTypeID=" << typeID
       << "\">" << Web::escape(name) << "</a></td><td><a href=\"objMng?objTypeID=" << typeID << "\">" << typeID
       << "</a></td><td><a href=\"objMng?classID=" << classification << "\">" << classification
       << "</a></td><td>" << count << "</td></tr>\n";
    // The total adds the registry's count, not the objects walked, so it can differ from the
    // number summed into sizes.
    sizes.objectTotal += static_cast<std::uint32_t>(count);
    // The count of objects of type TypeID::CLASS is reported as the number of known classes.
    if (typeID == TypeID::CLASS) sizes.classCount = static_cast<std::uint32_t>(count);
}

void writeStoreInformation(std::ostream& os, const StoreSizes& s, std::size_t typeCount, std::size_t usedTypes) {
    // Closes the type table before opening the information table.
    os << "</table>\n" << Web::kTable << "<tr><th colspan=\"4\" class=\"objRowTitle\">General information</th></tr>\n";
    const auto bytes = [](std::uint32_t dump, std::uint32_t mem) {
        return std::to_string(dump) + " byte (" + std::to_string(mem) + ")";
    };
    const auto where = [](std::uint32_t type, const Binary16& id) {
        return "<br>(ObjTypeID=" + std::to_string(type) + ", ObjID=" + id.toString() + ")";
    };
    infoRow(os, "Total number of Objects:", std::to_string(s.objectTotal), 4);
    infoRow(os, "Number of known Object Classes:", std::to_string(s.classCount), 4);
    infoRow(os, "Number of known Object Types:", std::to_string(typeCount), 4);
    infoRow(os, "Number of used Object Types:", std::to_string(usedTypes), 4);
    infoRow(os, "Total memory of dumps:", bytes(s.dumpTotal, s.memTotal), 4);
    infoRow(os, "Min dump size of Object:", bytes(s.minDump, s.minMem) + where(s.minType, s.minID), 4);
    infoRow(os, "Max dump size of Object:", bytes(s.maxDump, s.maxMem) + where(s.maxType, s.maxID), 4);
    // An empty store has no average; it shows 0.
    infoRow(os, "Average dump size of Objects:",
            fixed2(s.objectTotal == 0 ? 0.0 : static_cast<double>(s.dumpTotal) / s.objectTotal) + " byte", 4);
    infoRow(os, "Memory dump read only Objects:", bytes(s.roDump, s.roMem), 4);
    infoRow(os, "Number of read only Objects:", std::to_string(s.roCount), 4);
    os << "</table>";
}

// The search form, the buttons of the two trees, the table of every registered type and the sums.
void writeObjMngOverview(std::ostream& os, ObjManager* store) {
    writeObjMngForms(os);
    os << Web::kTable << "<tr><th colspan=\"4\" class=\"objRowTitle\">List of all registered public Objects</th></tr>\n"
       << "<tr><td class=\"objRow\" style=\"width:20%\"><b>Object Type Name</b></td><td class=\"objRow\"><b>Object "
          "Type ID</b></td><td class=\"objRow\"><b>Object Class ID</b></td><td class=\"objRow\"><b>Count</b></td></"
          "tr>\n";
    // The types and their counts are taken under one hold of the lock, the objects of each type are
    // then read in pieces.
    std::size_t typeCount = 0;
    // The registry's size is passed on as the number of used types.
    const std::vector<std::pair<std::uint32_t, std::size_t>> registry = readTypeRegistry(store, typeCount);
    StoreSizes sizes;
    for (std::size_t i = 0; i < registry.size(); ++i)
        writeTypeRow(os, store, i, registry[i].first, registry[i].second, sizes);
    spacerRow(os, 4);
    writeStoreInformation(os, sizes, typeCount, registry.size());
}

}  // namespace

void MUFrameWeb::writeObjMngPage(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    // An empty query shows the overview; otherwise the branches below are tried in order, so
    // cleanup wins over every other key.
    if (request.Query.empty()) {
        writeObjMngOverview(os, m_pObjMng);
        return;
    }
    const ObjMngQuery query(request.Query);
    if (query.given(ObjMngQuery::EKey_CLEANUP)) {
        // The cleanup runs only if the gate allows the action; the overview follows in either
        // case.
        if (m_Gate.isActionAllowed(os, request, "cleanup")) {
            m_pFrame->context().cleanUp.runNow();
            os << "<br>Cleanup mechanism executed.";
        }
        writeObjMngOverview(os, m_pObjMng);
    } else if (query.given(ObjMngQuery::EKey_CONTEXT_TREE)) {
        writeContextTree(os, request, response);
    } else if (query.given(ObjMngQuery::EKey_LOCATION_TREE)) {
        writeLocationTree(os, request, response);
    } else if (query.given(ObjMngQuery::EKey_EXE_FILTER_INFO)) {
        writeFilterStatistics(os, request, response);
    } else {
        writeObjMngSelection(os, request, response);
    }
}

void MUFrameWeb::writeObjMngSelection(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    const ObjMngQuery query(request.Query);
    // An object ID wins over all other keys; otherwise a non-zero classID comes next, then a
    // non-empty filterID, and then the type list.
    if (query.given(ObjMngQuery::EKey_OBJ_ID)) {
        writeObjectDetail(os, request, response);
        return;
    }
    std::uint32_t typeID = 0;
    // typeID starts at 0, and 0 selects the type definitions read from their file.
    fromString(typeID, query.get(ObjMngQuery::EKey_OBJ_TYPE_ID), EFormatFlag_DEC);
    std::uint16_t classID = 0;
    fromString(classID, query.get(ObjMngQuery::EKey_CLASS_ID), EFormatFlag_DEC);
    Binary16 filterID;
    parseGuidString(filterID, query.get(ObjMngQuery::EKey_FILTER_ID));
    if (classID != 0)
        writeClassObjects(os, request, response, classID);
    else if (filterID != Binary16())
        writeFilterObjects(os, request, response, filterID);
    else
        writeTypeObjects(os, request, response, typeID);
}

namespace ObjMng {

void ListRows::endIfLast(std::size_t index) {
    // The index is zero-based: index 1999 ends gathering and marks the ellipsis as due.
    if (index + 1 != MAX_ROWS) return;
    ended = true;
    ellipsisDue = true;
}

ObjectList::ObjectList(std::ostream& os, ObjManager* store) : m_Os(os), m_pStore(store) {
    // The column headings are written on construction, so the list must be constructed after the
    // table's title row.
    m_Os << "<tr class=\"objRow\"><td style=\"width:20%\"><b>Object Type Name</b></td><td><b>Object Type ID</b>"
            "</td><td><b>Object ID</b></td><td><b>Change time</b></td><td><b>Valid</b></td></tr>\n";
}

bool ObjectList::add(ObjHandle* handle) {
    // Every object is counted in all, even after gathering has ended.
    ++m_Rows.all;
    if (m_Rows.ended) return true;
    RowFacts facts;
    // Read-only objects and failed reads are skipped without taking a number, so m_nWritten counts
    // only gathered rows.
    if (!readRow(m_pStore, handle, facts) || facts.readOnly) return true;
    m_Rows.piece.push_back({m_nWritten, std::move(facts)});
    m_Rows.endIfLast(m_nWritten++);
    return true;
}

void ObjectList::write() {
    // Rows with an even index get the dark class. m_nValid grows as the rows are written, not as
    // they are gathered.
    m_Rows.write(m_Os, [&](const ListRows::Row& row) {
        if (row.facts.valid) ++m_nValid;
        classRow(m_Os, row.index % 2 == 0 ? "objRowDark" : "objRowLight", row.facts);
    });
}

void ObjectList::finish(std::uint64_t durationMs) {
    // Writes the last gathered piece before the summary. The object count reads as "gathered (all
    // visited)".
    write();
    spacerRow(m_Os, 5);
    m_Os << "</table>\n"
         << Web::kTable << "<tr><th colspan=\"5\" class=\"objRowTitle\">General information</th></tr>\n";
    infoRow(m_Os, "Number of Objects:", std::to_string(m_nWritten) + " (" + std::to_string(m_Rows.all) + ")", 5);
    infoRow(m_Os, "Valid Objects:", std::to_string(m_nValid), 5);
    infoRow(m_Os, "Filter execution time:", durationText(durationMs), 5);
}

}  // namespace ObjMng

void MUFrameWeb::writeTypeObjects(std::ostream& os, const HttpRequest&, HttpResponse&, std::uint32_t typeID) {
    Selection selection;
    selection.store = m_pObjMng;
    ListRows rows;
    std::string name;
    std::uint16_t classification = 0;
    const auto visit = [&](ObjHandle* handle) {
        // all counts every object; the type's name and class are taken from the first one visited.
        if (rows.all++ == 0) {
            m_pObjMng->getObjPropName(handle, name);
            m_pObjMng->getObjPropClass(handle, classification);
        }
        if (rows.ended) return true;
        RowFacts facts;
        // A failed read or a missing size ends gathering for the objects that follow, though they
        // are still counted.
        if (!readRow(m_pObjMng, handle, facts) || !facts.hasSize) {
            rows.ended = true;
            return true;
        }
        const std::size_t index = rows.all - 1;
        rows.piece.push_back({index, std::move(facts)});
        rows.endIfLast(index);
        return true;
    };
    bool headed = false;
    std::uint32_t total = 0, validCount = 0, minSize = std::numeric_limits<std::uint32_t>::max(), maxSize = 0;
    Binary16 minID, maxID;
    const auto writePiece = [&] {
        // Nothing visited means nothing written. The heading comes with the first non-empty piece,
        // so the name taken from the first object is known by then.
        if (rows.all == 0) return;
        if (!headed) {
            os << Web::kTable << "<tr><th colspan=\"3\" class=\"objRowTitle\">List of Objects from Type '"
               << Web::escape(name) << "' (TypeID=" << typeID << ", ClassID=" << classification << ")</th></tr>\n"
               << "<tr class=\"objRow\"><td><b>Object ID</b></td><td><b>Change time</b></td><td><b>Valid</b></td>"
                  "</tr>\n";
            headed = true;
        }
        rows.write(os, [&](const ListRows::Row& row) {
            const RowFacts& facts = row.facts;
            const ObjProps& p = facts.props;
            // The total, minimum and maximum cover only the rows written, not every object
            // counted.
            total += facts.size;
            if (facts.size < minSize) {
                minSize = facts.size;
                minID = p.m_ObjectID;
            }
            if (facts.size > maxSize) {
                maxSize = facts.size;
                maxID = p.m_ObjectID;
            }
            if (facts.valid) ++validCount;
            const char* close = stateClose(facts.valid, p.m_ObjectID);
            const std::string id = p.m_ObjectID.toString();
            os << "<tr class=\"" << Web::rowClass(row.index) << close << "<td><a href=\"objMng?objID=" << id
               << "&objTypeID=" << p.m_TypeID << close << id << "</a><td>" << Web::timeText(p.m_ChangeTime)
               << "</td><td>" << Web::boolText(facts.valid) << "</td></tr>\n";
        });
    };
    if (typeID == 0) {
        // The type definitions come from their file, not from the store's registry.
        if (m_pFrame->getBinFileMng() != nullptr) m_pFrame->getBinFileMng()->readMetadataObjects(selection.handles);
        for (ObjHandle* handle : selection.handles) {
            // Each definition is visited while the lock is held; the whole list is then written as
            // one piece.
            Lock lock(m_pObjMng->getLock());
            visit(handle);
        }
        writePiece();
    } else if (makeStatement(m_pObjMng, selection, [&](ObjHandle*& out) {
                   const std::uint64_t now = KessTools::KMTime::getCurrentTime();
                   // Selects objects of typeID at the current time, passing an empty Binary16 as
                   // the last argument.
                   return Statement::objecttype(*m_pObjMng, typeID, out, now, Binary16());
               })) {
        Web::walkChoice(m_pObjMng, m_pSelectConf, selection.statement, visit, writePiece);
    }
    // With nothing visited no summary is written, which also keeps the average below from dividing
    // by zero.
    if (rows.all == 0) return;

    spacerRow(os, 3);
    os << "</table>\n" << Web::kTable << "<tr><th colspan=\"3\" class=\"objRowTitle\">General information</th></tr>\n";
    infoRow(os, "Total number of Objects:", std::to_string(rows.all), 3);
    infoRow(os, "Valid Objects:", std::to_string(validCount), 3);
    infoRow(os, "Total memory of dumps:", std::to_string(total) + " byte", 3);
    // When no row was written, minSize still holds the largest uint32 and minID is empty.
    infoRow(os, "Min dump size of Object:", std::to_string(minSize) + " byte<br>(ObjID=" + minID.toString() + ")", 3);
    infoRow(os, "Max dump size of Object:", std::to_string(maxSize) + " byte<br>(ObjID=" + maxID.toString() + ")", 3);
    infoRow(os, "Average dump size of Objects:",
            fixed2(static_cast<double>(total) / static_cast<double>(rows.all)) + " byte", 3);
    os << "</table>";
}

void MUFrameWeb::writeClassObjects(std::ostream& os, const HttpRequest&, HttpResponse&, std::uint16_t classID) {
    // The headings come before the statement is built.
    os << Web::kTable << "<tr class=\"objRow\"><th colspan=\"5\" class=\"objRowTitle\">List of Objects from Class "
       << classID << "</th></tr>\n"
       << "<tr class=\"objRow\"><td style=\"width:20%\"><b>Object Type Name</b></td><td><b>Object Type ID</b></td>"
          "<td><b>Object ID</b></td><td><b>Change time</b></td><td><b>Valid</b></td></tr>\n";
    Selection selection;
    selection.store = m_pObjMng;
    if (!makeStatement(m_pObjMng, selection, [&](ObjHandle*& out) {
            return Statement::objectclass(*m_pObjMng, classID, 0, out, KessTools::KMTime::getCurrentTime(), Binary16());
        }))
        return;
    ListRows rows;
    std::uint32_t validCount = 0;
    Web::walkChoice(
        m_pObjMng, m_pSelectConf, selection.statement,
        [&](ObjHandle* handle) {
            // Every visited object takes an index, including those after gathering ended and those
            // whose read fails.
            const std::size_t index = rows.all++;
            if (rows.ended) return true;
            RowFacts facts;
            // A failed read adds no row but still uses up its index, so it counts toward MAX_ROWS
            // and shifts the row shading.
            if (readRow(m_pObjMng, handle, facts)) rows.piece.push_back({index, std::move(facts)});
            rows.endIfLast(index);
            return true;
        },
        [&] {
            rows.write(os, [&](const ListRows::Row& row) {
                if (row.facts.valid) ++validCount;
                classRow(os, Web::rowClass(row.index), row.facts);
            });
        });
    spacerRow(os, 5);
    os << "</table>\n" << Web::kTable << "<tr><th colspan=\"5\" class=\"objRowTitle\">General information</th></tr>\n";
    infoRow(os, "Total number of Objects:", std::to_string(rows.all), 5);
    infoRow(os, "Valid Objects:", std::to_string(validCount), 5);
    os << "</table>";
}

void MUFrameWeb::writeFilterObjects(std::ostream& os, const HttpRequest&, HttpResponse&, const Binary16& filterID) {
    Selection selection;
    selection.store = m_pObjMng;
    // Loads the filter object into selection.statement, so the Selection frees it; if loading
    // fails, nothing is written.
    if (m_pObjMng->getObj(selection.statement, Statement::mc_TypeID, filterID) != 0) return;
    bool publicOnly = true;
    Binary16 service;
    // The MainUnit-filter flag and the service ID must both be readable, or the page stays empty.
    if (m_pObjMng->getAttrib<DT::Bool>(selection.statement, FILTER_ATTRIB_MAINUNIT_FILTER, &publicOnly, 0) != 0) return;
    if (m_pObjMng->getAttrib<DT::ID>(selection.statement, FILTER_ATTRIB_SERVICE_ID, &service, 0) != 0) return;
    // The rows follow the headings while the filter runs; the time it took closes the list.
    os << Web::kTable << "<tr class=\"objRow\"><th colspan=\"5\" class=\"objRowTitle\">List of Objects based on Filter "
       << filterID.toString() << "</th></tr>\n";
    // The note appears when the filter is not a MainUnit filter, and it links to the owning
    // Service.
    if (!publicOnly) {
        const std::string owner = service.toString();
        os << "<tr class=\"objRowLight\"><td colspan=\"5\"><b>Note: This Filter is defined to retrieve private "
              "objects from Service with ID <a href=\"services?service="
           << owner << "&mu=" << m_pFrame->getConf().MainUnitID.toString() << "\">" << owner << "</a>"
           << ". Object list below is based on public Objects of MainUnit.</b></tr></td>";
    }
    ObjectList list(os, m_pObjMng);
    std::uint64_t elapsed = 0;
    Web::walkChoice(
        m_pObjMng, m_pSelectConf, selection.statement, [&](ObjHandle* handle) { return list.add(handle); },
        [&] { list.write(); }, &elapsed);
    // Writes the last gathered piece and the summary before the table is closed.
    list.finish(elapsed);
    os << "</table>";
}

}  // namespace KessVaro
