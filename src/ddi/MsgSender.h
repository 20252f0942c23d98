#pragma once
// What the payload processors need of the transport: the two sends and the registry entries of
// the own endpoint. The transport facade implements it; tests give a stand-in.

#include <cstdint>

namespace KessTools {
class Socket;
}

namespace KessVaro {

class DDIMsg;
class MUEntry;
class ServiceEntry;

class MsgSender {
public:
    virtual ~MsgSender() = default;
    // To the receiver named in the message header.
    virtual std::int32_t send(DDIMsg& msg) = 0;
    // On the given socket, stamped with the own SystemID.
    virtual std::int32_t send(DDIMsg& msg, KessTools::Socket* socket) = 0;
    // In a service process: the entry of the MainUnit it is connected to (null when none) and
    // its own entry.
    virtual MUEntry* getOwnMU() = 0;
    virtual ServiceEntry* getOwnService() = 0;
};

}  // namespace KessVaro
