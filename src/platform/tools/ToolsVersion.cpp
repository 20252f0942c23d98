/*
 * Defines the module's version record with the numbers 6, 0, 0, 0, the shared build information
 * and this unit's compile date and time.
 */
#include "KessTools/Version.h"

#include "platform/types/BuildInfo.h"

namespace KessTools {

const KessTypes::KMVersion mc_Version(KessTypes::BuildInfo::COMPANY, 6, 0, 0, 0, KessTypes::BuildInfo::PHASE,
                                      KessTypes::BuildInfo::CONFIGURATION, __DATE__, __TIME__,
                                      KessTypes::BuildInfo::COMPILER, KessTypes::BuildInfo::PLATFORM,
                                      KessTypes::BuildInfo::LEGAL);

}  // namespace KessTools
