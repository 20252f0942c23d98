#pragma once
// The attribute indices of the system's own object types that the MainUnit, the service framework
// and the pages read and write by index, one name per index. They must match the shipped type
// definitions (resources/metadata/KessVaro.types): an index that drifted still reads and writes,
// only another attribute.
//
// Filter objects keep theirs elsewhere: the selection and its where-parts (3-14) in StatementAttrib
// (objstore/Statement.h), mode, MainUnit filter and owning service (15-17) in the exported
// KessVaro/Filters.h, which applications set before they register a filter.

#include <cstdint>

#include "objstore/Statement.h"

namespace KessVaro {

// Every object type.
namespace CommonAttrib {
inline constexpr std::uint8_t VALID = 0;
inline constexpr std::uint8_t LOCATION = 1;
inline constexpr std::uint8_t CONTEXT = 2;
}  // namespace CommonAttrib

// The Service object (TypeID::SERVICE). Attributes 4 and 17-44 mirror "sv.ini".
namespace ServiceAttrib {
inline constexpr std::uint8_t SYSTEM_ID = 3;              // the SystemID logged on to
inline constexpr std::uint8_t CONFIGURED_SYSTEM_ID = 4;   // the SystemID of "sv.ini"
inline constexpr std::uint8_t SERVICE_VERSION = 5;
inline constexpr std::uint8_t SERVICE_ID = 6;
inline constexpr std::uint8_t SERVICE_CATEGORY = 8;       // 1 background service, 2 HMI
inline constexpr std::uint8_t VALUE_LIST = 9;
inline constexpr std::uint8_t SERVICE_STATE = 10;         // alone in group STATE_GROUP
inline constexpr std::uint8_t CURRENT_USER = 11;          // the user logged on at the service
inline constexpr std::uint8_t SERVICE_PATH = 12;          // the process's folder, base of the history and log folders
inline constexpr std::uint8_t LOG_ON_RANDOM = 13;
inline constexpr std::uint8_t LOCAL_MAINUNIT_ID = 14;
inline constexpr std::uint8_t CONNECTION_PORT = 15;       // the port of the service's own connection
inline constexpr std::uint8_t SERVICE_NAME = 16;
inline constexpr std::uint8_t IC_PORT = 17;
inline constexpr std::uint8_t IC_MSG_QUEUE_SIZE = 18;
inline constexpr std::uint8_t IC_HEARTBEAT_INTERVAL = 19;
inline constexpr std::uint8_t IC_HEARTBEAT_CONSUMER_TIME = 20;
inline constexpr std::uint8_t HIST_ENABLED = 21;
inline constexpr std::uint8_t HISTORY_PATH = 22;
inline constexpr std::uint8_t HIST_RELATIVE_SIZE = 23;
inline constexpr std::uint8_t HIST_ABS_TIME = 24;
inline constexpr std::uint8_t HIST_SWAP_TIME = 25;        // seconds
inline constexpr std::uint8_t HIST_DIR_COUNT = 26;
inline constexpr std::uint8_t HIST_SWAP_SIZE = 27;        // bytes
inline constexpr std::uint8_t HIST_BACKUP_ENABLED = 28;
inline constexpr std::uint8_t HIST_BACKUP_PATH = 29;
inline constexpr std::uint8_t HIST_BACKUP_RELATIVE_SIZE = 30;
inline constexpr std::uint8_t HIST_FILTER = 31;           // IDs of history filters (TypeID::FILTER_BASE)
inline constexpr std::uint8_t LOG_ENABLED = 32;
inline constexpr std::uint8_t LOG_OUT_CHANNELS = 33;
inline constexpr std::uint8_t LOG_LEVEL = 34;
inline constexpr std::uint8_t LOG_LEVEL_FILE = 35;
inline constexpr std::uint8_t LOG_LEVEL_CONSOLE = 36;
inline constexpr std::uint8_t LOG_LEVEL_DEBUGGER = 37;
inline constexpr std::uint8_t LOG_LEVEL_SYSLOG = 38;
inline constexpr std::uint8_t LOG_FILE_PATH = 39;
inline constexpr std::uint8_t LOG_FILE_COUNT = 40;
inline constexpr std::uint8_t LOG_FILE_SWAP_TYPE = 41;
inline constexpr std::uint8_t LOG_FILE_SWAP_TIME = 42;    // seconds
inline constexpr std::uint8_t LOG_FILE_SWAP_SIZE = 43;    // bytes
inline constexpr std::uint8_t BACKUP_PARTICIPATION = 44;
inline constexpr std::uint8_t PREPARATION_TIME = 45;      // when the object was last prepared

inline constexpr std::uint8_t STATE_GROUP = 9;            // a group index: SERVICE_STATE's group
}  // namespace ServiceAttrib

// A history request's filter (TypeID::HISTORY_FILTER): a filter with the request's terms.
namespace HistFilterAttrib {
inline constexpr std::uint8_t MAX_NUMBERS = StatementAttrib::LIMIT;  // also the filter's selection limit
inline constexpr std::uint8_t SOURCE_IS_MAINUNIT = 15;
inline constexpr std::uint8_t SOURCE_NODE = 16;
inline constexpr std::uint8_t T0 = 17;
inline constexpr std::uint8_t T1 = 18;
inline constexpr std::uint8_t HIST_OPTION = 19;
inline constexpr std::uint8_t MIN_DELTA = 20;
}  // namespace HistFilterAttrib

// A user (TypeID::USER).
namespace UserAttrib {
inline constexpr std::uint8_t USER_NAME = 3;
inline constexpr std::uint8_t PASSWORD_DIGEST = 4;
inline constexpr std::uint8_t RIGHTS = 8;                 // the rights byte
inline constexpr std::uint8_t RIGHT_FILTER_MODES = 9;     // one per element of RIGHT_FILTER_IDS
inline constexpr std::uint8_t RIGHT_FILTER_IDS = 10;      // the user's UserRightFilter objects (TypeID::FILTER_BASE)
}  // namespace UserAttrib

// The MainUnit object (TypeID::MAINUNIT). Attributes 9-47 and 54-60 mirror "mu.ini".
namespace MainUnitAttrib {
inline constexpr std::uint8_t NAME = 3;
inline constexpr std::uint8_t SYSTEM_ID = 4;
inline constexpr std::uint8_t CONFIGURATION_PATH = 5;
inline constexpr std::uint8_t RESOURCES_PATH = 6;
inline constexpr std::uint8_t DATA_PATH = 7;
inline constexpr std::uint8_t VERSION_TEXT = 8;
inline constexpr std::uint8_t IC_PORT = 9;
inline constexpr std::uint8_t IC_MSG_QUEUE_SIZE = 10;
inline constexpr std::uint8_t IC_REQ_TIMEOUT = 11;        // not mirrored
inline constexpr std::uint8_t IC_HEARTBEAT_INTERVAL = 12;
inline constexpr std::uint8_t IC_HEARTBEAT_CONSUMER_TIME = 13;
inline constexpr std::uint8_t EC_ENABLED = 14;
inline constexpr std::uint8_t EC_LISTEN = 15;
inline constexpr std::uint8_t EC_MSG_QUEUE_SIZE = 16;
inline constexpr std::uint8_t EC_REQ_TIMEOUT = 17;
inline constexpr std::uint8_t EC_DISCOVERY_MODE = 18;
inline constexpr std::uint8_t EC_BROADCAST_PORT = 19;
inline constexpr std::uint8_t EC_BROADCAST_IP = 20;
inline constexpr std::uint8_t EC_HEARTBEAT_INTERVAL = 21;
inline constexpr std::uint8_t EC_HEARTBEAT_CONSUMER_TIME = 22;
inline constexpr std::uint8_t WEB_ENABLED = 23;
inline constexpr std::uint8_t WEB_LISTEN = 24;
inline constexpr std::uint8_t HIST_ENABLED = 25;
inline constexpr std::uint8_t HIST_PATH = 26;
inline constexpr std::uint8_t HIST_RELATIVE_SIZE = 27;
inline constexpr std::uint8_t HIST_ABS_TIME = 28;
inline constexpr std::uint8_t HIST_SWAP_TIME = 29;        // seconds
inline constexpr std::uint8_t HIST_DIR_COUNT = 30;
inline constexpr std::uint8_t HIST_SWAP_SIZE = 31;        // bytes
inline constexpr std::uint8_t HIST_BACKUP_ENABLED = 32;
inline constexpr std::uint8_t HIST_BACKUP_PATH = 33;
inline constexpr std::uint8_t HIST_BACKUP_RELATIVE_SIZE = 34;
inline constexpr std::uint8_t HIST_FILTER = 35;           // IDs of history filters (TypeID::FILTER_BASE)
inline constexpr std::uint8_t LOG_ENABLED = 36;
inline constexpr std::uint8_t LOG_OUT_CHANNELS = 37;
inline constexpr std::uint8_t LOG_LEVEL = 38;
inline constexpr std::uint8_t LOG_LEVEL_FILE = 39;
inline constexpr std::uint8_t LOG_LEVEL_CONSOLE = 40;
inline constexpr std::uint8_t LOG_LEVEL_DEBUGGER = 41;
inline constexpr std::uint8_t LOG_LEVEL_SYSLOG = 42;
inline constexpr std::uint8_t LOG_FILE_PATH = 43;
inline constexpr std::uint8_t LOG_FILE_COUNT = 44;
inline constexpr std::uint8_t LOG_FILE_SWAP_TYPE = 45;
inline constexpr std::uint8_t LOG_FILE_SWAP_TIME = 46;    // seconds
inline constexpr std::uint8_t LOG_FILE_SWAP_SIZE = 47;    // bytes
inline constexpr std::uint8_t START_TIME = 48;
inline constexpr std::uint8_t STATE = 49;                 // alone in group STATE_GROUP
inline constexpr std::uint8_t OS_TEXT = 50;
inline constexpr std::uint8_t HARDWARE_TEXT = 51;
inline constexpr std::uint8_t ETHERNET_ADDRESS = 52;
inline constexpr std::uint8_t ACCESS_CODE_VARIANT = 53;   // of the SysAdmin's access code
inline constexpr std::uint8_t BACKUP_ENABLED = 54;
inline constexpr std::uint8_t BACKUP_DATA = 55;
inline constexpr std::uint8_t BACKUP_ABS_TIME = 56;
inline constexpr std::uint8_t BACKUP_PERIOD = 57;         // seconds
inline constexpr std::uint8_t BACKUP_COUNT = 58;
inline constexpr std::uint8_t BACKUP_PATH = 59;
inline constexpr std::uint8_t BACKUP_NODE = 60;

inline constexpr std::uint8_t STATE_GROUP = 11;           // a group index: STATE's group
}  // namespace MainUnitAttrib

// The System object (TypeID::SYSTEM).
namespace SystemObjAttrib {
inline constexpr std::uint8_t SYSTEM_ID = 3;
inline constexpr std::uint8_t SYSTEM_NAME = 4;
}  // namespace SystemObjAttrib

// An installed application (TypeID::APPLICATION); its location (attribute 1) holds exactly one element.
// The service lists 6-9 hold one element per service of the application.
namespace ApplicationAttrib {
inline constexpr std::uint8_t APP_TYPE_ID = 3;
inline constexpr std::uint8_t APP_NAME = 4;
inline constexpr std::uint8_t MAINUNIT_ID = 5;
inline constexpr std::uint8_t SERVICE_IDS = 6;
inline constexpr std::uint8_t SERVICE_NAMES = 7;
inline constexpr std::uint8_t SERVICE_PARAMETERS = 8;     // command-line parameters
inline constexpr std::uint8_t SERVICE_ACTIVE = 9;
inline constexpr std::uint8_t CONTEXTS = 10;
}  // namespace ApplicationAttrib

// An application type.
namespace AppTypeAttrib {
inline constexpr std::uint8_t APP_TYPE_NAME = 5;          // a ResString
inline constexpr std::uint8_t APP_TYPE_COMPANY = 6;
}  // namespace AppTypeAttrib

// A location (the location types of depth 1 to 4); its location (attribute 1) is the parent.
namespace LocationAttrib {
inline constexpr std::uint8_t NAME = 3;                   // a ResString
inline constexpr std::uint8_t NUMBER = 4;
}  // namespace LocationAttrib

// A context object.
namespace ContextAttrib {
inline constexpr std::uint8_t NAME = 3;                   // a ResString
inline constexpr std::uint8_t PARENT = 7;
}  // namespace ContextAttrib

}  // namespace KessVaro
