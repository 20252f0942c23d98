#pragma once
// The system's own text for an errno value ("No space left on device"), for log lines that say
// why a file operation failed. Safe on any thread.

#include <string>

namespace KessTools::Detail {

std::string systemErrorText(int error);

}  // namespace KessTools::Detail
