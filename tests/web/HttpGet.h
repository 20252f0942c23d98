#pragma once
// A plain HTTP/1.1 client over a loopback socket: sends one request, reads the answer to the end
// and takes a chunked body apart, so tests compare the bytes a site sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

namespace KessVaroTest {

struct HttpAnswer {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool complete = false;  // the chunked body ended with its last chunk
};

// A TCP connection to the loopback port; -1 (errno set) when it was not taken. A connect that
// gets no answer gives up after limitMs when that is given.
inline int connectLocalPort(std::uint16_t port, int limitMs = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (limitMs > 0) {
        const timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// The raw bytes the server sent back for the request text; empty when it could not connect.
inline std::string httpExchange(std::uint16_t port, const std::string& requestText) {
    const int fd = connectLocalPort(port);
    std::string raw;
    if (fd >= 0) {
        ::send(fd, requestText.data(), requestText.size(), MSG_NOSIGNAL);
        char buffer[8192];
        pollfd p{fd, POLLIN, 0};
        // A page of thousands of rows under the sanitizers, beside other heavy tests on two cores, can
        // pause for many seconds between chunks: only a server that stopped for a minute ends the read.
        while (::poll(&p, 1, 60000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            raw.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    return raw;
}

inline HttpAnswer parseAnswer(const std::string& raw) {
    HttpAnswer answer;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return answer;
    const std::string head = raw.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    const std::size_t firstBlank = statusLine.find(' ');
    answer.status = std::stoi(statusLine.substr(firstBlank + 1, 3));
    answer.reason = statusLine.substr(firstBlank + 5);
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    std::string rest = raw.substr(headEnd + 4);
    if (answer.headers["transfer-encoding"] != "chunked") {
        answer.body = rest;
        return answer;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t sizeEnd = rest.find("\r\n", pos);
        if (sizeEnd == std::string::npos) break;
        const std::size_t size = std::stoul(rest.substr(pos, sizeEnd - pos), nullptr, 16);
        if (size == 0) {
            answer.complete = true;
            break;
        }
        answer.body += rest.substr(sizeEnd + 2, size);
        pos = sizeEnd + 2 + size + 2;
    }
    return answer;
}

inline HttpAnswer httpGet(std::uint16_t port, const std::string& target, const std::string& extraHeaders = "",
                          const std::string& method = "GET") {
    return parseAnswer(httpExchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                              std::to_string(port) + "\r\n" + extraHeaders + "\r\n"));
}

}  // namespace KessVaroTest
