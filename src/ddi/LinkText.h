#pragma once
// Texts the TCP connectors put into their log lines: the peer of a connection, a message as its
// printer writes it, and the location of the "RECV" lines.

#include <sstream>
#include <string>

#include "KessTools/Logger.h"
#include "KessTools/Socket.h"
#include "KessVaro/DDIMsg.h"

// Received messages are logged under "DDI" by every connector.
#define KVA_DDI_LOC KVA_LOC("DDI")

namespace KessVaro::LinkText {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_FATAL;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;

// "address:port" of the connection's peer.
inline std::string peer(const KessTools::Socket& s) {
    return KessTools::Socket::getInetAddress(s.getPeerAddress()) + ":" + std::to_string(s.getPeerPort());
}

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
