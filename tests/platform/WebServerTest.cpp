// The HTTP server under the status sites, with a small site whose page can be held open: requests
// are answered side by side, a busy server refuses beyond its queue, connections that send nothing
// or too slowly are closed, stop waits for the pages being written, and a port that another socket
// holds fails the bind with its error.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "KessTools/Socket.h"
#include "KessTools/WebServer.h"
#include "KessVaro/Results.h"
#include "support/Eventually.h"
#include "web/HttpGet.h"

namespace KessVaroTest {
namespace {

using KessTools::WebServer::HttpRequest;
using KessTools::WebServer::HttpResponse;
using KessTools::WebServer::HttpServer;

// Answers "page <path>"; the path "hold" waits in writeBody until the test releases it.
class HoldingSite : public KessTools::WebServer::WebInterface {
public:
    void writeHead(std::ostream&, const HttpRequest&, HttpResponse&) override {}
    bool writeBody(std::ostream& os, const HttpRequest& request, HttpResponse&) override {
        if (request.Path == "hold") {
            std::unique_lock<std::mutex> lock(m_Mutex);
            ++m_nHeld;
            m_Changed.notify_all();
            m_Changed.wait(lock, [this] { return m_bReleased; });
            --m_nHeld;
        }
        os << "page " << request.Path;
        return true;
    }
    void writeFoot(std::ostream&, const HttpRequest&, HttpResponse&) override {}
    bool getFlag(std::int32_t, std::int32_t) override { return false; }
    void settleResponse(const HttpRequest&, HttpResponse&) override {}

    bool waitHeld(int count) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_nHeld >= count; });
    }
    int held() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nHeld;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bReleased = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nHeld = 0;
    bool m_bReleased = false;
};

// What arrives on the connection until the server closes it (at most the time given).
std::string readToEnd(int fd, int limitMs = 30000) {
    std::string raw;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, limitMs) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    return raw;
}

class WebServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_Site.release();
        m_Server.stop();
        if (m_Serving.joinable()) m_Serving.join();
    }

    void serve() {
        ASSERT_EQ(0, m_Server.init("127.0.0.1", 0, 1));
        m_nPort = m_Server.getPort();
        ASSERT_NE(0, m_nPort);
        m_Serving = std::thread([this] {
            m_nResult = m_Server.start();
            m_bReturned = true;
        });
    }

    // Requests /hold on as many connections, each answered on its own thread once released.
    void holdWorkers(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            m_Holders.emplace_back([this] { m_HeldAnswers += parseAnswer(httpExchange(m_nPort, "GET /hold HTTP/1.1\r\n\r\n")).body == "page hold"; });
        ASSERT_TRUE(m_Site.waitHeld(static_cast<int>(count)));
    }
    void joinHolders() {
        for (std::thread& t : m_Holders) t.join();
        m_Holders.clear();
    }

    HoldingSite m_Site;
    HttpServer m_Server{m_Site};
    std::uint16_t m_nPort = 0;
    std::thread m_Serving;
    std::atomic<std::int32_t> m_nResult{-1};
    std::atomic<bool> m_bReturned{false};
    std::vector<std::thread> m_Holders;
    std::atomic<int> m_HeldAnswers{0};
};

TEST_F(WebServerTest, APageHeldOpenHoldsOneWorkerWhileTheOthersAnswer) {
    serve();
    holdWorkers(HttpServer::WORKERS - 1);
    for (const char* path : {"/a", "/b", "/c"}) {
        const HttpAnswer answer = httpGet(m_nPort, path);
        EXPECT_EQ(200, answer.status);
        EXPECT_EQ(std::string("page ") + (path + 1), answer.body);
    }
    m_Site.release();
    joinHolders();
    EXPECT_EQ(static_cast<int>(HttpServer::WORKERS - 1), m_HeldAnswers.load());
}

TEST_F(WebServerTest, ABusyServerQueuesCompleteRequestsUpToItsBoundAndRefusesTheRest) {
    serve();
    holdWorkers(HttpServer::WORKERS);
    std::vector<int> waiting;
    for (std::size_t i = 0; i <= HttpServer::MAX_QUEUED; ++i) {
        const int fd = connectLocalPort(m_nPort);
        ASSERT_LE(0, fd);
        const std::string request = "GET /q" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        waiting.push_back(fd);
    }
    // One more complete request than the queue takes: one of them is refused at once.
    std::vector<pollfd> fds;
    for (const int fd : waiting) fds.push_back({fd, POLLIN, 0});
    ASSERT_EQ(1, ::poll(fds.data(), fds.size(), 30000));
    m_Site.release();
    int answered = 0;
    int refused = 0;
    for (const int fd : waiting) {
        const HttpAnswer answer = parseAnswer(readToEnd(fd));
        answered += answer.status == 200;
        refused += answer.status == 503;
        ::close(fd);
    }
    EXPECT_EQ(static_cast<int>(HttpServer::MAX_QUEUED), answered);
    EXPECT_EQ(1, refused);
    joinHolders();
}

TEST_F(WebServerTest, ConnectionsThatSendNothingOrTooSlowlyAreClosedUnanswered) {
    serve();
    const int silent = connectLocalPort(m_nPort);
    const int trickling = connectLocalPort(m_nPort);
    ASSERT_LE(0, silent);
    ASSERT_LE(0, trickling);
    // A byte every 500 ms keeps the trickling one from counting as idle; only the time its head
    // may take ends it.
    std::atomic<int> sent{0};
    std::atomic<bool> closed{false};
    std::thread sender([&] {
        const std::string head = "GET /slow HTTP/1.1\r\nX-Filler: ";
        ::send(trickling, head.data(), head.size(), MSG_NOSIGNAL);
        while (!closed.load() && sent.load() < 200) {
            if (::send(trickling, "f", 1, MSG_NOSIGNAL) != 1) break;
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    EXPECT_EQ("", readToEnd(silent));
    EXPECT_EQ("", readToEnd(trickling));
    closed = true;
    sender.join();
    EXPECT_GT(sent.load(), HttpServer::IDLE_TIMEOUT_MS / 500);
    EXPECT_LT(sent.load(), 200);
    ::close(silent);
    ::close(trickling);
    // The server serves on.
    EXPECT_EQ("page after", httpGet(m_nPort, "/after").body);
}

TEST_F(WebServerTest, StopClosesTheListeningSocketAndReturnsOnceThePageBeingWrittenEnds) {
    serve();
    holdWorkers(1);
    m_Server.stop();
    EXPECT_TRUE(eventually([&] { return connectLocalPort(m_nPort) < 0; }, 30000));
    EXPECT_FALSE(m_bReturned.load());
    EXPECT_EQ(1, m_Site.held());
    m_Site.release();
    m_Serving.join();
    EXPECT_EQ(0, m_nResult.load());
    joinHolders();
}

TEST_F(WebServerTest, APortHeldElsewhereFailsTheBindWithItsErrorUntilItIsFree) {
    KessTools::Socket blocker;
    blocker.init(KessTools::Socket::EType_TCP);
    ASSERT_EQ(0, blocker.bind("127.0.0.1", 0));
    ASSERT_EQ(0, blocker.listen(1));
    const std::uint16_t port = blocker.getLocalPort();

    const std::int32_t rc = m_Server.init("127.0.0.1", port, 1);
    EXPECT_EQ(KessTools::Socket::errorCode(EADDRINUSE), rc);
    EXPECT_EQ(L"127.0.0.1:" + std::to_wstring(port), m_Server.getListen());
    errno = 0;
    EXPECT_EQ(rc, m_Server.start());
    EXPECT_EQ(EADDRINUSE, errno);
    // The caller that asks is told before start returns, and errno stays the bind's whatever it does.
    std::vector<std::int32_t> heard;
    errno = 0;
    EXPECT_EQ(rc, m_Server.start([&](std::int32_t listening) {
        heard.push_back(listening);
        errno = ENOENT;
    }));
    EXPECT_EQ(EADDRINUSE, errno);
    EXPECT_EQ(std::vector<std::int32_t>{rc}, heard);

    EXPECT_EQ(KessVaro::Result::SOCKET_ADDRESS_NOT_VALID, m_Server.init("localhost", port, 1));
    EXPECT_EQ(L"", m_Server.getListen());
    heard.clear();
    EXPECT_EQ(KessVaro::Result::NOT_INITIALISED_PLATFORM,
              m_Server.start([&](std::int32_t listening) { heard.push_back(listening); }));
    EXPECT_EQ(std::vector<std::int32_t>{KessVaro::Result::NOT_INITIALISED_PLATFORM}, heard);

    // Once the other socket is gone, start binds the kept address itself, and says so before it
    // serves: a request made then is answered.
    EXPECT_NE(0, m_Server.init("127.0.0.1", port, 1));
    blocker.close();
    m_nPort = port;
    std::promise<std::int32_t> listening;
    m_Serving = std::thread([&] { m_nResult = m_Server.start([&](std::int32_t rc) { listening.set_value(rc); }); });
    EXPECT_EQ(0, listening.get_future().get());
    EXPECT_EQ("page free", httpGet(port, "/free").body);
}

}  // namespace
}  // namespace KessVaroTest
