#pragma once
// Result codes of file transfers.

#include <cstdint>

namespace KessVaro::FileTransfer::TransferCode {

constexpr std::int32_t UNKNOWN_TOKEN = static_cast<std::int32_t>(0xFFF03509);
constexpr std::int32_t FILE_ACCESS = static_cast<std::int32_t>(0xFFF0350B);       // open, read size/time, refused name or root
constexpr std::int32_t MSG_FORMAT = static_cast<std::int32_t>(0xFFF0350C);        // a message cannot be read or written
constexpr std::int32_t UNEXPECTED_MSG = static_cast<std::int32_t>(0xFFF0350D);    // a message the state does not expect
constexpr std::int32_t ACK_UNREADABLE = static_cast<std::int32_t>(0xFFF0350E);
constexpr std::int32_t START_ACK_ERROR = static_cast<std::int32_t>(0xFFF0350F);
constexpr std::int32_t FINAL_ACK_ERROR = static_cast<std::int32_t>(0xFFF03510);
constexpr std::int32_t PEER_ERROR = static_cast<std::int32_t>(0xFFF03511);
constexpr std::int32_t SEND_FAILED = static_cast<std::int32_t>(0xFFF03512);
constexpr std::int32_t READ_FAILED = static_cast<std::int32_t>(0xFFF03513);
constexpr std::int32_t LIMIT = static_cast<std::int32_t>(0xFFF03514);             // too many sessions, peer silent too long
constexpr std::int32_t NO_SERVICE_OBJ = static_cast<std::int32_t>(0xFFF03515);
constexpr std::int32_t NO_MAINUNIT_OBJ = static_cast<std::int32_t>(0xFFF03516);
constexpr std::int32_t UNCLOSED_TOKEN = static_cast<std::int32_t>(0xFFF03517);
constexpr std::int32_t SERVICE_ATTRIB = static_cast<std::int32_t>(0xFFF03518);
constexpr std::int32_t MAINUNIT_ATTRIB = static_cast<std::int32_t>(0xFFF03519);
constexpr std::int32_t TARGET_FOLDER = static_cast<std::int32_t>(0xFFF0351A);     // a folder cannot be made, a root refused
constexpr std::int32_t WRITE_FAILED = static_cast<std::int32_t>(0xFFF0351B);
constexpr std::int32_t ABORTED = static_cast<std::int32_t>(0xFFF0351C);
constexpr std::int32_t PEER_LOST = static_cast<std::int32_t>(0xFFF0351D);
constexpr std::int32_t NOT_SOURCE_NODE = static_cast<std::int32_t>(0xFFF0351E);
constexpr std::int32_t SVC_SYSDIR = static_cast<std::int32_t>(0xFFF0AAA0);

}  // namespace KessVaro::FileTransfer::TransferCode
