#pragma once
// Texts the TCP connectors put into their log lines: the peer of a connection, a message as its
// printer writes it, and a message's header.

#include <sstream>
#include <string>

#include "KessTools/Logger.h"
#include "KessTools/Socket.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro::LinkText {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_FATAL;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;

// What the lines of a failed wait on the sockets give as its result.
inline constexpr int WAIT_FAILED = -1;

// "address:port"; the address in network order as the socket keeps it.
inline std::string peer(std::uint32_t address, std::uint16_t port) {
    return KessTools::Socket::getInetAddress(address) + ":" + std::to_string(port);
}

// "address:port" of the connection's peer.
inline std::string peer(const KessTools::Socket& s) { return peer(s.getPeerAddress(), s.getPeerPort()); }

template <class Msg>
std::string text(const Msg& msg) {
    std::ostringstream os;
    os << msg;
    return os.str();
}

inline std::string header(const DDIMsg& msg) {
    std::ostringstream os;
    printDDIMsgHeader(os, msg);
    return os.str();
}

}  // namespace KessVaro::LinkText
