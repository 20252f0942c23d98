#pragma once
// Result codes of the MainUnit: store population (default data import, the list of imported
// snapshot files), configuration and message handling; those of the application registry and the
// system records are shared with the service framework.

#include <cstdint>

#include "node/NodeResults.h"

namespace KessVaro::MUResult {

constexpr std::int32_t CLONE_COLLISION = static_cast<std::int32_t>(0xFFF02C47);
constexpr std::int32_t LIST_LENGTH_DIFFERS = static_cast<std::int32_t>(0xFFF02C48);
constexpr std::int32_t LIST_FILE_OPEN_FAILED = static_cast<std::int32_t>(0xFFF02C56);
constexpr std::int32_t LIST_FILE_REMOVE_FAILED = static_cast<std::int32_t>(0xFFF02C57);
constexpr std::int32_t LIST_FILE_MISSING = static_cast<std::int32_t>(0xFFF02C58);

// The frame's message handling and configuration.
constexpr std::int32_t ERR_RESOURCE_PATH_CREATE = static_cast<std::int32_t>(0xFFF06FAD);
// "mu.ini" exists but is not read (no regular file, or the system refuses it): the MainUnit does
// not start in place of the configuration it holds.
constexpr std::int32_t ERR_CONF_FILE_REFUSED = static_cast<std::int32_t>(0xFFF06FAE);
// "mu.ini" could not be saved (its old content, if any, stays).
constexpr std::int32_t ERR_CONF_FILE_SAVE = static_cast<std::int32_t>(0xFFF06FAF);
constexpr std::int32_t ERR_UNHANDLED = static_cast<std::int32_t>(0xFFF05C29);
constexpr std::int32_t ERR_OBJECT_PUBLISH_READ = static_cast<std::int32_t>(0xFFF02BD5);
constexpr std::int32_t ERR_OBJECT_HEADER_READ = static_cast<std::int32_t>(0xFFF02BD6);
constexpr std::int32_t ERR_TRANS_PUBLISH_READ = static_cast<std::int32_t>(0xFFF02BBF);
constexpr std::int32_t ERR_UNKNOWN_SENDER_MU = static_cast<std::int32_t>(0xFFF00E01);
constexpr std::int32_t ERR_ADD_SERVICE = static_cast<std::int32_t>(0xFFF00E11);
constexpr std::int32_t ERR_FILTER_NO_MU = static_cast<std::int32_t>(0xFFF05C33);
constexpr std::int32_t ERR_FILTER_NO_OWNER = static_cast<std::int32_t>(0xFFF05C34);
constexpr std::int32_t ERR_NOT_SERVED = static_cast<std::int32_t>(0xFFF05C2A);
constexpr std::int32_t ERR_WRITE_GENERIC = static_cast<std::int32_t>(0xFFF02C00);
constexpr std::int32_t ERR_HISTORY_OFF = static_cast<std::int32_t>(0xFFF02194);
constexpr std::int32_t ERR_SYNC_REFUSED_SERVICE = static_cast<std::int32_t>(0xFFF02C53);
constexpr std::int32_t ERR_SYNC_REFUSED_MU = static_cast<std::int32_t>(0xFFF02C54);
constexpr std::int32_t ERR_REQUEST_READ = static_cast<std::int32_t>(0xFFF02BE2);
constexpr std::int32_t ERR_REQUEST_HEADER_READ = static_cast<std::int32_t>(0xFFF02BE3);
constexpr std::int32_t ERR_REQUEST_TYPE = static_cast<std::int32_t>(0xFFF02BE8);
constexpr std::int32_t ERR_CREATE_CONTENT = static_cast<std::int32_t>(0xFFF02BE9);
constexpr std::int32_t ERR_OBJECT_EXISTS = static_cast<std::int32_t>(0xFFF02BEA);
constexpr std::int32_t ERR_LOCATION_EXISTS = static_cast<std::int32_t>(0xFFF02BEB);
constexpr std::int32_t ERR_OBJECT_MISSING = static_cast<std::int32_t>(0xFFF02BEC);
constexpr std::int32_t ERR_RESPONSE_WRITE = static_cast<std::int32_t>(0xFFF02BF1);
constexpr std::int32_t ERR_TRANSFER_CONFIG_READ = static_cast<std::int32_t>(0xFFF0351F);
constexpr std::int32_t ERR_PUBLISH_WRITE = static_cast<std::int32_t>(0xFFF02BC8);

// Backup and restore.
constexpr std::int32_t ERR_FILES_REQUEST_WRITE = static_cast<std::int32_t>(0xFFF00E12);
constexpr std::int32_t ERR_BACKUP_READ = static_cast<std::int32_t>(0xFFF00E13);
constexpr std::int32_t ERR_BACKUP_RESPONSE_WRITE = static_cast<std::int32_t>(0xFFF00E14);
constexpr std::int32_t ERR_RESTORE_READ = static_cast<std::int32_t>(0xFFF00E17);
constexpr std::int32_t ERR_RESTORE_RESPONSE_WRITE = static_cast<std::int32_t>(0xFFF00E18);
constexpr std::int32_t ERR_UNKNOWN_DESTINATION = static_cast<std::int32_t>(0xFFF05C2E);
constexpr std::int32_t ERR_NOT_ANSWERED = static_cast<std::int32_t>(0xFFF02BA8);

}  // namespace KessVaro::MUResult
