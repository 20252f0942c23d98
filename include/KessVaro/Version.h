#pragma once
// Version record of the KessVaro library.

#include "KessTypes/KMVersion.h"

namespace KessVaro {

extern const KessTypes::KMVersion mc_Version;

}  // namespace KessVaro
