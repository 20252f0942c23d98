#include <iostream>

#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Version.h"

int main() {
    KessVaro::RequestMsg request;
    request.setSenderMU(KessTypes::Binary16(7u));
    std::cout << "KessVaro " << KessVaro::mc_Version << std::endl;
    return request.getSenderID() == KessTypes::Binary16(7u) ? 0 : 1;
}
