#pragma once
// Result codes of the transport: the DDI facade, the connectors (local link, MainUnit link,
// service connector, foreign systems), the registry entries, the message processor and the
// command and log-message processing. A code that means several things has one name per meaning.
// The socket's own codes are the platform's (KessTools::Socket).

#include <cstdint>

namespace KessVaro::TransportResult {

constexpr std::int32_t OK = 0;

// Arguments and state.
constexpr std::int32_t INVALID_VALUE = static_cast<std::int32_t>(0xFFF0AA39);
constexpr std::int32_t NO_MESSAGE = static_cast<std::int32_t>(0xFFF0AA39);           // a send without a message
constexpr std::int32_t NO_FACADE = static_cast<std::int32_t>(0xFFF0AA39);            // foreign systems without the facade
constexpr std::int32_t INVALID_FILTER_KIND = static_cast<std::int32_t>(0xFFF0AA39);  // a service's filter
constexpr std::int32_t WRONG_STATE = static_cast<std::int32_t>(0xFFF0AA3A);
constexpr std::int32_t ALREADY_INITIALISED = static_cast<std::int32_t>(0xFFF0AA9E);
constexpr std::int32_t NOT_SUPPORTED = static_cast<std::int32_t>(0xFFF0AAA0);

// Frames.
constexpr std::int32_t FRAME_TOO_LONG = static_cast<std::int32_t>(0xFFF05C1B);
constexpr std::int32_t LOCAL_FRAME_TOO_LONG = static_cast<std::int32_t>(0xFFF05C1C);  // the MainUnit's local link
constexpr std::int32_t NO_FRAME = static_cast<std::int32_t>(0xFFF05C1D);
constexpr std::int32_t UNKNOWN_MSG_TYPE = static_cast<std::int32_t>(0xFFF05C22);

// Addressing and routing.
constexpr std::int32_t NO_RECEIVER = static_cast<std::int32_t>(0xFFF05C28);
constexpr std::int32_t SERVICE_UNKNOWN = static_cast<std::int32_t>(0xFFF05C2D);
constexpr std::int32_t MU_UNKNOWN = static_cast<std::int32_t>(0xFFF05C2E);
constexpr std::int32_t SERVICE_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF05C2F);
constexpr std::int32_t MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF05C30);
constexpr std::int32_t NOT_TO_OTHER_MU = static_cast<std::int32_t>(0xFFF05C31);  // no request passes to a third MainUnit
constexpr std::int32_t LOCAL_SERVICE_UNKNOWN = static_cast<std::int32_t>(0xFFF05C32);  // addressed over the MainUnit link
constexpr std::int32_t ADDRESSEE_TYPE = static_cast<std::int32_t>(0xFFF05C35);
constexpr std::int32_t NO_MAINUNIT_LINK = static_cast<std::int32_t>(0xFFF05C36);
constexpr std::int32_t SYSTEM_UNKNOWN = static_cast<std::int32_t>(0xFFF02C04);

// Remote MainUnits and connecting by address.
constexpr std::int32_t DIFFERENT_VERSION = static_cast<std::int32_t>(0xFFF05C37);
constexpr std::int32_t UNKNOWN_VERSION = static_cast<std::int32_t>(0xFFF05C38);
constexpr std::int32_t NO_PORT_SEPARATOR = static_cast<std::int32_t>(0xFFF05C39);
constexpr std::int32_t HOST_NOT_RESOLVED = static_cast<std::int32_t>(0xFFF05C3A);
constexpr std::int32_t PORT_MISSING = static_cast<std::int32_t>(0xFFF05C3B);
constexpr std::int32_t CONNECT_DISABLED = static_cast<std::int32_t>(0xFFF05C3C);
constexpr std::int32_t ENTRY_NOT_ADDED = static_cast<std::int32_t>(0xFFF05C3D);
constexpr std::int32_t NO_OUTCOME = static_cast<std::int32_t>(0xFFF05C3E);
constexpr std::int32_t ADDRESS_WRITE = static_cast<std::int32_t>(0xFFF05C3F);
constexpr std::int32_t LISTEN_ADDRESS_UNUSABLE = static_cast<std::int32_t>(0xFFD7F208);

// Services registering on the local link.
constexpr std::int32_t SERVICE_ID_EMPTY = static_cast<std::int32_t>(0xFFF02BAC);
constexpr std::int32_t SERVICE_ID_IN_USE = static_cast<std::int32_t>(0xFFF00DFE);
// What a service sends before it has logged on, beyond what the log-on needs (the log-on's own
// "not authenticated" code).
constexpr std::int32_t NOT_LOGGED_ON = static_cast<std::int32_t>(0xFFF02B87);

// Foreign systems.
constexpr std::int32_t FOREIGN_MU_UNKNOWN = static_cast<std::int32_t>(0xFFF02C2D);
constexpr std::int32_t FOREIGN_NOT_ENABLED = static_cast<std::int32_t>(0xFFF02C30);
constexpr std::int32_t NO_EXTERNAL_DDI = static_cast<std::int32_t>(0xFFF02C31);
constexpr std::int32_t NO_FOREIGN_MSGS = static_cast<std::int32_t>(0xFFF02C32);

// Command processing.
constexpr std::int32_t CMD_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C14);
constexpr std::int32_t CMD_WRITE_REQUEST = static_cast<std::int32_t>(0xFFF02C15);
constexpr std::int32_t CMD_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C16);
constexpr std::int32_t CMD_READ_REQUEST = static_cast<std::int32_t>(0xFFF02C17);
constexpr std::int32_t CMD_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02C18);
constexpr std::int32_t CMD_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02C1A);
constexpr std::int32_t CMD_UNKNOWN_COMMAND = static_cast<std::int32_t>(0xFFF02C1B);

// Log-message processing.
constexpr std::int32_t LOG_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C1C);
constexpr std::int32_t LOG_WRITE_ENTRY = static_cast<std::int32_t>(0xFFF02C1D);
constexpr std::int32_t LOG_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C1E);
constexpr std::int32_t LOG_READ_ENTRY = static_cast<std::int32_t>(0xFFF02C1F);

}  // namespace KessVaro::TransportResult
