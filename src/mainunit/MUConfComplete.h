#pragma once
// Fills in what a MainUnit configuration leaves open before a MainUnit runs on it.

#include <cstdint>
#include <string>

#include "KessVaro/MUConf.h"

namespace KessVaro {

// A new SystemID and GroupID when empty, the host name as Name when empty, and the default
// resources, data, history, backup and configuration folders; the resources folder is created.
// 0, or Result::DIR_CREATE_FAILED (with a line on the error stream) when it cannot be created.
std::int32_t completeMUConf(MUConf& conf);

// The folder exists afterwards (created with its parents when missing); false for an empty path.
bool ensureFolder(const std::wstring& path);

}  // namespace KessVaro
