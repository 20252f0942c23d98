#pragma once
// The attributes of a service's own Service object (type 1010000) that the framework writes or reads
// by index; the attributes that mirror "sv.ini" are the configuration reader's and writer's.

#include <cstdint>

namespace KessVaro {

inline constexpr std::uint8_t SERVICE_SYSTEM_ATTRIB = 3;      // the SystemID logged on to (ID)
inline constexpr std::uint8_t SERVICE_VERSION_ATTRIB = 5;     // ServiceVersion (String)
inline constexpr std::uint8_t SERVICE_ID_ATTRIB = 6;          // ServiceID (ID)
inline constexpr std::uint8_t SERVICE_CATEGORY_ATTRIB = 8;    // 1 background service, 2 HMI (Byte)
inline constexpr std::uint8_t SERVICE_VALUES_ATTRIB = 9;      // the configured value list (Byte array)
inline constexpr std::uint8_t SERVICE_STATE_ATTRIB = 10;      // the service state (Byte), in group SERVICE_STATE_GROUP
inline constexpr std::uint8_t SERVICE_STATE_GROUP = 9;
inline constexpr std::uint8_t SERVICE_USER_ATTRIB = 11;       // the user logged on at the service (ID)
inline constexpr std::uint8_t SERVICE_PATH_ATTRIB = 12;       // the process's current folder (String)
inline constexpr std::uint8_t SERVICE_RANDOM_ATTRIB = 13;     // the log-on random number (UInt16)
inline constexpr std::uint8_t SERVICE_PORT_ATTRIB = 15;       // the port of the own connection (UInt16)
inline constexpr std::uint8_t SERVICE_NAME_ATTRIB = 16;       // ServiceName (String)
inline constexpr std::uint8_t SERVICE_PREPARED_ATTRIB = 45;   // when the object was last prepared (Tick)

}  // namespace KessVaro
