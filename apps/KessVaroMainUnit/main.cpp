#include <iostream>

#include "KessTypes/Binary16.h"

int main() {
    std::cout << "KessVaro MainUnit host: the MainUnit is not built yet." << std::endl;
    return 0;
}
