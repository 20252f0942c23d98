#include "KessVaro/Version.h"

#include "platform/types/BuildInfo.h"

namespace KessVaro {

// Kept in step with the project version in CMakeLists.txt.
const KessTypes::KMVersion mc_Version(KessTypes::BuildInfo::COMPANY, 6, 0, 0, 0, KessTypes::BuildInfo::PHASE,
                                      KessTypes::BuildInfo::CONFIGURATION, __DATE__, __TIME__,
                                      KessTypes::BuildInfo::COMPILER, KessTypes::BuildInfo::PLATFORM,
                                      KessTypes::BuildInfo::LEGAL);

}  // namespace KessVaro
