#pragma once
// What a value's stream operator writes, for checking the printers.

#include <sstream>
#include <string>

namespace KessVaroTest {

template <class T>
std::string text(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace KessVaroTest
