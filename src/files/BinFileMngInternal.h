#pragma once
// Helpers shared by the source files of BinFileMng and its collaborators.

#include <cstdint>
#include <ios>
#include <string>

namespace KessVaro {

class ObjHandle;
class ObjManager;

namespace BinFileMngDetail {

constexpr const char* PUBLIC_SNAPSHOT_NAME = "public.osd";
constexpr const char* ALL_SNAPSHOT_NAME = "all.osd";
constexpr const char* SERVICE_SNAPSHOT_NAME = "service-conf.osd";
constexpr const char* METADATA_FILE_NAME = "metadata.osd";

// folder + "/" + name, without doubling a separator the folder already ends with.
inline std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

constexpr std::ios::openmode UPDATE_MODE = std::ios::in | std::ios::out | std::ios::binary;

// The record of the object's offset in the current file, kept in its intern tag; null when the
// object has none.
std::uint64_t* positionRecord(ObjManager* store, ObjHandle* handle);

}  // namespace BinFileMngDetail
}  // namespace KessVaro
