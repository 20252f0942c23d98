// MainUnit host. Until the MainUnit frame exists it only reports the library it would run.

#include <iostream>

#include "KessVaro/Version.h"

int main() {
    std::cout << "KessVaro " << KessVaro::mc_Version << std::endl;
    std::cout << "The MainUnit frame is not part of this build yet; nothing is started." << std::endl;
    return 0;
}
