// The status sites as browsers meet them: many connections at once, requests answered side by side,
// requests that name another host, a port that another program holds, and a frame taken down while
// a page is written.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessVaro/MUInstanceMng.h"
#include "ddi/NetworkRegistry.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "web/HttpGet.h"
#include "web/MUFrameWeb.h"
#include "web/MUInstanceMngWeb.h"
#include "web/SiteFixture.h"

namespace KessVaroTest {
namespace {

using KessTypes::Binary16;
using KessTypes::Convert;
using KessVaro::MUFrameWeb;

// Where an agent's status fragment stands: the test opens the gate; the agent says whether it was
// still alive when the page went on.
struct AgentGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool entered = false;
    bool destroyed = false;
    int pageNice = 0;  // the nice value of the thread that wrote the fragment
};

// A file-transfer agent whose status fragment waits at the gate, then writes from its own members.
class GatedAgent : public KessVaro::MUFileTransferAgent {
public:
    explicit GatedAgent(std::shared_ptr<AgentGate> gate) : m_pGate(std::move(gate)) {}
    ~GatedAgent() override {
        std::lock_guard<std::mutex> lock(m_pGate->mutex);
        m_pGate->destroyed = true;
    }
    void addFileReceived(FileReceivedHandler) override {}
    void pushFiles(KessTypes::KVAError::Holder&, KessVaro::ObjManager*, const KessVaro::FileTransfer::FileTransferConfig&,
                   PushFinishedHandler, KessVaro::RequestMsg*, const Binary16&) override {}
    bool getInfo(std::ostream& os, std::int32_t, const std::string& query) override {
        std::shared_ptr<AgentGate> gate = m_pGate;
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->pageNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            gate->entered = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
        }
        os << m_Fragment << query;
        return true;
    }

private:
    std::shared_ptr<AgentGate> m_pGate;
    std::string m_Fragment = "<p>file transfers of the gated agent</p>";
};

// Whether a TCP connection to the loopback port is taken.
bool acceptsConnections(std::uint16_t port) {
    const int fd = connectLocalPort(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// A listening socket on a free loopback port, standing for another program that holds it.
class HeldPort {
public:
    HeldPort() {
        m_Socket.init(KessTools::Socket::EType_TCP);
        m_Socket.bind("127.0.0.1", 0);
        m_Socket.listen(1);
    }
    ~HeldPort() { m_Socket.close(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    std::uint16_t port() { return m_Socket.getLocalPort(); }

private:
    KessTools::Socket m_Socket;
};

class ServingTest : public SiteFixture {
protected:
    void SetUp() override {
        SiteFixture::SetUp();
        conf.Logging.Enabled = false;
    }

    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(m_pGate->mutex);
            m_pGate->open = true;
        }
        m_pGate->changed.notify_all();
        FrameFixture::TearDown();
        if (m_bOwnsNetworkRegistry) KessVaro::NetworkRegistry::destroy();
    }

    // A started frame serving its site, with the gated file-transfer agent.
    void startSite() {
        MUFeatureSet features;
        features.makeFileTransferAgent = [this](MUFrame&) { return std::make_unique<GatedAgent>(m_pGate); };
        SiteFixture::startSite(std::move(features));
    }

    // The request sent with the Host header given (none when empty) and the further header lines.
    HttpAnswer getAs(const std::string& target, const std::string& host, const std::string& headers = "") {
        const std::string hostLine = host.empty() ? std::string() : "Host: " + host + "\r\n";
        return parseAnswer(httpExchange(m_nPort, "GET " + target + " HTTP/1.1\r\n" + hostLine + headers + "\r\n"));
    }

    std::shared_ptr<AgentGate> m_pGate = std::make_shared<AgentGate>();
    bool m_bOwnsNetworkRegistry = false;
};

// A server that serves one connection at a time, or a pool smaller than the idle connections,
// answers only after the idle ones before it have timed out, one time-out after another (80-90 s
// before the pool); how fast the answer comes is the benchmark's business. The bound of a few
// time-outs tells the two apart and leaves a loaded machine, where 2000 connections and a page
// under the sanitizers take seconds, room to answer late.
TEST_F(ServingTest, APageIsAnsweredWhile2000IdleConnectionsAreOpen) {
    constexpr int kIdle = 2000;
    // The connections of both ends live in this process; the limit goes back with the connections.
    rlimit limit{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    struct Connections {
        ~Connections() {
            for (const int fd : fds) ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &before);
        }
        rlimit before;
        std::vector<int> fds;
    } idle{limit, {}};
    const rlim_t wanted = 2 * kIdle + 512;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(limit.rlim_max, wanted);
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
    }
    ASSERT_GE(limit.rlim_cur, wanted) << "the hard descriptor limit is too low for this test";
    startSite();

    for (int i = 0; i < kIdle; ++i) {
        const int fd = connectLocalPort(m_nPort, 5000);
        ASSERT_LE(0, fd) << "connection " << i << ": " << std::strerror(errno);
        idle.fds.push_back(fd);
    }

    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer page = httpGet(m_nPort, "/index.html");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(200, page.status);
    EXPECT_TRUE(page.complete);
    EXPECT_LT(took, std::chrono::milliseconds(3 * KessTools::WebServer::HttpServer::IDLE_TIMEOUT_MS))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

// A page of another site whose name was pointed at this address sends its own name as Host, and
// to the browser it is the same origin: neither the action links nor the configuration page work.
TEST_F(ServingTest, RequestsNamingAnotherHostNeitherActNorReadTheConfiguration) {
    enableMainUnitLink();
    conf.ExternalCommunication.ScanNetwork = true;
    m_bOwnsNetworkRegistry = KessVaro::NetworkRegistry::create();
    startSite();
    const std::string port = std::to_string(m_nPort);
    const std::string sameOrigin = "Sec-Fetch-Site: same-origin\r\n";
    const std::string actionRefused = "<p><b>Action not allowed from this client.</b></p>";
    const std::string pageRefused = "<p><b>Page not allowed from this client.</b></p>";
    struct Link {
        const char* target;
        const char* key;
    };
    const Link links[] = {
        {"/objMng?cleanup=1", "cleanup"},
        {"/apps?clearappservices=true&objID=", "clearappservices"},
        {"/network?clearextmus=true", "clearextmus"},
        {"/mus?clearrejmus=true", "clearrejmus"},
        {"/objDepot?defragPubSnap=true", "defragPubSnap"},
        {"/file_transfer?resetstat=1", "resetstat"},
    };
    for (const Link& link : links) {
        SCOPED_TRACE(link.target);
        for (const std::string& host : std::vector<std::string>{"rebound.example:" + port, "ReBound.Example",
                                                              "127.0.0.1.rebound.example:" + port,
                                                              "localhost.rebound.example"}) {
            SCOPED_TRACE(host);
            LogCapture log;
            const HttpAnswer answer = getAs(link.target, host, sameOrigin);
            EXPECT_EQ(200, answer.status);
            EXPECT_NE(std::string::npos, answer.body.find(actionRefused));
            EXPECT_EQ(1u, log.count(std::string("web action '") + link.key + "' refused for client 127.0.0.1",
                                    KessTools::ELogLevel_WARN));
        }
        for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "LOCALHOST", ""}) {
            SCOPED_TRACE(host.empty() ? "no Host" : host);
            const HttpAnswer answer = getAs(link.target, host, sameOrigin);
            EXPECT_EQ(std::string::npos, answer.body.find(actionRefused));
        }
    }

    const std::string settings = "[WebServer]";
    for (const std::string& host : {"rebound.example:" + port, "[::2]:" + port}) {
        SCOPED_TRACE(host);
        LogCapture log;
        const HttpAnswer answer = getAs("/muini", host, sameOrigin);
        EXPECT_NE(std::string::npos, answer.body.find(pageRefused));
        EXPECT_EQ(std::string::npos, answer.body.find(settings));
        EXPECT_EQ(1u, log.count("web page 'muini' refused for client 127.0.0.1", KessTools::ELogLevel_WARN));
    }
    const HttpAnswer foreignOrigin = getAs("/muini", "127.0.0.1:" + port, "Origin: http://rebound.example:" + port + "\r\n");
    EXPECT_NE(std::string::npos, foreignOrigin.body.find(pageRefused));
    for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "127.7.7.7", "localhost"}) {
        SCOPED_TRACE(host);
        const HttpAnswer answer = getAs("/muini", host, sameOrigin);
        EXPECT_EQ(std::string::npos, answer.body.find(pageRefused));
        EXPECT_NE(std::string::npos, answer.body.find(settings));
    }
}

TEST_F(ServingTest, AFrameStartsAndServesWhileItsWebPortIsHeldElsewhere) {
    HeldPort held;
    const std::string listen = "127.0.0.1:" + std::to_string(held.port());
    conf.WebServer.Listen = Convert::toWString(listen);
    LogCapture log;
    MUFeatureSet features;
    features.makeWebSite = [](MUFrame&) { return std::make_unique<MUFrameWeb>(); };
    makeFrame(true, std::move(features));
    EXPECT_EQ(KessVaro::MU_STARTED, frame->getState());
    // Asked right after the start, the site tells that it does not serve, and why.
    EXPECT_EQ(KessTools::Socket::errorCode(EADDRINUSE), frame->context().web->waitServing());
    connectService(testId(0x51));
    EXPECT_NE(nullptr, frame->getOwnMUEntry()->getService(testId(0x51)));

    const std::string line = "start of HttpServer failed, could not start server with port " + listen +
                             ". Win32 Error code: " + std::to_string(EADDRINUSE) + " (EADDRINUSE)";
    EXPECT_TRUE(eventually([&] { return log.contains(line, KessTools::ELogLevel_ERROR); }, 30000));
    for (const LogCapture::Line& l : log.lines())
        if (l.message == line) {
            EXPECT_EQ("MUFrameWeb(3370)", l.location);
        }
    EXPECT_EQ(0, frame->stop());
    EXPECT_EQ(KessVaro::Result::MU_NOT_STARTED, frame->context().web->waitServing());
}

// Whether the site serves, asked as soon as its start returned: the answer waits for the site's
// thread to have bound its address or given up, and stays true to it until the site stops.
TEST(InstanceManagerSiteServing, TheSiteSaysWhetherItServesOnceItsStartHasSettled) {
    KessVaro::MUInstanceMng owner;
    {
        HeldPort held;
        KessVaro::MUInstanceMngWeb site;
        EXPECT_NE(0, site.init(owner, "127.0.0.1:" + std::to_string(held.port())));
        EXPECT_EQ(KessVaro::Result::MU_NOT_STARTED, site.waitServing());
        EXPECT_EQ(0, site.start());
        EXPECT_EQ(KessTools::Socket::errorCode(EADDRINUSE), site.waitServing());
    }
    KessVaro::MUInstanceMngWeb site;
    ASSERT_EQ(0, site.init(owner, "127.0.0.1:0"));
    EXPECT_EQ(0, site.start());
    EXPECT_EQ(0, site.waitServing());
    const std::string listen = site.getListen();
    EXPECT_TRUE(acceptsConnections(static_cast<std::uint16_t>(std::stoi(listen.substr(listen.find(':') + 1)))))
        << listen;
}

TEST(InstanceManagerSiteServing, APortHeldElsewhereIsLoggedWithItsAddressAndError) {
    HeldPort held;
    const std::string listen = "127.0.0.1:" + std::to_string(held.port());
    KessVaro::MUInstanceMng owner;
    LogCapture log;
    KessVaro::MUInstanceMngWeb site;
    EXPECT_NE(0, site.init(owner, listen));
    EXPECT_EQ(0, site.start());
    const std::string line = "start of HttpServer failed, could not start server with port " + listen +
                             ". Win32 Error code: " + std::to_string(EADDRINUSE) + " (EADDRINUSE)";
    EXPECT_TRUE(eventually([&] { return log.contains(line, KessTools::ELogLevel_ERROR); }, 30000));
    for (const LogCapture::Line& l : log.lines())
        if (l.message == line) {
            EXPECT_EQ("MUInstanceMngWeb(208)", l.location);
        }
}

// Taking the frame down while a page still reads one of its collaborators: the site stops taking
// requests and waits for the page before the collaborator goes.
TEST_F(ServingTest, DeinitWaitsForThePageBeingWrittenBeforeItReleasesWhatThePageUses) {
    m_pGate->open = false;
    startSite();
    std::thread client([&] { getAs("/file_transfer", "127.0.0.1"); });
    {
        std::unique_lock<std::mutex> lock(m_pGate->mutex);
        ASSERT_TRUE(m_pGate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_pGate->entered; }));
    }
    std::thread down([&] { frame->deinit(); });
    EXPECT_TRUE(eventually([&] { return !acceptsConnections(m_nPort); }, 30000));
    {
        std::lock_guard<std::mutex> lock(m_pGate->mutex);
        EXPECT_FALSE(m_pGate->destroyed) << "the agent went while its page was being written";
        m_pGate->open = true;
    }
    m_pGate->changed.notify_all();
    down.join();
    client.join();
    EXPECT_TRUE(m_pGate->destroyed);
    EXPECT_EQ(KessVaro::MU_NONE, frame->getState());
}

// The site runs below the frame's other threads, and so do the workers that write its pages.
TEST_F(ServingTest, PagesAreWrittenAtTheSitesLowerPriority) {
    startSite();
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(200, httpGet(m_nPort, "/file_transfer").status);
        std::lock_guard<std::mutex> lock(m_pGate->mutex);
        EXPECT_EQ(std::min(19, nice + 10), m_pGate->pageNice) << i;
    }
}

// Requests answered side by side each show their own page, highlighted in their own menu.
TEST_F(ServingTest, RequestsAnsweredSideBySideShowTheirOwnPage) {
    startSite();
    struct Page {
        const char* url;
        const char* title;
        const char* content;
    };
    const Page pages[] = {
        {"index.html", "Info", "<b>Starttime</b>"},
        {"ddi", "Communication", "Data distribution interface (internal DDI)"},
        {"transinfo", "Transaction", "Transaction overview"},
        {"objDepot", "Storage", "MainUnit files"},
        {"file_transfer", "File Transfer", "file transfers of the gated agent"},
        {"log", "Log", "Logging system"},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const Page& page = pages[static_cast<std::size_t>(t + i) % std::size(pages)];
                const HttpAnswer answer = httpGet(m_nPort, std::string("/") + page.url);
                const std::string selected = std::string("<td class=\"menuItemSel\"><a href=\"") + page.url + "\">" +
                                             page.title + "</a></td>";
                const std::size_t first = answer.body.find("menuItemSel");
                if (answer.status != 200 || !answer.complete || answer.body.find(selected) == std::string::npos ||
                    answer.body.find("menuItemSel", first + 1) != std::string::npos ||
                    answer.body.find(page.content) == std::string::npos)
                    ++wrong;
            }
        });
    for (std::thread& c : clients) c.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace KessVaroTest
