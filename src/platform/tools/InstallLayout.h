#pragma once
// Where an installation puts the resources folder (its "metadata" holds the type definitions):
// "share/KessVaro" below the prefix, given relative to the folder of the library and to that of
// the programs. The library's build defines them from its install folders.

namespace KessTools::Detail {

extern const char* const RESOURCES_FROM_LIBRARY_DIR;
extern const char* const RESOURCES_FROM_PROGRAM_DIR;

}  // namespace KessTools::Detail
