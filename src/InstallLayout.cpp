/*
 * Turns the build-defined resource-location macros into constant strings that other code can link
 * against.
 */
#include "platform/tools/InstallLayout.h"

namespace KessTools::Detail {

const char* const RESOURCES_FROM_LIBRARY_DIR = KVA_RESOURCES_FROM_LIBRARY_DIR;
const char* const RESOURCES_FROM_PROGRAM_DIR = KVA_RESOURCES_FROM_PROGRAM_DIR;

}  // namespace KessTools::Detail
