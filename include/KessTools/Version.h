#pragma once
// Version record of the tools library.

#include "KessTypes/KMVersion.h"

namespace KessTools {

extern const KessTypes::KMVersion mc_Version;

}  // namespace KessTools
