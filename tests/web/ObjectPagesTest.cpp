// The object-manager pages of a MainUnit's site: overview, lists, object/group/attribute views,
// trees and filter statistics, served by a real frame on a loopback port over store contents the
// test makes; fixed markup is compared byte for byte.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "KessTools/KMTime.h"

#include "KessTools/CriticalSection.h"
#include "KessTools/Tools.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "objstore/DataTypes.h"
#include "objstore/Statement.h"
#include "support/TypeFixtures.h"
#include "web/HttpGet.h"
#include "web/MUFrameWeb.h"
#include "web/ObjMngPieces.h"
#include "web/SiteFixture.h"

namespace KessVaroTest {
namespace {

using KessTypes::Binary16;
using KessVaro::MUFrameWeb;
using KessVaro::ObjHandle;
using KessVaro::ObjManager;
using Lock = KessTools::CriticalSection::Lock;
namespace Web = KessVaro::Web;
namespace DT = KessVaro::DT;


// The three type IDs are defined in SetUp and used in links. Location objects link with
// objTypeID=7010, context objects with objTypeID=7012, and DEV_TYPE objects are found by objID
// alone.
constexpr std::uint32_t LOCATION_TYPE = 7010;  // classification 10
constexpr std::uint32_t DEV_TYPE = 7011;        // a development version
constexpr std::uint32_t CONTEXT_TYPE = 7012;    // classification 254, its parent in attribute 7

// Reports fixed executions, as the filter thread would after three runs.
class RecordedFilterThread : public KessVaro::MUFilterThread {
public:
    // Initialising, starting, stopping and queuing jobs all do nothing and report 0, so no filter
    // ever runs. Only copyStatistics gives the page anything to show.
    std::int32_t init(ObjManager*&, KessVaro::SelectConf*) override { return 0; }
    std::int32_t start() override { return 0; }
    void stop() override {}
    std::int32_t addJob(ObjHandle*, std::uint32_t, KessVaro::DDI*, KessVaro::ServiceEntry*,
                        KessVaro::MUEntry*) override {
        return 0;
    }
    std::int32_t addJobWithPrevious(ObjHandle*, ObjHandle*, std::uint32_t, KessVaro::DDI*, KessVaro::ServiceEntry*,
                                    KessVaro::MUEntry*) override {
        return 0;
    }
    // Copies whatever the test put in m_Entries and always reports 2 pending and 7 in total.
    // FilterStatisticsCountFromOne expects exactly these numbers in the heading "(total: 7,
    // pending: 2)".
    void copyStatistics(std::vector<KessVaro::ExeFilterInfo>& entries, std::size_t& pending,
                        std::uint32_t& total) override {
        entries = m_Entries;
        pending = 2;
        total = 7;
    }
    // Filled by a test through m_pFilter before it requests the statistics page. It is read each
    // time the page calls copyStatistics.
    std::vector<KessVaro::ExeFilterInfo> m_Entries;
};

// Starts a frame with its site and defines the test's object types. It gives helpers that make
// objects and set their attributes under the store lock. page() returns only the HTML inside the
// page cell of an answer.
class ObjectPagesTest : public SiteFixture {
protected:
    // SiteFixture::SetUp must run first because it turns the web server on and sets a port-0
    // listen address. The types can only be defined after startSite, because store() dereferences
    // the frame it makes.
    void SetUp() override {
        SiteFixture::SetUp();
        conf.Logging.Enabled = false;
        MUFeatureSet features;
        // The raw pointer is taken before ownership moves to the frame. m_pFilter therefore stays
        // valid only while the frame lives.
        features.makeFilterThread = [this](MUFrame&) {
            auto thread = std::make_unique<RecordedFilterThread>();
            m_pFilter = thread.get();
            return thread;
        };
        startSite(std::move(features));
        // Plain and Counter are the types that the tests reach with objTypeID=5000 and
        // objTypeID=5001.
        define(Types::plain());
        define(Types::counter());
        define(TypeDef(LOCATION_TYPE, "Location", 10)
                   .standardGroups()
                   .group(3)
                   .resStringAttrib(3, "Name", 3, 40, Binary16()));
        // The version major 0x8002 is 32770. DevelopmentVersionAndHiddenPasswordDigest expects it
        // shown as "32770 (development)".
        define(Types::counter().renamed(DEV_TYPE, "Dev", 0).version(0x8002, 0));
        // Attribute 7 holds an ID. ContextTreeNestsEachLevelUnderItsParent writes each node's
        // parent there, and attribute 3 holds the name that setName writes.
        define(TypeDef(CONTEXT_TYPE, "Context", 254)
                   .standardGroups()
                   .group(3)
                   .resStringAttrib(3, "Name", 3, 40, Binary16())
                   .attrib(7, "Parent", 3, KessTypes::EDataType_ID, Binary16()));
    }

    // Valid only after startSite has made the frame.
    ObjManager& store() { return *frame->getObjMng(); }

    // Builds the type object from the TypeDef, registers it as a type definition and frees the
    // handle, all under the store lock. An ASSERT failure returns only from this helper, not from
    // the test.
    void define(const TypeDef& def) {
        Lock lock(store().getLock());
        ObjHandle* handle = nullptr;
        ASSERT_EQ(0, def.createObject(store(), handle));
        ASSERT_EQ(0, store().defineType(handle));
        KessVaro::freeObjHandle(handle);
    }

    // Makes the object with change time 1000, registers it and frees the handle. It returns the
    // given ID so that a call can be used directly as a value. Failures are EXPECTs, so the test
    // goes on after one.
    Binary16 create(std::uint32_t typeID, const Binary16& id) {
        Lock lock(store().getLock());
        ObjHandle* handle = nullptr;
        EXPECT_EQ(0, store().newObj(handle, typeID, id, 1000, Binary16()));
        EXPECT_EQ(0, store().registerObj(handle, Binary16(), false));
        KessVaro::freeObjHandle(&store(), handle);
        return id;
    }

    // Writes all given values into one attribute with change time 2000, later than the creation
    // time 1000 used by create(). D selects the data type, and its ::type is the element type of
    // the vector.
    template <typename D>
    void set(const Binary16& id, std::uint8_t attrib, const std::vector<typename D::type>& values) {
        Lock lock(store().getLock());
        ObjHandle* handle = nullptr;
        ASSERT_EQ(0, store().getObj(handle, id));
        EXPECT_EQ(0, store().setAttribUnsave<D>(handle, false, 2000, Binary16(), attrib, values.data(),
                                                 static_cast<std::uint16_t>(values.size()), false));
        KessVaro::freeObjHandle(&store(), handle);
    }

    // Writes one ResString with an empty ID into attribute 3. Attribute 3 is the "Name" attribute
    // of the Location and Context types.
    void setName(const Binary16& id, const std::string& name) {
        Lock lock(store().getLock());
        ObjHandle* handle = nullptr;
        ASSERT_EQ(0, store().getObj(handle, id));
        const KessTypes::ResString text(Binary16(), name);
        EXPECT_EQ(0, store().setAttribUnsaveResString(handle, false, 2000, Binary16(), 3, &text, 1, false));
        KessVaro::freeObjHandle(&store(), handle);
    }

    // The page inside the page cell.
    std::string page(const std::string& target) {
        // Every page this fixture reads is expected to answer 200. The target is streamed with a
        // failure so the test's report names the page.
        const HttpAnswer answer = httpGet(m_nPort, target);
        EXPECT_EQ(200, answer.status) << target;
        // The page starts after the first page-cell marker and ends at the last closing of the
        // cell before the wide table. rfind is used so that tables closed inside the page do not
        // cut it short.
        const std::size_t start = answer.body.find(Web::kPageCell);
        const std::size_t end = answer.body.rfind("</td></tr>\n</table>\n" + std::string(Web::kWideTable));
        // If either marker is missing, a fixed text is returned instead of calling substr with
        // npos. The comparisons then fail with a readable value.
        if (start == std::string::npos || end == std::string::npos) return "<no page>";
        return answer.body.substr(start + std::strlen(Web::kPageCell), end - start - std::strlen(Web::kPageCell));
    }

    // Counts occurrences that do not overlap, because the search resumes after the whole match.
    // For example, "aaaa" holds "aa" 2 times here.
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

    // Set by the makeFilterThread factory in SetUp.
    RecordedFilterThread* m_pFilter = nullptr;
};

// These are the exact title rows that open the overview and the two tree pages.
const std::string kSearchTitle = "<tr><th colspan=\"4\" class=\"objRowTitle\">Search Object</th></tr>\n";
const std::string kContextTitle = "<tr><th class=\"objRowTitle\">Context tree</th></tr>\n";
const std::string kLocationTitle = "<tr><th class=\"objRowTitle\">Location tree</th></tr>\n";

// The query keys decide which view the page shows. With no query you get the overview, and
// cleanup=1 puts a message in front of it. Keys that cannot be read fall back to the list of type
// 0. When both tree keys are given, the context tree wins.
TEST_F(ObjectPagesTest, QueryKeysChooseTheView) {
    const std::string overview = page("/objMng");
    EXPECT_TRUE(overview.starts_with(std::string(Web::kTable) + kSearchTitle)) << overview.substr(0, 200);
    EXPECT_NE(std::string::npos, overview.find("<input name=\"contexttree\" type=\"hidden\" value=\"true\">"));

    const std::string cleanup = page("/objMng?cleanup=1");
    EXPECT_TRUE(cleanup.starts_with("<br>Cleanup mechanism executed." + std::string(Web::kTable) + kSearchTitle));

    const std::string typeZero = "List of Objects from Type '";
    // An empty cleanup value, a non-numeric type ID and an unknown key all lead to the object list
    // of type 0. None of them runs the cleanup.
    for (const char* target : {"/objMng?cleanup=", "/objMng?objTypeID=abc", "/objMng?x=1"}) {
        SCOPED_TRACE(target);
        const std::string list = page(target);
        EXPECT_NE(std::string::npos, list.find(typeZero)) << list.substr(0, 300);
        EXPECT_NE(std::string::npos, list.find("(TypeID=0, ClassID=")) << list.substr(0, 300);
        EXPECT_EQ(std::string::npos, list.find("Cleanup mechanism executed."));
    }

    // The context tree is shown and the location tree is not, although both keys are true.
    const std::string both = page("/objMng?locationtree=true&contexttree=true");
    EXPECT_TRUE(both.starts_with(std::string(Web::kTable) + kContextTitle));
    EXPECT_EQ(std::string::npos, both.find(kLocationTitle));
}

// With 2001 counters, the overview counts all of them. The list stops after 2000 object links and
// adds one ellipsis row, while its total still reads 2001.
TEST_F(ObjectPagesTest, OverviewCountsTheStoreAndListsStopAfter2000Rows) {
    // Adding 0x10000 keeps the 2001 IDs distinct and away from the empty ID.
    for (std::uint32_t i = 1; i <= 2001; ++i) create(Types::COUNTER, Binary16(i + 0x10000));
    const std::string overview = page("/objMng");
    const std::string counterRow = "<td style=\"width:20%\"><a href=\"objMng?objTypeID=5001\">Counter</a></td><td><a "
                                   "href=\"objMng?objTypeID=5001\">5001</a></td><td><a href=\"objMng?classID=0\">0</a>"
                                   "</td><td>2001</td></tr>\n";
    EXPECT_NE(std::string::npos, overview.find(counterRow)) << overview;
    EXPECT_NE(std::string::npos, overview.find("<tr class=\"objRowLight\"><td style=\"width:25%\">Average dump size "
                                               "of Objects:</td><td colspan=\"3\">"));

    const std::string list = page("/objMng?objTypeID=5001");
    EXPECT_TRUE(list.starts_with(std::string(Web::kTable) +
                                 "<tr><th colspan=\"3\" class=\"objRowTitle\">List of Objects from Type 'Counter' "
                                 "(TypeID=5001, ClassID=0)</th></tr>\n"))
        << list.substr(0, 300);
    // The list row links objMng?objID= right after "<td><a href=\"", so each listed object is
    // counted once.
    EXPECT_EQ(2000u, count(list, "<td><a href=\"objMng?objID="));
    EXPECT_EQ(1u, count(list, KessVaro::ObjMng::kEllipsisRow));
    EXPECT_NE(std::string::npos, list.find("<tr class=\"objRowLight\"><td style=\"width:25%\">Total number of "
                                           "Objects:</td><td colspan=\"2\">2001</td></tr>\n"));
}

// The class list and the filter list each name their selection in the title. The filter list
// counts the three counters that a type statement selects.
TEST_F(ObjectPagesTest, ClassAndFilterListsShowTheirSelection) {
    for (std::uint32_t i = 1; i <= 3; ++i) create(Types::COUNTER, Binary16(i + 0x20000));
    const Binary16 plain = create(Types::PLAIN, Binary16(0x4714));
    // Class 100 is the class whose list includes the Plain type row asserted below.
    const std::string classList = page("/objMng?classID=100");
    EXPECT_TRUE(classList.starts_with(std::string(Web::kTable) + "<tr class=\"objRow\"><th colspan=\"5\" "
                                      "class=\"objRowTitle\">List of Objects from Class 100</th></tr>\n"));
    EXPECT_NE(std::string::npos, classList.find("<tr class=\"objRowLight\"><td style=\"width:20%\"><a "
                                                "href=\"objMng?objTypeID=5000\">Plain</a></td>"))
        << classList;
    // A class key together with an objID still leads to the object view.
    EXPECT_NE(std::string::npos, page("/objMng?classID=5&objID=" + plain.toString()).find("Object values"));

    Binary16 filterID;
    {
        // Statement::objecttype builds a statement object that selects every Counter. It is
        // registered so the page can find the filter by its ID.
        Lock lock(store().getLock());
        ObjHandle* statement = nullptr;
        ASSERT_EQ(0, KessVaro::Statement::objecttype(store(), Types::COUNTER, statement, 1000, Binary16()));
        ASSERT_EQ(0, store().getObjPropID(statement, filterID));
        ASSERT_EQ(0, store().registerObj(statement, Binary16(), false));
        KessVaro::freeObjHandle(&store(), statement);
    }
    const std::string filtered = page("/objMng?classID=0&filterID=" + filterID.toString());
    EXPECT_TRUE(filtered.starts_with(std::string(Web::kTable) + "<tr class=\"objRow\"><th colspan=\"5\" "
                                     "class=\"objRowTitle\">List of Objects based on Filter " +
                                     filterID.toString()))
        << filtered.substr(0, 300);
    // Rows alternate from dark.
    EXPECT_EQ(2u, count(filtered, "<tr class=\"objRowDark\"><td style=\"width:20%\"><a href=\"objMng?objTypeID=5001"));
    // The three filtered counters alternate from dark, giving 2 dark rows and 1 light row.
    EXPECT_EQ(1u, count(filtered, "<tr class=\"objRowLight\"><td style=\"width:20%\"><a href=\"objMng?objTypeID=5001"));
    EXPECT_NE(std::string::npos, filtered.find("Number of Objects:</td><td colspan=\"4\">3 (3)</td></tr>\n"));
    // durationText writes milliseconds as seconds with three digits, so a run shorter than 1000 ms
    // starts with "0.".
    EXPECT_NE(std::string::npos, filtered.find("Filter execution time:</td><td colspan=\"4\">0."));
}

// Each data type is written by its own rule, alone and in the cells of a value table, whose rows
// hold a fixed number of cells for each data type.
TEST(ObjectValues, EachDataTypeHasItsTextAndCellsPerRow) {
    using KessTypes::KVAArray;
    // Each ID case wants id.toString() inside a link, while the BINARY16 case wants the text that
    // id.write() puts on a stream.
    const Binary16 id(0x4711);
    std::ostringstream written;
    id.write(written);
    const std::string link = "<a href=\"objMng?objID=" + id.toString() + "\">" + id.toString() + "</a>";
    // single and cell are what writeValue gives when its last argument is true or false. cells is
    // how many cells a row of the value table holds for that type.
    struct Case {
        std::uint8_t type;
        std::function<void(KVAArray&)> add;
        std::string single;
        std::string cell;
        std::uint16_t cells;
    };
    // TICK is the only case whose single and cell texts differ: the single form is a time with
    // milliseconds, the cell the raw number. The two escaping cases show that STRING and RESSTRING
    // values are HTML-escaped.
    const Case cases[] = {
        {KessTypes::EDataType_BOOL, [](KVAArray& a) { a.addBool(true); }, "true", "true", 16},
        {KessTypes::EDataType_BYTE, [](KVAArray& a) { a.addByte(200); }, "200", "200", 16},
        {KessTypes::EDataType_INT16, [](KVAArray& a) { a.addInt16(-3); }, "-3", "-3", 16},
        {KessTypes::EDataType_INT32, [](KVAArray& a) { a.addInt32(-70000); }, "-70000", "-70000", 8},
        {KessTypes::EDataType_INT64, [](KVAArray& a) { a.addInt64(-5000000000); }, "-5000000000", "-5000000000", 4},
        {KessTypes::EDataType_UINT16, [](KVAArray& a) { a.addUInt16(65535); }, "65535", "65535", 16},
        {KessTypes::EDataType_UINT32, [](KVAArray& a) { a.addUInt32(4000000000u); }, "4000000000", "4000000000", 8},
        {KessTypes::EDataType_UINT64, [](KVAArray& a) { a.addUInt64(~0ull); }, "18446744073709551615",
         "18446744073709551615", 4},
        {KessTypes::EDataType_FLOAT, [](KVAArray& a) { a.addFloat(1.5f); }, "1.5", "1.5", 8},
        {KessTypes::EDataType_DOUBLE, [](KVAArray& a) { a.addDouble(0.25); }, "0.25", "0.25", 4},
        {KessTypes::EDataType_STRING, [](KVAArray& a) { a.addString(L"a<b"); }, "a&lt;b", "a&lt;b", 1},
        {KessTypes::EDataType_TICK, [](KVAArray& a) { a.addTick(1500); },
         KessTools::KMTime::toStringWithMilli(1500), "1500", 4},
        {KessTypes::EDataType_ID, [&](KVAArray& a) { a.addID(id); }, link, link, 2},
        {KessTypes::EDataType_ID, [](KVAArray& a) { a.addID(Binary16()); }, Binary16().toString(),
         Binary16().toString(), 2},
        {KessTypes::EDataType_BINARY16, [&](KVAArray& a) { a.addBin16(id); }, written.str(), written.str(), 2},
        {KessTypes::EDataType_RESSTRING, [&](KVAArray& a) { a.addResString(KessTypes::ResString(id, L"x&y")); },
         "[" + id.toString() + "] x&amp;y", "[" + id.toString() + "] x&amp;y", 1},
        // No data type: written as a ResString that cannot be read.
        {99, [](KVAArray&) {}, "[" + Binary16().toString() + "] ", "[" + Binary16().toString() + "] ", 1},
    };
    // Each array gets 17 equal elements, and 17 is not a multiple of any row width. With 16 cells
    // you get rows of 16 and 1, with 8 rows of 8, 8 and 1, with 4 four rows and 1, with 2 eight
    // rows and 1, and with 1 seventeen rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        KVAArray values(c.type);
        for (int i = 0; i < 17; ++i) c.add(values);
        std::ostringstream single, cell, table;
        KessVaro::ObjMng::writeValue(single, values, 0, true);
        KessVaro::ObjMng::writeValue(cell, values, 0, false);
        EXPECT_EQ(c.single, single.str());
        EXPECT_EQ(c.cell, cell.str());
        // 17 elements: full rows of the type's cells, then the rest without padding.
        KessVaro::ObjMng::writeValueTable(table, values, 17);
        // A row opens at every multiple of cells and closes the one before it, except at element
        // 0. The last row is closed once, after the loop.
        std::string expected = "<table style=\"width:100%;\">";
        for (int i = 0; i < 17; ++i)
            expected += std::string(i % c.cells == 0 ? (i ? "</tr><tr>" : "<tr>") : "") + "<td class=\"contValCell\">" +
                        c.cell + "</td>";
        EXPECT_EQ(expected + "</tr></table>", table.str());
    }
    // An empty array writes only the table tags, with no row at all.
    std::ostringstream empty;
    KessVaro::ObjMng::writeValueTable(empty, KVAArray(KessTypes::EDataType_INT32), 0);
    EXPECT_EQ("<table style=\"width:100%;\"></table>", empty.str());
}

TEST_F(ObjectPagesTest, FilterDurationsReadAsSecondsWithThreeDigits) {
    // Milliseconds become seconds with the remainder padded to three digits. So 1005 reads
    // "1.005s", 42 reads "0.042s" and 0 reads "0.000s".
    const std::pair<std::uint64_t, const char*> cases[] = {{1005, "1.005s"}, {42, "0.042s"}, {0, "0.000s"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(text, KessVaro::ObjMng::durationText(ms));
}

// The query keys choose the view. grpIdx with attrIdx shows attribute properties, attrIdx alone
// shows the object, and grpIdx alone shows the group. An unreadable or mismatched object gives a
// fixed text.
TEST_F(ObjectPagesTest, ViewsOfObjectGroupAndAttribute) {
    const Binary16 id = create(Types::PLAIN, Binary16(0x4711));
    // Twenty values 0 to 19 fill three table rows, as traced below.
    std::vector<std::int32_t> values(20);
    for (int i = 0; i < 20; ++i) values[i] = i;
    set<DT::Int32>(id, Types::Plain::VALUES, values);
    const std::string base = "/objMng?objTypeID=5000&objID=" + id.toString();

    const std::string attribute = page(base + "&grpIdx=1&attrIdx=3");
    EXPECT_NE(std::string::npos, attribute.find("Attribute properties"));
    EXPECT_NE(std::string::npos, attribute.find("<tr class=\"objRowLight\"><td>Name:</td><td colspan=\"3\">Count"
                                                "</td></tr>"))
        << attribute;

    // Without a grpIdx, attrIdx is ignored and the whole object is shown.
    const std::string object = page(base + "&attrIdx=3");
    EXPECT_NE(std::string::npos, object.find("Object values"));
    EXPECT_EQ(std::string::npos, object.find("Attribute properties"));
    // Groups alternate from dark; the group link and change time only in a group's first row.
    EXPECT_NE(std::string::npos, object.find("<tr><td class=\"objRowDark\"><a href=\"objMng?objTypeID=5000&objID=" +
                                             id.toString() + "&grpIdx=0\">0</a></td>"));
    EXPECT_NE(std::string::npos, object.find("<tr><td class=\"objRowLight\"><a href=\"objMng?objTypeID=5000&objID=" +
                                             id.toString() + "&grpIdx=1\">1"));
    // The container: 20 Int32 values in rows of 8, 8 and 4.
    std::string table = "<table style=\"width:100%;\">";
    for (int i = 0; i < 20; ++i) {
        if (i % 8 == 0) table += (i ? "</tr><tr>" : "<tr>");
        table += "<td class=\"contValCell\">" + std::to_string(i) + "</td>";
    }
    table += "</tr></table>";
    EXPECT_NE(std::string::npos, object.find(table)) << object;
    // The empty ID is plain text, any other a link.
    EXPECT_NE(std::string::npos, object.find("\">12 Ref</td><td class=\"objRowLight\">00000000-0000-0000-0000-"
                                             "000000000000</td>"))
        << object;

    // The group holding the 20 values reports them as its multiplicity.
    const std::string group = page(base + "&grpIdx=4");
    EXPECT_NE(std::string::npos, group.find("<tr class=\"objRowLight\"><td>Multiplicity:</td><td colspan=\"3\">20"
                                            "</td></tr>"));
    EXPECT_NE(std::string::npos, group.find("<tr class=\"objRowLight\"><td>Container:</td><td colspan=\"3\">true"));

    const std::string props = page(base + "&props=1");
    EXPECT_TRUE(props.starts_with("Object properties of <br> ObjectID: ")) << props;
    EXPECT_NE(std::string::npos, props.find("<br>Read only:0<br>"));

    // An objID that cannot be read gives the short text. An ID that exists under another type
    // names both the type and the ID.
    EXPECT_EQ("Object not available.", page("/objMng?objID=xyz"));
    EXPECT_EQ("Object not available (TypeID=5001, ObjectID=" + id.toString() + ")",
              page("/objMng?objTypeID=5001&objID=" + id.toString()));
}

TEST_F(ObjectPagesTest, DevelopmentVersionAndHiddenPasswordDigest) {
    const Binary16 dev = create(DEV_TYPE, Binary16(0x4712));
    // No objTypeID is given, so the object is found by its ID alone.
    const std::string object = page("/objMng?objID=" + dev.toString());
    EXPECT_NE(std::string::npos, object.find("<tr class=\"objRowLight\"><td>Object version major:</td><td "
                                             "colspan=\"3\">32770 (development) </td></tr>"))
        << object;

    const Binary16 user = create(Types::USER, Binary16(0x4713));
    // Both written forms of the digest must be missing from every view, and "***" must be shown in
    // their place.
    const Binary16 digest(0x5EC2E7);
    set<DT::Binary16>(user, Types::User::DIGEST, {digest});
    std::ostringstream written;
    digest.write(written);
    const std::string base = "/objMng?objTypeID=1008000&objID=" + user.toString();
    // The object, its group 4 and the attribute itself all hide the digest.
    for (const std::string& target : {base, base + "&grpIdx=4", base + "&grpIdx=4&attrIdx=4"}) {
        SCOPED_TRACE(target);
        const std::string view = page(target);
        EXPECT_EQ(std::string::npos, view.find(written.str()));
        EXPECT_EQ(std::string::npos, view.find(digest.toString()));
        EXPECT_NE(std::string::npos, view.find("***")) << view;
    }
}

// A second site is served on the same frame but over a new, empty store, so every figure starts
// from its initial value. The minimum shows the largest 32-bit unsigned value, the maximum 0, and
// both name type 0 with the empty ID.
TEST_F(ObjectPagesTest, AnEmptyStoreShowsZeroAverageAndNoExtremes) {
    ObjManager empty;
    MUFrameWeb site;
    ASSERT_EQ(0, site.init(*frame, &empty, frame->getSelectConf()));
    ASSERT_EQ(0, site.start());
    const std::string listen = site.getListen();
    // The listen text ends in ":port". Overwriting m_nPort makes page() read from this second
    // site.
    m_nPort = static_cast<std::uint16_t>(std::stoi(listen.substr(listen.find(':') + 1)));
    const std::string overview = page("/objMng");
    // Stopped before the comparisons, so a failed expectation does not leave it serving.
    site.stop();
    const auto info = [](const std::string& label, const std::string& value) {
        return "<tr class=\"objRowLight\"><td style=\"width:25%\">" + label + "</td><td colspan=\"3\">" + value +
               "</td></tr>\n";
    };
    const std::string none = "<br>(ObjTypeID=0, ObjID=00000000-0000-0000-0000-000000000000)";
    const std::string expected =
        "<td class=\"objRow\"><b>Count</b></td></tr>\n<tr><td colspan=\"4\" style=\"height:12px\"></td></tr>\n"
        "</table>\n" + std::string(Web::kTable) +
        "<tr><th colspan=\"4\" class=\"objRowTitle\">General information</th></tr>\n" +
        info("Total number of Objects:", "0") + info("Number of known Object Classes:", "0") +
        info("Number of known Object Types:", "0") + info("Number of used Object Types:", "0") +
        info("Total memory of dumps:", "0 byte (0)") +
        info("Min dump size of Object:", "4294967295 byte (4294967295)" + none) +
        info("Max dump size of Object:", "0 byte (0)" + none) + info("Average dump size of Objects:", "0.00 byte") +
        info("Memory dump read only Objects:", "0 byte (0)") + info("Number of read only Objects:", "0") + "</table>";
    // Only the tail of the overview is compared. It begins at the last header cell of the table
    // above the general information.
    ASSERT_GE(overview.size(), expected.size());
    EXPECT_EQ(expected, overview.substr(overview.size() - expected.size()));
}

// Each level is indented 16 px more than its parent: 16, 32 and 48 for Plant, Line and Cell. Yard,
// whose parent is the empty ID, goes back to 16. Lost's parent 0x71FF is never created, so Lost is
// not shown.
TEST_F(ObjectPagesTest, ContextTreeNestsEachLevelUnderItsParent) {
    const Binary16 root(0x7101), child(0x7102), grandchild(0x7103), second(0x7104), orphan(0x7105);
    struct Node {
        Binary16 id, parent;
        const char* name;
    };
    // The order of creation is the order the tree is expected in, with a parent's subtree listed
    // before the next top-level node.
    for (const Node& n : {Node{root, Binary16(), "Plant"}, Node{child, root, "Line <1>"}, Node{grandchild, child, "Cell"},
                          Node{second, Binary16(), "Yard"}, Node{orphan, Binary16(0x71FF), "Lost"}}) {
        create(CONTEXT_TYPE, n.id);
        setName(n.id, n.name);
        set<DT::ID>(n.id, 7, {n.parent});
    }
    const auto node = [](int pad, const Binary16& id, const std::string& name) {
        return "<tr class=\"objRow\"><td class=\"objRowLight\" style=\"padding:2px 2px 2px " + std::to_string(pad) +
               "px;\"><a href=\"objMng?objTypeID=7012&objID=" + id.toString() + "\"> <b>&bull;&nbsp;" + name +
               "</b> [" + id.toString() + "]</a></td></tr>\n";
    };
    // The title sits in its own table, closed before the table of nodes. The name "Line <1>" comes
    // back escaped.
    EXPECT_EQ(std::string(Web::kTable) + kContextTitle + "</table>\n" + Web::kTable + node(16, root, "Plant") +
                  node(32, child, "Line &lt;1&gt;") + node(48, grandchild, "Cell") + node(16, second, "Yard") +
                  "</table>\n",
              page("/objMng?contexttree=true"));
}

TEST_F(ObjectPagesTest, LocationTreeShowsOnlyRootedLocations) {
    using KessTools::Tools;
    // Each child ID is made from its parent's ID. Only IDs whose whole chain of parents exists are
    // shown, so Lost is missing because its parent 3 is never created.
    const Binary16 root = Tools::locationMakeChild(Tools::LOCATION_EMPTY, 1);
    const Binary16 child = Tools::locationMakeChild(root, 2);
    const Binary16 orphanParent = Tools::locationMakeChild(Tools::LOCATION_EMPTY, 3);
    const Binary16 orphan = Tools::locationMakeChild(orphanParent, 4);
    for (const auto& [id, name] : {std::pair{root, "Farm"}, {child, "Barn"}, {orphan, "Lost"}}) {
        create(LOCATION_TYPE, id);
        setName(id, name);
    }
    const std::string tree = page("/objMng?locationtree=true");
    // Location links use parentID rather than objID. Each label shows the location text next to
    // the ID.
    const auto node = [](int pad, const Binary16& id, const std::string& name) {
        return "<tr class=\"objRow\"><td class=\"objRowLight\" style=\"padding:2px 2px 2px " + std::to_string(pad) +
               "px;\"><a href=\"objMng?objTypeID=7010&parentID=" + id.toString() + "\"> <b>&bull;&nbsp;" + name +
               "</b> [" + Tools::locationToString(id) + "; " + id.toString() + "]</a></td></tr>\n";
    };
    EXPECT_EQ(std::string(Web::kTable) + kLocationTitle + "</table>\n" + Web::kTable + node(16, root, "Farm") +
                  node(32, child, "Barn") + "</table>\n",
              tree);
}

// Two equal entries are numbered 1 and 2 and never 0. The durations come from the times: 1250 -
// 1000 = 250 and 1300 - 1250 = 50.
TEST_F(ObjectPagesTest, FilterStatisticsCountFromOne) {
    KessVaro::ExeFilterInfo info;
    info.FilterID = Binary16(0xF1);
    info.OwnerID = Binary16(0x0E);
    info.StartTime = 1000;
    info.SelectedTime = 1250;
    info.FinishedTime = 1300;
    info.ObjectsCount = 3;
    info.DataSizeSent = 99;
    // The entries are set after SetUp, which means after the site has started. The page reads them
    // through copyStatistics on each request.
    m_pFilter->m_Entries = {info, info};
    const std::string stats = page("/objMng?exefilterinfo=1");
    EXPECT_TRUE(stats.starts_with(std::string(Web::kTable) +
                                  "<tr><th class=\"objRowTitle\">Filter execution statistics (total: 7, pending: 2)"
                                  "</th></tr>\n</table>\n"));
    const std::string mu = frame->getConf().MainUnitID.toString();
    // The filter links to its object with type 1015000. The owner links to the services page on
    // this frame's MainUnit.
    const std::string row = "<tr class=\"objRowLight\"><td>1</td>\n<td><a href=\"objMng?objID=" +
                            info.FilterID.toString() + "&objTypeID=1015000\">" + info.FilterID.toString() +
                            "</a></td>\n<td><a href=\"services?service=" + info.OwnerID.toString() + "&mu=" + mu +
                            "\">" + info.OwnerID.toString() + "</a></td>\n<td>" +
                            KessTools::KMTime::toStringWithMilli(1000) + "</td>\n<td>250</td>\n<td>50</td>\n<td>3"
                            "</td>\n<td>99</td>\n";
    EXPECT_NE(std::string::npos, stats.find(row)) << stats;
    EXPECT_NE(std::string::npos, stats.find("<tr class=\"objRowLight\"><td>2</td>\n"));
    // No row begins with the number 0 followed by a link cell.
    EXPECT_EQ(std::string::npos, stats.find("<td>0</td>\n<td><a"));
}

}  // namespace
}  // namespace KessVaroTest
