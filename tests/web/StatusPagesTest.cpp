// The Services, MainUnits, network, storage, transactions and applications pages of a real frame
// serving on a loopback port; registry entries are made by the test, the pages read over a socket.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/TransactionRecords.h"
#include "files/BinFileMng.h"
#include "files/PageFile.h"
#include "files/SnapshotRecords.h"
#include "mainunit/MUInstanceMngCore.h"
#include "objstore/Statement.h"
#include "web/HttpGet.h"
#include "web/MUFrameWeb.h"
#include "web/SiteFixture.h"

namespace KessVaroTest {
namespace {

using KessTypes::Binary16;
using KessVaro::MUFrameWeb;
using KessVaro::ServiceEntry;
namespace Web = KessVaro::Web;

// The page inside the page cell of a document, without the cell's closing.
std::string pageOf(const std::string& body) {
    // The page ends at the last wide table that is followed by the 4 px spacer row. The check end
    // < start also rejects a document where that table comes before the page cell.
    const std::size_t start = body.find(Web::kPageCell);
    const std::size_t end = body.rfind(std::string(Web::kWideTable) + "<tr><td style=\"height:4px\"></td></tr>");
    if (start == std::string::npos || end == std::string::npos || end < start) return "<no page>";
    std::string page = body.substr(start + std::strlen(Web::kPageCell), end - start - std::strlen(Web::kPageCell));
    const std::string close = "</td></tr>\n</table>\n";
    // The cell's closing is cut off. If it is missing, "<open cell>" is put in front so that every
    // exact comparison fails and shows why.
    return page.ends_with(close) ? page.substr(0, page.size() - close.size()) : "<open cell>" + page;
}

// Used for every check on part of a page.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Transaction counters fixed by the test.
class FixedStatistics : public KessVaro::MUTransaction {
public:
    std::int32_t processTransactionRequest(KessVaro::RequestMsg&, KessVaro::DDI&) override { return 0; }
    std::int32_t processTransPublishMU(KessVaro::TransPublishObj&, KessVaro::DDI&, KessVaro::PublishMsg&,
                                       KessVaro::MUFrame&) override {
        return 0;
    }
    KessVaro::TransactionStatistics copyStatistics() const override { return m_Stats; }
    void dropStale(std::uint64_t) override {}
    void dropService(const KessTypes::Binary16&) override {}
    KessVaro::TransactionStatistics m_Stats;
};

class StatusPagesTest : public SiteFixture {
protected:
    // FrameFixture::TearDown runs first and the network registry is destroyed afterwards. The
    // registry is destroyed only when this test's create() call made it.
    void TearDown() override {
        FrameFixture::TearDown();
        if (m_bOwnsNetworkRegistry) KessVaro::NetworkRegistry::destroy();
    }

    // Every page this fixture reads is expected to answer 200. pageOf then keeps only the
    // page-cell contents.
    std::string page(const std::string& target) {
        const HttpAnswer answer = httpGet(m_nPort, target);
        EXPECT_EQ(200, answer.status) << target;
        return pageOf(answer.body);
    }

    KessVaro::TCPConnectorMainUnit& ddi() { return *frame->getDDI(); }
    MUEntry& own() { return *frame->getOwnMUEntry(); }

    // A remote MainUnit entry of the registry (without a MainUnit object); the test's reference is given back.
    MUEntry* remoteMU(const Binary16& id) {
        MUEntry* entry = ddi().addRemoteMU(id);
        EXPECT_NE(nullptr, entry);
        MUEntry* held = entry;
        ddi().releaseMU(held);
        return entry;
    }

    template <typename F>
    void withService(MUEntry& mu, const Binary16& id, F change) {
        ServiceEntry* service = mu.getService(id);
        ASSERT_NE(nullptr, service);
        change(*service);
        mu.releaseService(service);
    }

    // Set by ForeignSystemsOnlyWhenScanningAndClearedOnRequest from the result of
    // NetworkRegistry::create.
    bool m_bOwnsNetworkRegistry = false;
};

// ------------------------------------------------------------------ Services

TEST_F(StatusPagesTest, ServicesListAvailableOnesFirstWithTheRowClassOfTheirIndex) {
    // Connected services are listed first, and each row's class follows its index, 0 dark and 1
    // light. With no services, the list shows one row saying so.
    startSite();
    const std::string none = page("/services");
    EXPECT_EQ(std::string(Web::kTable) +
                  "<tr><th colspan=\"4\" class=\"objRowTitle\">List of local Services (connected: 0, total: 0)</th></tr>\n"
                  "<tr><td class=\"objRow\"><b>Service name</b></td><td class=\"objRow\"><b>Service ID</b></td>"
                  "<td class=\"objRow\"><b>Service Category</b></td><td class=\"objRow\"><b>Connection Info</b></td>"
                  "</tr>\n<tr class=\"objRowLight\"><td colspan=\"4\">No local Services available.</td></tr></table>",
              none);

    const Binary16 first = testId(0x51), second = testId(0x52);
    connectService(first);
    connectService(second);
    // After this change, first is the disconnected service. It is listed second, greyed, and it
    // lowers the connected count to 1 of 2.
    withService(own(), first, [](ServiceEntry& s) { s.m_bConnected = false; });
    const std::string list = page("/services");
    const std::string mu = muId().toString();
    EXPECT_TRUE(contains(list, "(connected: 1, total: 2)"));
    const std::size_t available = list.find("<tr class=\"objRowDark\"><td><a href=\"services?service=" +
                                            second.toString() + "&mu=" + mu + "\" >");
    const std::size_t grey = list.find("<tr class=\"objRowLight\"><td><a href=\"services?service=" + first.toString() +
                                       "&mu=" + mu + "\" style=\"color:#999999;\">");
    ASSERT_NE(std::string::npos, available);
    ASSERT_NE(std::string::npos, grey);
    EXPECT_LT(available, grey);
    EXPECT_TRUE(contains(list, "<tr class=\"objRowLight\" style=\"color:#999999;\"><td>Available</td><td>false</td></tr>"));
    EXPECT_FALSE(contains(list, "No local Services available."));
}

// A local service shows the long set of details, with heartbeat and metadata version. A remote one
// found without a MainUnit key shows the short set. An unknown ID names the MainUnit it was looked
// for on.
TEST_F(StatusPagesTest, ServiceDetailsShowTheLongLocalOrTheShortRemoteSet) {
    startSite();
    const Binary16 local = testId(0x61), remoteService = testId(0x62), peer = testId(0x63);
    connectService(local);
    remoteMU(peer);
    // addRemoteService returns the service with a reference held. That reference is released
    // through its MainUnit entry, and the getMU reference is released after it.
    ServiceEntry* added = ddi().addRemoteService(peer, remoteService);
    ASSERT_NE(nullptr, added);
    MUEntry* holder = ddi().getMU(peer);
    holder->releaseService(added);
    ddi().releaseMU(holder);

    struct Case {
        std::string target;
        Binary16 id;
        bool longSet;
    };
    for (const Case& c : {Case{"/services?service=" + local.toString() + "&mu=" + muId().toString(), local, true},
                          Case{"/services?service=" + remoteService.toString(), remoteService, false}}) {
        SCOPED_TRACE(c.target);
        const std::string details = page(c.target);
        EXPECT_TRUE(details.starts_with(std::string(Web::kTable) + "<tr><th colspan=\"2\" class=\"objRowTitle\">Service  [" +
                                        c.id.toString() + "]</th></tr>\n"
                                        "<tr class=\"objRow\"><td colspan=\"2\"><b>Overview</b></td></tr>\n"
                                        "<tr class=\"objRowLight\"><td width=\"20%\"><b>Service Category:</b></td>"
                                        "<td>unknown</td></tr>\n"));
        EXPECT_EQ(c.longSet, contains(details, "<b>Time last HB:</b>"));
        EXPECT_EQ(c.longSet, contains(details, "<b>Metadata version:</b>"));
        EXPECT_TRUE(contains(details, "<tr class=\"objRow\"><td colspan=\"2\"><b>Filter Objects</b></td></tr>\n"
                                      "<tr><td class=\"objRowLight\" width=\"20%\"><b>Query once:</b></td>"
                                      "<td class=\"objRowLight\"><table></table></td></tr>\n"));
    }
    EXPECT_EQ(std::string(Web::kTable) + "<tr class=\"objRowLight\"><td colspan=\"4\">Service " +
                  testId(0x6F).toString() + " on MainUnit " + muId().toString() + " not available.</td></tr></table>\n",
              page("/services?service=" + testId(0x6F).toString() + "&mu=" + muId().toString()));
}

// A time that was never set reads "-", one that was is a time with its milliseconds.
TEST_F(StatusPagesTest, TimesNeverSetReadAsADash) {
    // Times that were never set read "-" on the list, detail and MainUnit pages. No page may print
    // a zero time as the epoch date.
    startSite();
    const Binary16 service = testId(0x64), peer = testId(0x65);
    connectService(service);
    remoteMU(peer);
    std::string connected;
    // The expected text is read from the entry itself, so it matches whatever time connectService
    // stored.
    withService(own(), service,
                [&](ServiceEntry& s) { connected = KessTools::KMTime::toStringWithMilli(s.m_nTimeConnected); });
    const std::string details = "/services?service=" + service.toString() + "&mu=" + muId().toString();
    struct Case {
        std::string target;
        std::string shown;
    };
    const Case cases[] = {
        {"/services", "<td>Time disconnected</td><td>-</td>"},
        {"/services", "<td>Time connected</td><td>" + connected + "</td>"},
        {details, "<b>Time disconnected:</b></td><td>-</td>"},
        {details, "<b>Time sync end:</b></td><td>-</td>"},
        {details, "<b>Time connected:</b></td><td>" + connected + "</td>"},
        {"/mus", "<td>Time sync start</td><td>-</td>"},
        {"/mus?mu=" + peer.toString(), "<b>Next sync request:</b></td><td>-</td>"},
    };
    for (const Case& c : cases) {
        const std::string shown = page(c.target);
        EXPECT_TRUE(contains(shown, c.shown)) << c.target << ": " << c.shown;
        EXPECT_FALSE(contains(shown, "1970-01-01")) << c.target;
    }
}

// ------------------------------------------------------------------ MainUnits

TEST_F(StatusPagesTest, AnEmptyRegistryShowsItsRowThenTheRejectedTable) {
    // With the MainUnit link enabled, the rejected table follows the empty list inside the same
    // outer table. Its heading gives the limit of 64.
    enableMainUnitLink();
    startSite();
    EXPECT_EQ(std::string(Web::kTable) + "<tr><th colspan=\"5\" class=\"objRowTitle\">Remote MainUnits in System " +
                  conf.getSystemID().toString() +
                  " (connected: 0, total: 0)</th></tr>\n"
                  "<tr><td class=\"objRow\"><b>Name</b></td><td class=\"objRow\"><b>IP address</b></td>"
                  "<td class=\"objRow\"><b>MainUnit ID</b></td><td class=\"objRow\"><b>State</b></td>"
                  "<td class=\"objRow\"><b>Connection Info</b></td></tr>\n"
                  "<tr class=\"objRowLight\"><td colspan=\"5\"><b>No remote MainUnits available</b></td></tr>" +
                  Web::kTable +
                  "<tr><th colspan=\"3\" class=\"objRowTitle\">Rejected MainUnits (total: 0, max. 64)</th></tr>\n"
                  "<tr class=\"objRowLight\"><td><b>No rejected MainUnits.</b></td></tr>\n</table>\n</table>",
              page("/mus"));
}

// The rejected list is kept by the MainUnit link. Clearing it from the page empties the list
// itself, not just the view, as getEntries shows afterwards.
TEST_F(StatusPagesTest, ClearingTheRejectedMainUnitsEmptiesTheListAndSaysSo) {
    enableMainUnitLink();
    startSite();
    KessVaro::RejectedMus& rejected = ddi().getMainUnitLink()->getRejectedMus();
    MUEntry stranger(testId(0x71));
    rejected.addUnreachableMU(stranger, htonl(0x7F000009), -5);
    const std::string before = page("/mus");
    EXPECT_TRUE(contains(before, "Rejected MainUnits (total: 1, max. 64)"));
    EXPECT_TRUE(contains(before, "<td><a href=\"http://127.0.0.9\" target=\"_blank\">127.0.0.9</a></td>"));
    EXPECT_TRUE(contains(before, "MainUnitID: " + testId(0x71).toString() + "<br>"));
    EXPECT_TRUE(contains(before, "<input type=\"submit\" value=\"Reset list of rejected MainUnits\">"));

    const std::string after = page("/mus?clearrejmus=true");
    EXPECT_TRUE(contains(after, "<tr><th colspan=\"3\" class=\"objRowTitle\">Rejected MainUnits (total: 0, max. 64)"
                                "</th></tr>\n<tr class=\"objRowLight\"><td><b>No rejected MainUnits.</b></td></tr>\n"
                                "<tr class=\"objRowLight\"><td><b>List of rejected MainUnits cleared.</b></td></tr>\n"
                                "</table>\n"));
    KessVaro::RejectedMuMap left;
    rejected.getEntries(left);
    EXPECT_TRUE(left.empty());
}

// A remote entry without its MainUnit object shows "---" greyed, state NONE, and a hidden form
// field that carries its ID to the merged filter result. IDs that were never added read "not
// connected" for both query keys.
TEST_F(StatusPagesTest, AMainUnitWithoutItsObjectAndUnknownIDs) {
    startSite();
    const Binary16 peer = testId(0x81);
    remoteMU(peer);
    const std::string list = page("/mus");
    const std::string id = peer.toString();
    EXPECT_TRUE(contains(list, "<tr class=\"objRowLight\" style=\"color:#999999;\"><td><a href=\"mus?mu=" + id +
                                   "\" style=\"color:#999999;\">---</a></td>"));
    EXPECT_TRUE(contains(list, "<td>NONE</td>"));
    EXPECT_TRUE(contains(list, "<input name=\"mergedfilterresult\" type=\"hidden\" value=\"" + id + "\">"));

    const std::string details = page("/mus?mu=" + id);
    EXPECT_TRUE(details.starts_with(std::string(Web::kTable) + "<tr><th colspan=\"2\" class=\"objRowTitle\">MainUnit --- [" +
                                    id + "]</th></tr>\n"));
    EXPECT_TRUE(contains(details, "<b>Number of Services:</b></td><td>0</td></tr>\n"));

    const std::string unknown = testId(0x8F).toString();
    for (const std::string& query : {"mergedfilterresult=" + unknown, "mu=" + unknown}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(std::string(Web::kTable) + "<tr class=\"objRowLight\"><td colspan=\"4\">MainUnit " + unknown +
                      " not connected.</td></tr></table>\n",
                  page("/mus?" + query));
    }
}

// Objects and subscription filters in the frame's store, with the library's synchronisation.
class MergedFilterTest : public StatusPagesTest {
protected:
    // Types 23 and 1020000 are those of the objects the filters select. They are the same numbers
    // that ApplicationsTest uses for applications and application types.
    static constexpr std::uint32_t APP = 23, APP_TYPE = 1020000;

    void startWithSync() {
        MUFeatureSet features;
        features.makeSynchronisation = KessVaro::getMUFrameFeatures().makeSynchronisation;
        startSite(std::move(features));
    }

    KessVaro::ObjManager& store() { return *frame->getObjMng(); }

    // Attribute 0 holds the valid flag that the rows show in their last cell. The read-only flag
    // is set only after the object is registered.
    void makeObj(std::uint32_t type, const Binary16& id, bool valid, bool readOnly = false) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        KessVaro::ObjHandle* h = nullptr;
        ASSERT_LE(0, store().newObj(h, type, id, 1000, Binary16::EMPTY));
        const KessVaro::DT::Bool::type flag = valid;
        ASSERT_LE(0, store().setAttribUnsave<KessVaro::DT::Bool>(h, false, 1000, Binary16::EMPTY, 0, &flag, 1, false));
        ASSERT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        if (readOnly) store().setReadOnly(h, true);
        KessVaro::freeObjHandle(&store(), h);
    }

    // A subscription filter of the Service on the holder's entry, selecting one type; sync: its attribute 16.
    void addFilter(MUEntry& holder, const Binary16& service, std::uint32_t type, bool sync) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        KessVaro::ObjHandle* h = nullptr;
        ASSERT_EQ(0, KessVaro::Statement::objecttype(store(), type, h, 1, Binary16::EMPTY));
        const KessVaro::DT::Bool::type valid = true, synced = sync;
        const std::uint8_t kind = 2;
        EXPECT_LE(0, store().setAttribUnsave<KessVaro::DT::Bool>(h, false, 2, Binary16::EMPTY, 0, &valid, 1, false));
        EXPECT_LE(0, store().setAttribUnsave<KessVaro::DT::Byte>(h, false, 2, Binary16::EMPTY, 15, &kind, 1, false));
        EXPECT_LE(0, store().setAttribUnsave<KessVaro::DT::Bool>(h, false, 2, Binary16::EMPTY, 16, &synced, 1, false));
        EXPECT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        withService(holder, service, [&](ServiceEntry& s) { EXPECT_EQ(0, s.addFilter(frame->getObjMng(), h, frame->getSelectConf())); });
        KessVaro::freeObjHandle(&store(), h);
    }

    // Reads the name the store gives the object, which the row's first link shows.
    std::string typeName(std::uint32_t type, const Binary16& id) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        KessVaro::ObjHandle* h = nullptr;
        std::string name;
        EXPECT_EQ(0, store().getObj(h, type, id));
        store().getObjPropName(h, name);
        KessVaro::freeObjHandle(&store(), h);
        return name;
    }

    // A row of the object list; a dark row first.
    std::string row(bool dark, std::uint32_t type, const Binary16& id, bool valid) {
        const std::string close = valid ? "\">" : "\" style=\"color:#999999;\">", t = std::to_string(type);
        return std::string("<tr class=\"") + (dark ? "objRowDark" : "objRowLight") + close +
               "<td style=\"width:20%\"><a href=\"objMng?objTypeID=" + t + close + typeName(type, id) +
               "</a></td><td><a href=\"objMng?objTypeID=" + t + close + t + "</a></td><td><a href=\"objMng?objID=" +
               id.toString() + "&objTypeID=" + t + close + id.toString() + "</a><td style=\"width:20%\">" +
               KessTools::KMTime::toStringWithMilli(1000) + "</td><td>" + (valid ? "true" : "false") + "</td></tr>\n";
    }
};

// Only filters with the sync flag count. The peer's result lists a1 and a2 once each, although
// both services select type 23. s2's filter for type 1020000 lacks the flag, so appType is missing
// there. The own ID reads the local service's filter.
TEST_F(MergedFilterTest, TheMergedResultListsWhatTheSyncFiltersOfTheMainUnitsServicesSelect) {
    startWithSync();
    const Binary16 peer = testId(0x85), s1 = testId(0x86), s2 = testId(0x87), local = testId(0x88);
    const Binary16 a1 = testId(0xA5), a2 = testId(0xA6), constApp = testId(0xA7), appType = testId(0xA8);
    makeObj(APP, a1, true);
    makeObj(APP, a2, false);
    makeObj(APP, constApp, true, true);
    makeObj(APP_TYPE, appType, true);
    remoteMU(peer);
    for (const Binary16& s : {s1, s2}) {
        ServiceEntry* added = ddi().addRemoteService(peer, s);
        ASSERT_NE(nullptr, added);
        MUEntry* holder = ddi().getMU(peer);
        holder->releaseService(added);
        // Both Services synchronise the type: each object is listed once.
        addFilter(*holder, s, APP, true);
        // Only s2 gets the extra filter, and without the sync flag it adds nothing to the peer's
        // result.
        if (s == s2) addFilter(*holder, s, APP_TYPE, false);
        ddi().releaseMU(holder);
    }
    connectService(local);
    addFilter(own(), local, APP_TYPE, true);

    const std::string head = "<tr class=\"objRow\"><td colspan=\"5\"><b>Result of merged Filter Objects. These "
                             "Objects will be sent to the remote MainUnit during synchronisation.</b></td></tr>\n"
                             "<tr class=\"objRow\"><td style=\"width:20%\"><b>Object Type Name</b></td><td><b>Object "
                             "Type ID</b></td><td><b>Object ID</b></td><td><b>Change time</b></td><td><b>Valid</b></td>"
                             "</tr>\n";
    // The object rows end the first table, and the counts follow in a second table titled "General
    // information".
    const std::string info = "<tr><td colspan=\"5\" style=\"height:12px\"></td></tr>\n</table>\n" +
                             std::string(Web::kTable) +
                             "<tr><th colspan=\"5\" class=\"objRowTitle\">General information</th></tr>\n";
    struct Case {
        Binary16 mu;
        std::string name, rows, counts;
    };
    // The own MainUnit's entry is used for its own ID: its local Services' filters.
    const Case cases[] = {
        {peer, "---", row(true, APP, a1, true) + row(false, APP, a2, false), "2 (3)</td></tr>\n" +
             std::string("<tr class=\"objRowLight\"><td style=\"width:25%\">Valid Objects:</td><td colspan=\"4\">1")},
        {muId(), "test node", row(true, APP_TYPE, appType, true), "1 (1)</td></tr>\n" +
             std::string("<tr class=\"objRowLight\"><td style=\"width:25%\">Valid Objects:</td><td colspan=\"4\">1")},
    };
    // For the peer there are three type-23 objects, of which the read-only constApp is not listed,
    // so the count reads "2 (3)". Only a1 is valid. For the own MainUnit, appType alone gives "1
    // (1)".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = page("/mus?mergedfilterresult=" + c.mu.toString());
        const std::string expected =
            std::string(Web::kTable) + "<tr><th colspan=\"5\" class=\"objRowTitle\">MainUnit " + c.name + " [" +
            c.mu.toString() + "]</th></tr>\n" + head + c.rows + info +
            "<tr class=\"objRowLight\"><td style=\"width:25%\">Number of Objects:</td><td colspan=\"4\">" + c.counts +
            "</td></tr>\n<tr class=\"objRowLight\"><td style=\"width:25%\">Filter execution time:</td>"
            "<td colspan=\"4\">";
        ASSERT_EQ(expected, result.substr(0, expected.size()));
        // The execution time changes from run to run, so only its form is checked: digits, a
        // point, three digits and "s".
        EXPECT_TRUE(std::regex_match(result.substr(expected.size()), std::regex("[0-9]+\\.[0-9]{3}s</td></tr>\n</table>\n")))
            << result.substr(expected.size());
    }
}

// ------------------------------------------------------------------ Network

TEST_F(StatusPagesTest, NetworkColoursFollowConnectionAndMetadataVersion) {
    // The colours depend on connection, authentication and metadata version. The remote MainUnit
    // has another version and is red. Its authenticated service is green although its version
    // differs too. The own unauthenticated service is yellow, and the own service with another
    // version is red.
    startSite();
    const std::uint64_t ownVersion = frame->getBinFileMng()->getMetadataVersion();
    const Binary16 peer = testId(0x91), peerService = testId(0x92);
    const Binary16 plain = testId(0x93), newer = testId(0x94);
    MUEntry* remote = remoteMU(peer);
    remote->m_bConnected = true;
    remote->m_nMetadataVersion = ownVersion + 7;
    ServiceEntry* added = ddi().addRemoteService(peer, peerService);
    ASSERT_NE(nullptr, added);
    added->m_bConnected = true;
    added->m_bAuthenticated = true;
    added->m_nMetadataVersion = ownVersion + 7;
    remote->releaseService(added);
    connectService(plain);
    connectService(newer);
    withService(own(), plain, [](ServiceEntry& s) { s.m_bAuthenticated = false; });
    withService(own(), newer, [&](ServiceEntry& s) { s.m_nMetadataVersion = ownVersion + 1; });

    const std::string network = page("/network");
    // Without its MainUnit link the MainUnit listens on the local link's address only.
    EXPECT_TRUE(contains(network, "<a style=\"color:#00DD00\" href=\"index.html\">test node [IP:127.0.0.1, MainUnitID:" +
                                      muId().toString() + "] ("));
    struct Case {
        const char* what;
        std::string line;
    };
    const Case cases[] = {
        {"remote MainUnit, not synchronised, other version",
         "<a style=\"color:#DD0000\" href=\"mus?mu=" + peer.toString() + "\">--- [IP:0.0.0.0, MainUnitID:" +
             peer.toString() + "] ("},
        {"its Service, other version", "<a style=\"color:#00DD00\" href=\"services?service=" + peerService.toString() +
                                           "&mu=" + peer.toString() + "\">--- [ServiceID:" + peerService.toString()},
        {"own Service not authenticated", "<a style=\"color:#DDDD00\" href=\"services?service=" + plain.toString()},
        {"own Service of another version", "<a style=\"color:#DD0000\" href=\"services?service=" + newer.toString()},
    };
    for (const Case& c : cases) EXPECT_TRUE(contains(network, c.line)) << c.what;
    EXPECT_FALSE(contains(network, "Foreign Systems"));
}

// With the MainUnit link, the own MainUnit shows 127.0.0.2. It is black while synchronising or
// starting up, grey once initialised and green once started.
TEST_F(StatusPagesTest, NetworkShowsTheOwnMainUnitAtItsListenAddressInTheColourOfItsState) {
    enableMainUnitLink();
    startSite();
    const std::string line = "\" href=\"index.html\">test node [IP:127.0.0.2, MainUnitID:" + muId().toString() + "] (";
    struct Case {
        KessVaro::EMUState state;
        const char* colour;
    };
    for (const Case& c : {Case{KessVaro::MU_SYNCHRONISING, "#000000"}, Case{KessVaro::MU_STARTUP, "#000000"},
                          Case{KessVaro::MU_INITIALISED, "#DDDDDD"}, Case{KessVaro::MU_STARTED, "#00DD00"}}) {
        frame->setState(c.state);
        EXPECT_TRUE(contains(page("/network"), std::string("<a style=\"color:") + c.colour + line)) << c.state;
    }
}

// Scanning is on with a registry made by the test, so the foreign systems table appears with its
// limit of 128. An empty table has no reset button. clearextmus adds a line saying the list was
// cleared.
TEST_F(StatusPagesTest, ForeignSystemsOnlyWhenScanningAndClearedOnRequest) {
    conf.ExternalCommunication.Enabled = false;
    enableMainUnitLink();
    conf.ExternalCommunication.ScanNetwork = true;
    m_bOwnsNetworkRegistry = KessVaro::NetworkRegistry::create();
    startSite();
    const std::string heading = "<table width=\"100%\">\n<tr><th colspan=\"2\" class=\"objRowTitle\">Foreign Systems "
                                "(total: 0, max. 128)</th></tr>\n"
                                "<tr class=\"objRowLight\"><td><b>No foreign Systems available.</b></td></tr>\n";
    const std::string plain = page("/network");
    EXPECT_TRUE(contains(plain, heading + "</table>\n</table>"));
    EXPECT_FALSE(contains(plain, "Reset list of foreign Systems"));
    EXPECT_TRUE(contains(page("/network?clearextmus=true"),
                         heading +
                             "<tr class=\"objRowLight\"><td><b>List of foreign Systems and MainUnits cleared.</b>"
                             "</td></tr>\n</table>\n</table>"));
}

// ------------------------------------------------------------------ Storage

TEST_F(StatusPagesTest, StorageShowsHeaderFieldsAndFragmentationPercent) {
    // Each snapshot is a file of 1000 zero bytes whose header is then written at its start, so the
    // size stays 1000. A fragmentation of 123 is shown as 12% and 0 as 0%.
    startSite();
    const Binary16 service = testId(0xA1);
    connectService(service);
    const std::filesystem::path resources = m_Dir / "svc";
    std::filesystem::create_directories(resources / "metadata");
    struct Snap {
        const char* name;
        std::uint64_t fragmentation;
    };
    for (const Snap& snap : {Snap{"a.osd", 123}, Snap{"b.osd", 0}}) {
        const std::string path = (resources / "metadata" / snap.name).string();
        std::ofstream(path, std::ios::binary) << std::string(1000, '\0');
        KessVaro::SnapHeader header;
        header.setFragmentation(snap.fragmentation);
        ASSERT_TRUE(header.writeToFile(path));
    }
    // The services are shown with the files of their resources path, under " files [ID]" with
    // nothing before " files".
    withService(own(), service, [&](ServiceEntry& s) {
        s.m_bAuthenticated = true;
        s.m_ResourcesPath = KessTypes::Convert::toWString(resources.string());
    });
    const std::string storage = page("/objDepot");
    EXPECT_TRUE(contains(storage, "<b>History dir: </b></td></tr><tr class=\"objRow\"><td colspan=\"2\"><b>Metadata dir: "));
    EXPECT_TRUE(contains(storage, "a.osd</b></td><td style=\"text-align:right;\">[Options: 0, File size: 1000 bytes, "
                                  "Frag: 12%, FileVersion: "));
    EXPECT_TRUE(contains(storage, "b.osd</b></td><td style=\"text-align:right;\">[Options: 0, File size: 1000 bytes, "
                                  "Frag: 0%, FileVersion: "));
    EXPECT_TRUE(contains(storage, "<tr><th class=\"objRowTitle\" colspan=\"2\"> files [" + service.toString() + "]"));
}

// Folders that end in a separator are joined to what lies in them with one separator.
TEST_F(StatusPagesTest, PathsShowOneSeparatorBetweenTheirParts) {
    // Both service paths are given with a trailing "/", and the system directory also ends in one.
    // Neither the storage page nor the file page may contain "//".
    startSite();
    const Binary16 service = testId(0xA3);
    connectService(service);
    // service-conf.osd lies in the data path and is listed from it. The metadata folder lies in
    // the resources path.
    const std::filesystem::path data = std::filesystem::path(m_Dir / "svcdata") / "name";
    const std::string resources = m_Dir / "svcres";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(resources + "/metadata");
    std::ofstream((data / "service-conf.osd").string(), std::ios::binary) << std::string(1000, '\0');
    ASSERT_TRUE(KessVaro::SnapHeader().writeToFile((data / "service-conf.osd").string()));
    withService(own(), service, [&](ServiceEntry& s) {
        s.m_bAuthenticated = true;
        s.m_DataPath = KessTypes::Convert::toWString(data.string() + "/");
        s.m_ResourcesPath = KessTypes::Convert::toWString(resources + "/");
    });
    const std::string storage = page("/objDepot");
    EXPECT_TRUE(contains(storage, "<b>service-conf.osd</b></td><td style=\"text-align:right;\">[Options: 0, File size: "));
    EXPECT_TRUE(contains(storage, "<b>Metadata dir: " + resources + "/metadata/</b>"));
    const std::string systemDir = frame->getBinFileMng()->getSystemDir();
    ASSERT_TRUE(systemDir.ends_with("/"));
    const std::string origin = page("/OriginZip.props");
    // The file page joins the system directory and the file name directly, relying on the "/"
    // checked above.
    EXPECT_TRUE(contains(origin, "Content of file '" + systemDir + "OriginZip.props'")) << origin.substr(0, 300);
    for (const std::string& shown : {storage, origin}) EXPECT_FALSE(contains(shown, "//"));
}

// A change published to the frame while the disk takes no more page is counted on the page.
TEST_F(StatusPagesTest, StorageCountsTheChangesTheSnapshotDidNotTake) {
    // A publish of an object that was never registered is processed while every page write fails.
    // The message is refused, the object stays unregistered and the storage page counts one change
    // not written.
    startSite();
    connectService(testId(0xA1));
    EXPECT_TRUE(contains(page("/objDepot"), "<b>Changes not written to the snapshot: 0</b>"));
    KessVaro::ObjManager& store = *frame->getObjMng();
    KessVaro::PublishMsg change;
    change.setSystemID(conf.getSystemID());
    change.setSender(KessVaro::EDDIEndpointType_Service, testId(0xA1));
    change.setPublisher(KessVaro::EDDIEndpointType_Service, testId(0xA1));
    change.setReceiver(KessVaro::EDDIEndpointType_MainUnit, muId());
    {
        KessTools::CriticalSection::Lock lock(store.getLock());
        KessVaro::ObjHandle* h = nullptr;
        ASSERT_EQ(0, store.newObj(h, 23, testId(0xA2), 1, Binary16::EMPTY));
        KessVaro::ObjProps props;
        ASSERT_EQ(0, store.getObjProperties(h, props));
        // The message carries the object as a public, standard, normal publication, filled from
        // its handle and properties.
        KessVaro::ObjectPublish payload(KessVaro::EObjAccessSpecifier_Public, KessVaro::EObjClassifier_Standard,
                                        KessVaro::EObjPublication_Normal);
        ASSERT_EQ(0, KessVaro::ObjMsgReaderWriter::writeObjPublish(payload, &store, h, props, change, nullptr, false));
        KessVaro::freeObjHandle(&store, h);
    }
    // The hook refuses every page write while the guard lives. The destructor restores the empty
    // hook even if an expectation fails in between.
    struct FullDisk {
        FullDisk() { KessVaro::setPageWriteHook([](std::uint64_t, std::size_t) { return false; }); }
        ~FullDisk() { KessVaro::setPageWriteHook({}); }
    };
    {
        FullDisk full;
        // The hook is already cleared when the page is requested afterwards.
        EXPECT_GT(0, frame->onDDIMsg(&change));
    }
    EXPECT_FALSE(store.isObjRegistered(23, testId(0xA2)));
    EXPECT_TRUE(contains(page("/objDepot"), "<b>Changes not written to the snapshot: 1</b>"));
}

// ------------------------------------------------------------------ Transactions and applications

TEST_F(StatusPagesTest, TransactionsShowCountersAndRecordsWithTheirDuration) {
    // The handler reports fixed counters and one record. The all-ones TransID is shown as -1, and
    // 1001500 - 1000000 = 1500 is the duration shown.
    MUFeatureSet features;
    features.makeTransaction = [](MUFrame&) {
        auto t = std::make_unique<FixedStatistics>();
        t->m_Stats.TotalCount = 3;
        t->m_Stats.SuccessfulProcessed = 2;
        KessVaro::TransactionRecord record;
        record.TransID = 0xFFFFFFFFFFFFFFFFULL;
        record.StartTime = 1000000;
        record.ExecStartTime = 1000200;
        record.FinishedTime = 1001500;
        record.ObjectsAdded = 4;
        record.ErrorCode = -7;
        record.RequesterID = testId(0xB1);
        t->m_Stats.addRecord(record);
        return t;
    };
    startSite(std::move(features));
    const std::string trans = page("/transinfo");
    EXPECT_TRUE(contains(trans, "<tr class=\"objRowLight\"><td><b>Total count:</b></td><td>3</td></tr>\n"));
    EXPECT_TRUE(contains(trans, "List of last 16 Transactions"));
    EXPECT_TRUE(contains(trans, "<tr class=\"objRowLight\"><td>1</td>\n<td>-1</td>\n"));
    EXPECT_TRUE(contains(trans, "</td>\n<td>1500</td>\n<td>4</td>\n<td>0</td>\n<td>-7</td>\n<td><a href=\"services?service=" +
                                    testId(0xB1).toString() + "&mu=" + muId().toString() + "\">"));
}

// With no application types, the page says so. Clearing an application that does not exist is
// still reported, with its name left empty before the ID.
TEST_F(StatusPagesTest, ApplicationsWithoutTypesAndAClearOfNoApplication) {
    startSite();
    const std::string apps = page("/apps");
    EXPECT_TRUE(apps.starts_with(std::string(Web::kTable) +
                                 "<tr><th class=\"objRowTitle\">Applications (0 different types)</th></tr>\n</table>\n" +
                                 Web::kTable +
                                 "<tr class=\"objRowLight\"><td>No Application Types of this type available.</td></tr>"));
    const std::string cleared = page("/apps?clearappservices=true&objID=" + testId(0xC1).toString());
    EXPECT_TRUE(contains(cleared, "<tr class=\"objRowLight\"><td><b>Service entries of application  [" +
                                      testId(0xC1).toString() + "] removed.</b></td></tr>\n</table>"));
}

// An application type and an application of it with service entries, made in the frame's store.
class ApplicationsTest : public StatusPagesTest {
protected:
    static constexpr std::uint32_t APP = 23, APP_TYPE = 1020000;

    void TearDown() override {
        for (KessVaro::ObjHandle*& h : m_Held) KessVaro::freeObjHandle(frame->getObjMng(), h);
        StatusPagesTest::TearDown();
    }

    // The handle is not freed here. It stays held so that set() can keep writing to it until
    // TearDown.
    KessVaro::ObjHandle* make(std::uint32_t typeID, const Binary16& objID) {
        KessVaro::ObjManager& store = *frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        KessVaro::ObjHandle* h = nullptr;
        EXPECT_LE(0, store.newObj(h, typeID, objID, 1000, Binary16::EMPTY));
        EXPECT_LE(0, store.registerObj(h, Binary16::EMPTY, false));
        m_Held.push_back(h);
        return h;
    }

    // Writes a whole value array into one attribute with change time 2000. The attribute number is
    // streamed with a failure.
    void set(KessVaro::ObjHandle* h, std::uint8_t attrib, const KessTypes::KVAArray& values) {
        KessVaro::ObjManager& store = *frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        EXPECT_LE(0, store.setAttribUnsave(h, false, 2000, Binary16::EMPTY, attrib, values, false)) << int(attrib);
    }

    KessTypes::KVAArray ids(const std::vector<Binary16>& list) {
        KessTypes::KVAArray values(KessTypes::EDataType_ID);
        for (const Binary16& id : list) values.addID(id);
        return values;
    }

    KessTypes::KVAArray texts(const std::vector<std::wstring>& list) {
        KessTypes::KVAArray values(KessTypes::EDataType_STRING);
        for (const std::wstring& text : list) values.addString(text);
        return values;
    }

    // "Feeder" with the application "Feed 1" of three service entries.
    void makeApplication() {
        KessVaro::ObjHandle* type = make(APP_TYPE, m_TypeID);
        {
            KessVaro::ObjManager& store = *frame->getObjMng();
            KessTools::CriticalSection::Lock lock(store.getLock());
            const KessTypes::ResString name(Binary16::EMPTY, L"Feeder");
            EXPECT_LE(0, store.setAttribUnsaveResString(type, false, 2000, Binary16::EMPTY, 5, &name, 1, false));
        }
        KessVaro::ObjHandle* app = make(APP, m_AppID);
        set(app, 3, ids({m_TypeID}));
        set(app, 4, texts({L"Feed 1"}));
        set(app, 5, ids({muId()}));
        set(app, 6, ids({testId(0xD1), testId(0xD2), testId(0xD3)}));
        set(app, 7, texts({L"one", L"<two>", L"three"}));
        set(app, 8, texts({L"-a", L"-b", L"-c"}));
        KessTypes::KVAArray active(KessTypes::EDataType_BOOL);
        for (bool on : {true, false, true}) active.addBool(on);
        set(app, 9, active);
    }

    // Unlike ObjectPagesTest's count, this one resumes one character after a match, so matches may
    // overlap. For example, "aaaa" holds "aa" 3 times here.
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // Both IDs are made once per fixture. makeApplication and the clear requests use the same
    // values.
    const Binary16 m_TypeID = testId(0xE1), m_AppID = testId(0xE2);
    std::vector<KessVaro::ObjHandle*> m_Held;
};

// Three service entries are separated by two rulers, with one clear form for the whole
// application. The names are escaped, and the second entry shows as inactive.
TEST_F(ApplicationsTest, AnApplicationListsItsServiceEntriesWithOneClearForm) {
    startSite();
    makeApplication();
    const std::string apps = page("/apps");
    EXPECT_TRUE(contains(apps, "Applications (1 different types)"));
    EXPECT_TRUE(contains(apps, "\">Feeder [" + m_TypeID.toString() + "] (1 applications)</a></b></td></tr>\n"));
    EXPECT_TRUE(contains(apps, "\">Feeder [ObjID: " + m_AppID.toString() + ", MainUnitID: " + muId().toString() +
                                   "]</a></b></td></tr>\n"));
    EXPECT_EQ(2u, count(apps, "<tr class=\"objRowLight\"><td colspan=\"2\"><hr></td></tr>\n"));
    EXPECT_EQ(1u, count(apps, "<input type=\"submit\" value=\"Clear Service entries of Application\">"));
    EXPECT_TRUE(contains(apps, "Service Name:</td><td>&lt;two&gt;</td></tr>\n"));
    EXPECT_TRUE(contains(apps, "Service ID:</td><td><a href=\"services?service=" + testId(0xD2).toString() +
                                   "&mu=" + muId().toString() + "\">"));
    EXPECT_TRUE(contains(apps, "Service active:</td><td>false</td></tr>\n"));

    // Another ID changes nothing but is reported; the application's own ID clears its entries, and
    // the names left longer than the IDs are not listed.
    const std::string other = page("/apps?clearappservices=true&objID=" + testId(0xEF).toString());
    // Clearing with another ID leaves both rulers, and the message has no name.
    EXPECT_EQ(2u, count(other, "<hr>"));
    EXPECT_TRUE(contains(other, "Service entries of application  [" + testId(0xEF).toString() + "] removed."));
    const std::string cleared = page("/apps?clearappservices=true&objID=" + m_AppID.toString());
    // Once cleared, no ruler is left and the page says that no services are assigned. The message
    // now carries the application's name "Feed 1".
    EXPECT_EQ(0u, count(cleared, "<hr>"));
    EXPECT_TRUE(contains(cleared, "No Services assigned to this Application.</td></tr>"));
    EXPECT_TRUE(contains(cleared, "<tr class=\"objRowLight\"><td><b>Service entries of application Feed 1 [" +
                                      m_AppID.toString() + "] removed.</b></td></tr>\n</table>"));
}

}  // namespace
}  // namespace KessVaroTest
