/*
 * Tests a socket wrapper over loopback. Each test opens its own sockets and closes them. A
 * Listener binds to port 0, so each run gets a free port. The tests cover TCP connect and accept
 * with peer details, a large non-blocking send, shutdown waking a blocked receive, and the mapping
 * of system errors to result codes. They also cover UDP datagrams with their sender, loopback
 * broadcast and host name lookup.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>

#include <thread>
#include <vector>

#include "KessTools/Socket.h"
#include "KessVaro/Results.h"

using KessTools::Socket;

namespace {

// A listening socket on a free loopback port.
struct Listener {
    Socket server;
    std::uint16_t port = 0;
    Listener() {
        EXPECT_EQ(0, server.init(Socket::EType_TCP));
        // Port 0 lets the system pick a free port, which getLocalPort() then reads back.
        EXPECT_EQ(0, server.bind(Socket::LOCALHOST, 0));
        EXPECT_EQ(0, server.listen(10));
        port = server.getLocalPort();
    }
    // Closing here frees the port even when an assertion ends the test early.
    ~Listener() { server.close(); }
};

}  // namespace

TEST(Socket, ConnectAcceptReportPeersAndLargeSendArrivesWhole) {
    Listener l;
    Socket client, accepted;
    ASSERT_EQ(0, client.init(Socket::EType_TCP));
    ASSERT_EQ(0, client.connect(Socket::LOCALHOST, l.port));
    EXPECT_TRUE(client.isConnected());
    ASSERT_EQ(0, l.server.accept(accepted));
    EXPECT_TRUE(accepted.isConnected());
    EXPECT_EQ("127.0.0.1", Socket::getInetAddress(accepted.getPeerAddress()));
    // The accepted socket's peer port is the client's local port, so both ends agree on the
    // connection.
    EXPECT_EQ(client.getLocalPort(), accepted.getPeerPort());
    EXPECT_EQ(0, client.setNoDelay(true));
    EXPECT_EQ(0, client.setKeepAlive(true));

    // Far more than the socket buffers hold, from a non-blocking socket: send must wait and loop.
    std::vector<unsigned char> data(8 * 1024 * 1024);
    // The pattern differs from one offset to the next, so a lost or misplaced chunk shows up in
    // the final comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    ASSERT_EQ(0, client.setBlocking(false));
    std::vector<unsigned char> received;
    // The reader must run while send() is in progress. The socket buffers hold far less than 8
    // MiB, so without a draining peer the send could never finish.
    std::thread reader([&] {
        std::vector<unsigned char> buf(4096);
        while (received.size() < data.size()) {
            int n = accepted.recv(buf.data(), buf.size());
            // A zero or negative return ends the loop, so join() cannot hang if the connection
            // breaks.
            if (n <= 0) break;
            received.insert(received.end(), buf.begin(), buf.begin() + n);
        }
    });
    // A result of 0 means the whole buffer went out, even though the non-blocking socket had to
    // wait and retry.
    EXPECT_EQ(0, client.send(data.data(), data.size()));
    reader.join();
    EXPECT_TRUE(received == data);

    // Peer gone: the send fails with a code instead of killing the process with SIGPIPE.
    accepted.close();
    ASSERT_EQ(0, client.setBlocking(true));
    std::int32_t rc = 0;
    // The first sends after the peer closed can still land in local buffers. Up to 100 sends of 64
    // KiB give the reset time to surface as a negative code.
    for (int i = 0; i < 100 && rc == 0; ++i) rc = client.send(data.data(), 65536);
    EXPECT_LT(rc, 0);
    client.close();
}

TEST(Socket, ShutdownWakesBlockedReceive) {
    Listener l;
    Socket client, accepted;
    ASSERT_EQ(0, client.init(Socket::EType_TCP));
    ASSERT_EQ(0, client.connect(Socket::LOCALHOST, l.port));
    ASSERT_EQ(0, l.server.accept(accepted));
    // Starting at -1 shows that the 0 checked later came from recv() itself.
    int result = -1;
    std::thread waiter([&] {
        char c;
        result = accepted.recv(&c, 1);
    });
    // The shutdown comes from the main thread, so the blocked recv() returns 0, which marks the
    // end of the stream.
    EXPECT_EQ(0, accepted.shutdown());
    waiter.join();
    EXPECT_EQ(0, result);
    accepted.close();
    client.close();
}

TEST(Socket, ConnectResultCodes) {
    // Non-blocking connect to a listener: in progress (or at once), then completed after poll.
    Listener l;
    Socket client;
    ASSERT_EQ(0, client.init(Socket::EType_TCP));
    ASSERT_EQ(0, client.setBlocking(false));
    std::int32_t rc = client.connect(Socket::LOCALHOST, l.port);
    // On loopback the connect may finish at once with 0. Otherwise the socket must become writable
    // within 5 seconds before completeConnect() gives the final result.
    if (rc == KessVaro::Result::SOCKET_IN_PROGRESS) {
        EXPECT_TRUE(client.isConnectInProgress());
        pollfd pfd{client.getHandle(), POLLOUT, 0};
        ASSERT_EQ(1, ::poll(&pfd, 1, 5000));
        rc = client.completeConnect();
    }
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(client.isConnected());
    EXPECT_FALSE(client.isConnectInProgress());
    client.close();

    // A closed port: refused, with the code of that system error.
    Socket probe;
    ASSERT_EQ(0, probe.init(Socket::EType_TCP));
    // The probe binds but never listens. Its port is released on close and is then expected to
    // refuse a connect.
    ASSERT_EQ(0, probe.bind(Socket::LOCALHOST, 0));
    std::uint16_t freePort = probe.getLocalPort();
    probe.close();
    ASSERT_EQ(0, client.init(Socket::EType_TCP));
    // errorCode() turns ECONNREFUSED into the same code that connect() returns.
    EXPECT_EQ(Socket::errorCode(ECONNREFUSED), client.connect(Socket::LOCALHOST, freePort));
    EXPECT_FALSE(client.isConnected());
    // 300 is out of range for a dotted address part, so the address is refused before any connect
    // is tried.
    EXPECT_EQ(KessVaro::Result::SOCKET_ADDRESS_NOT_VALID, client.connect("300.1.2.3", 1));
    client.close();

    const std::pair<int, std::int32_t> codes[] = {
        {EINPROGRESS, KessVaro::Result::SOCKET_IN_PROGRESS},        {EADDRNOTAVAIL, KessVaro::Result::SOCKET_ADDRESS_NOT_VALID},
        {ETIMEDOUT, KessVaro::Result::SOCKET_TIMED_OUT},            {ENETUNREACH, KessVaro::Result::SOCKET_NET_UNREACHABLE},
        {EHOSTUNREACH, KessVaro::Result::SOCKET_HOST_UNREACHABLE},  {0, 0},
    };
    // Each listed errno maps to its named result, and 0 stays 0 for success.
    for (auto [error, code] : codes) EXPECT_EQ(code, Socket::errorCode(error)) << error;
    EXPECT_LT(Socket::errorCode(ECONNREFUSED), 0);
    // A socket that was never initialised refuses to send and reports NOT_INITIALISED_PLATFORM.
    EXPECT_EQ(KessVaro::Result::NOT_INITIALISED_PLATFORM, Socket().send("x", 1));
}

TEST(Socket, DatagramsCarryTheirSenderAndBroadcastReachesLoopback) {
    Socket receiver, sender;
    ASSERT_EQ(0, receiver.init(Socket::EType_UDP));
    ASSERT_EQ(0, receiver.setReuseAddress(true));
    ASSERT_EQ(0, receiver.bind("", 0));
    std::uint16_t port = receiver.getLocalPort();
    ASSERT_EQ(0, sender.init(Socket::EType_UDP));
    ASSERT_EQ(0, sender.bind(Socket::LOCALHOST, 0));

    char buf[64] = {};
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
    ASSERT_EQ(0, sender.sendTo("hello", 5, Socket::LOCALHOST, port));
    // recvFrom() returns the byte count and fills in the sender's address and port.
    ASSERT_EQ(5, receiver.recvFrom(buf, sizeof buf, from, fromPort));
    EXPECT_EQ("hello", std::string(buf, 5));
    EXPECT_EQ("127.0.0.1", Socket::getInetAddress(from));
    EXPECT_EQ(sender.getLocalPort(), fromPort);

    ASSERT_EQ(0, sender.enableBroadcast(true));
    // The loopback broadcast address reaches the receiver's port without going through any network
    // interface.
    ASSERT_EQ(0, sender.setBroadcastAddr("127.255.255.255", port));
    ASSERT_EQ(0, sender.broadcast("bc", 2));
    ASSERT_EQ(2, receiver.recvFrom(buf, sizeof buf, from, fromPort));
    EXPECT_EQ("bc", std::string(buf, 2));
    sender.close();
    receiver.close();
}

TEST(Socket, HostLookups) {
    EXPECT_EQ("127.0.0.1", Socket::getHostByName("localhost"));
    // A name that cannot be resolved yields an empty string rather than an error code.
    EXPECT_EQ("", Socket::getHostByName("no-such-host.invalid"));
    // inet_addr() gives the address as a binary value, and getInetAddress() turns it back into
    // dotted text.
    EXPECT_EQ("10.1.2.3", Socket::getInetAddress(inet_addr("10.1.2.3")));
    EXPECT_FALSE(Socket::getHostname().empty());
}
