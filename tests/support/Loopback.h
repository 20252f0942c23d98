#pragma once
// Both ends of a plain TCP connection over loopback, in this process: the listener on a free port,
// the connecting end and the accepted one.

#include "KessTools/Socket.h"

namespace KessVaroTest {

// False when a step failed.
inline bool connectLoopback(KessTools::Socket& listener, KessTools::Socket& connecting, KessTools::Socket& accepted) {
    using KessTools::Socket;
    return listener.init(Socket::EType_TCP) == 0 && listener.bind(Socket::LOCALHOST, 0) == 0 &&
           listener.listen(1) == 0 && connecting.init(Socket::EType_TCP) == 0 &&
           connecting.connect(Socket::LOCALHOST, listener.getLocalPort()) == 0 && listener.accept(accepted) == 0;
}

}  // namespace KessVaroTest
