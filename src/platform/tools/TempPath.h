#pragma once
// Name of a temporary file beside a target, unique within this process and across processes, so
// that a file can be written completely and then renamed over the target.

#include <string>

namespace KessTools::Detail {

std::string tempPathBeside(const std::string& target);

}  // namespace KessTools::Detail
