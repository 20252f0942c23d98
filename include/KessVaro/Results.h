/*
 * Gives every result of the library a fixed 32-bit signed value in the namespace KessVaro::Result,
 * grouped by area, and declares the two lookups that turn a returned code back into words. Callers
 * compare a returned code against these names, test its sign, and hand it to resultName or
 * resultText when logging. The constants hold no state and need no setup or call order, because
 * each is a constexpr value fixed at compile time. Each failure is spelled as a 32-bit hex pattern
 * cast to std::int32_t, while the informational codes are plain positive decimals. Read in file
 * order, the failure values rise strictly from the platform group up to the array group.
 */
#pragma once
// The result codes of the library, each once: 0 is success, a positive code is informational (the
// operation did its work and says how), a negative one a failure. Log lines print a code as a
// signed decimal number (the comments give it); resultName and resultText turn any code into its
// name and a short text for people.

#include <cstdint>

namespace KessVaro {

namespace Result {

// Success and informational codes.
inline constexpr std::int32_t OK = 0;
// Being positive, this and the four codes after it pass a test of code >= 0 just as OK does. A
// caller that checks only code == OK would treat them as failures, so such a caller has to name
// each one it accepts. The values run 1005001 to 1005005 with no gap.
inline constexpr std::int32_t UNCHANGED = 1005001;
// A test of code < 0 does not catch this code. Code that must act differently when the target was
// already gone has to compare for this value directly. The failure codes DELETE_NO_POSITION,
// DELETE_NO_OFFSET and DELETE_NO_OBJECT under files and folders are separate values.
inline constexpr std::int32_t ALREADY_DELETED = 1005002;
inline constexpr std::int32_t METADATA_VERSION_DIFFERS = 1005003;
// This code is positive and so counts as done, while CUSTOM_MAJOR_VERSION_DIFFERS under transport
// is negative (-1024981) and counts as a failure. Code that checks versions can therefore split
// the two cases by sign alone.
inline constexpr std::int32_t CUSTOM_MINOR_VERSION_DIFFERS = 1005004;
// This code is positive, so the work counts as done even though the name speaks of damage. By
// contrast, SNAPSHOT_OPEN_FAILED (-1019980) and SYSTEM_SNAPSHOT_MISSING (-1019964) are negative.
inline constexpr std::int32_t SNAPSHOT_DAMAGED = 1005005;

// Platform: sockets, threads, timers, the logger, the web server.
inline constexpr std::int32_t NOT_INITIALISED_PLATFORM = static_cast<std::int32_t>(0xFFD7F000);  // -2625536
// Each hex literal here is above INT32_MAX, so it has an unsigned type. static_cast to
// std::int32_t wraps it modulo 2^32. That is defined from C++20 and two's-complement on the usual
// platforms before it. For the code above, 0xFFD7F000 is 4292341760, and 4292341760 - 4294967296 =
// -2625536. For this line, 0xFFD7F1F1 - 0xFFD7F000 = 0x1F1 = 497, and -2625536 + 497 = -2625039,
// which matches the decimal beside it.
inline constexpr std::int32_t SOCKET_IN_PROGRESS = static_cast<std::int32_t>(0xFFD7F1F1);  // -2625039
// A new decimal comment can be checked against a known neighbour. For example, 0xFFD7F1FD -
// 0xFFD7F000 = 0x1FD = 509, and -2625536 + 509 = -2625027. A step of one in hex is a step of one
// in the signed value, because all these patterns share the same high bits.
inline constexpr std::int32_t SOCKET_ADDRESS_NOT_VALID = static_cast<std::int32_t>(0xFFD7F1FD);  // -2625027
inline constexpr std::int32_t WEB_THREAD_START = static_cast<std::int32_t>(0xFFD7F201);  // -2625023
// This failure is distinct from DUPLICATE_OBJID (-1009986) in the object store group. A handler
// for problems with an object id must list both values.
inline constexpr std::int32_t EMPTY_OBJID = static_cast<std::int32_t>(0xFFD7F203);  // -2625021
// The platform codes climb from -2625536 to -2624733. That is far below every other group, which
// starts at -1044998. A range test such as code <= -2624733 therefore picks out exactly this group
// among the codes defined in this header.
inline constexpr std::int32_t LISTEN_ADDRESS_UNUSABLE = static_cast<std::int32_t>(0xFFD7F208);  // -2625016
// This code and the two after it take the consecutive patterns 0xFFD7F209 to 0xFFD7F20B, which
// give -2625015, -2625014 and -2625013. SOCKET_IN_PROGRESS and SOCKET_ADDRESS_NOT_VALID are lower
// and not adjacent, so the SOCKET_ prefix does not mark one contiguous range.
inline constexpr std::int32_t SOCKET_TIMED_OUT = static_cast<std::int32_t>(0xFFD7F209);  // -2625015
inline constexpr std::int32_t SOCKET_NET_UNREACHABLE = static_cast<std::int32_t>(0xFFD7F20A);  // -2625014
inline constexpr std::int32_t SOCKET_HOST_UNREACHABLE = static_cast<std::int32_t>(0xFFD7F20B);  // -2625013
// This code is separate from LOG_DIR_CREATE and LOG_DIR_MISSING in the service group, from
// LOG_PATH under files, and from the LOG_ message codes under commands. Each is a different
// number, so a handler has to match each one by name.
inline constexpr std::int32_t LOG_FILE_OPEN = static_cast<std::int32_t>(0xFFD7F301);  // -2624767
// THREAD_RUNNING and TIMER_RUNNING are different values (0xFFD7F311 and 0xFFD7F322, which are 17
// apart), and so are THREAD_START and TIMER_START. A check for one kind never matches the other.
inline constexpr std::int32_t THREAD_RUNNING = static_cast<std::int32_t>(0xFFD7F311);  // -2624751
inline constexpr std::int32_t THREAD_START = static_cast<std::int32_t>(0xFFD7F312);  // -2624750
inline constexpr std::int32_t THREAD_STOP_TIMEOUT = static_cast<std::int32_t>(0xFFD7F313);  // -2624749
// Three "not initialised" failures exist, each with its own value: this one at -2624735,
// NOT_INITIALISED_PLATFORM at -2625536 and NOT_INITIALISED at -1004899 in the object store group.
// Comparing with only one of them misses the other two.
inline constexpr std::int32_t TIMER_NOT_INITIALISED = static_cast<std::int32_t>(0xFFD7F321);  // -2624735
inline constexpr std::int32_t TIMER_RUNNING = static_cast<std::int32_t>(0xFFD7F322);  // -2624734
inline constexpr std::int32_t TIMER_START = static_cast<std::int32_t>(0xFFD7F323);  // -2624733

// MainUnit frame, routing and system changes.
inline constexpr std::int32_t MU_NOT_STARTED = static_cast<std::int32_t>(0xFFF00DFA);  // -1044998
// The MainUnit group begins at 0xFFF00DFA. Here 0x100000000 - 0xFFF00DFA = 0xFF206 = 1044998, so
// that code is -1044998. This line's 0xFFF00DFB is one higher, -1044997. Every group from here to
// the end shares the 0xFFF0 high half, so their values all lie between -1048576 and -983041.
inline constexpr std::int32_t MU_WRONG_STATE = static_cast<std::int32_t>(0xFFF00DFB);  // -1044997
inline constexpr std::int32_t CONF_UNREADABLE = static_cast<std::int32_t>(0xFFF00DFC);  // -1044996
// No code in this header takes 0xFFF00DFD, so the values step from -1044996 straight to -1044994.
// A code added to this group keeps the rising order as long as its value stays between its
// neighbours.
inline constexpr std::int32_t SERVICE_DISCONNECTED = static_cast<std::int32_t>(0xFFF00DFE);  // -1044994
inline constexpr std::int32_t LINK_UNAVAILABLE = static_cast<std::int32_t>(0xFFF00DFF);  // -1044993
inline constexpr std::int32_t NO_SERVICE_RECEIVER = static_cast<std::int32_t>(0xFFF00E00);  // -1044992
inline constexpr std::int32_t UNKNOWN_SENDER_MU = static_cast<std::int32_t>(0xFFF00E01);  // -1044991
inline constexpr std::int32_t NO_MU_RECEIVER = static_cast<std::int32_t>(0xFFF00E02);  // -1044990
inline constexpr std::int32_t NO_MU_SERVICES_RECEIVER = static_cast<std::int32_t>(0xFFF00E03);  // -1044989
// This failure is separate from CONF_FILE_SAVE (-1019985) in the files group. Code that reacts to
// a failed save must list each value it cares about.
inline constexpr std::int32_t SYSTEM_SAVE_FAILED = static_cast<std::int32_t>(0xFFF00E06);  // -1044986
// SYSTEM_DEST_EXISTS, SERVICE_DEST_EXISTS, COPY_DEST_EXISTS and DEST_SYSTEM_EXISTS (-1037397, in
// the log-on group) are four distinct values. Likewise, SYSTEM_DEST_MISSING differs from
// SYSTEM_DIR_MISSING (-1019965) under files.
inline constexpr std::int32_t SYSTEM_DEST_EXISTS = static_cast<std::int32_t>(0xFFF00E07);  // -1044985
inline constexpr std::int32_t SYSTEM_DEST_MISSING = static_cast<std::int32_t>(0xFFF00E08);  // -1044984
inline constexpr std::int32_t SERVICE_DEST_EXISTS = static_cast<std::int32_t>(0xFFF00E09);  // -1044983
inline constexpr std::int32_t SERVICE_DEST_MISSING = static_cast<std::int32_t>(0xFFF00E0A);  // -1044982
// The MOVE and COPY variants are adjacent but separate values (-1044981 and -1044980). A handler
// that treats both alike must test both.
inline constexpr std::int32_t MOVE_SOURCE_NOT_CURRENT = static_cast<std::int32_t>(0xFFF00E0B);  // -1044981
inline constexpr std::int32_t COPY_SOURCE_NOT_CURRENT = static_cast<std::int32_t>(0xFFF00E0C);  // -1044980
inline constexpr std::int32_t COPY_DEST_EXISTS = static_cast<std::int32_t>(0xFFF00E0D);  // -1044979
inline constexpr std::int32_t SWITCH_TO_CURRENT = static_cast<std::int32_t>(0xFFF00E0E);  // -1044978
inline constexpr std::int32_t UNKNOWN_RECEIVE_GROUP = static_cast<std::int32_t>(0xFFF00E0F);  // -1044977
inline constexpr std::int32_t SYSTEM_CMD_UNKNOWN = static_cast<std::int32_t>(0xFFF00E10);  // -1044976
inline constexpr std::int32_t ADD_SERVICE_FAILED = static_cast<std::int32_t>(0xFFF00E11);  // -1044975
inline constexpr std::int32_t FILES_REQUEST_WRITE = static_cast<std::int32_t>(0xFFF00E12);  // -1044974
// The backup and restore codes pair READ-side names (…_UNREADABLE) with WRITE-side names
// (…_WRITE). No code in this header takes 0xFFF00E16, so the values step from
// BACKUP_RESPONSE_UNREADABLE (-1044971) to RESTORE_UNREADABLE (-1044969).
inline constexpr std::int32_t BACKUP_UNREADABLE = static_cast<std::int32_t>(0xFFF00E13);  // -1044973
inline constexpr std::int32_t BACKUP_RESPONSE_WRITE = static_cast<std::int32_t>(0xFFF00E14);  // -1044972
inline constexpr std::int32_t BACKUP_RESPONSE_UNREADABLE = static_cast<std::int32_t>(0xFFF00E15);  // -1044971
inline constexpr std::int32_t RESTORE_UNREADABLE = static_cast<std::int32_t>(0xFFF00E17);  // -1044969
inline constexpr std::int32_t RESTORE_RESPONSE_WRITE = static_cast<std::int32_t>(0xFFF00E18);  // -1044968

// History.
inline constexpr std::int32_t HISTORY_RANGE = static_cast<std::int32_t>(0xFFF02181);  // -1039999
// The history group starts at 0xFFF02181. Here 0x100000000 - 0xFFF02181 = 0xFDE7F = 1039999, so
// that code is -1039999. The group then runs without a gap up to HISTORY_TOO_MANY_FILES at
// -1039978, which is 22 codes in all.
inline constexpr std::int32_t HISTORY_BUSY = static_cast<std::int32_t>(0xFFF02182);  // -1039998
inline constexpr std::int32_t HISTORY_NOT_PREPARED = static_cast<std::int32_t>(0xFFF02183);  // -1039997
// HISTORY_STOPPED, HISTORY_PREPARING, HISTORY_NOT_PREPARED, HISTORY_STATE and HISTORY_OFF are five
// separate values. Code that waits on or reports the history state must name each one it handles.
inline constexpr std::int32_t HISTORY_STOPPED = static_cast<std::int32_t>(0xFFF02184);  // -1039996
inline constexpr std::int32_t HISTORY_PREPARING = static_cast<std::int32_t>(0xFFF02185);  // -1039995
inline constexpr std::int32_t HISTORY_UNKNOWN_REMOVE = static_cast<std::int32_t>(0xFFF02186);  // -1039994
inline constexpr std::int32_t NOT_HISTORY_FILTER = static_cast<std::int32_t>(0xFFF02187);  // -1039993
// HISTORY_SERVICE_SOURCE and HISTORY_MU_SOURCE are adjacent values. They are distinct from the
// general routing failures of the MainUnit group, such as NO_SERVICE_RECEIVER.
inline constexpr std::int32_t HISTORY_SERVICE_SOURCE = static_cast<std::int32_t>(0xFFF02188);  // -1039992
inline constexpr std::int32_t HISTORY_MU_SOURCE = static_cast<std::int32_t>(0xFFF02189);  // -1039991
// Request and response each have a _WRITE and a _READ code, giving four consecutive values from
// -1039990 to -1039987. The side and direction are carried only by which of the four a caller
// receives.
inline constexpr std::int32_t HISTORY_REQUEST_WRITE = static_cast<std::int32_t>(0xFFF0218A);  // -1039990
inline constexpr std::int32_t HISTORY_REQUEST_READ = static_cast<std::int32_t>(0xFFF0218B);  // -1039989
inline constexpr std::int32_t HISTORY_RESPONSE_WRITE = static_cast<std::int32_t>(0xFFF0218C);  // -1039988
inline constexpr std::int32_t HISTORY_RESPONSE_READ = static_cast<std::int32_t>(0xFFF0218D);  // -1039987
inline constexpr std::int32_t HISTORY_NO_RECEIVER = static_cast<std::int32_t>(0xFFF0218E);  // -1039986
inline constexpr std::int32_t HISTORY_SEND = static_cast<std::int32_t>(0xFFF0218F);  // -1039985
inline constexpr std::int32_t HISTORY_UNKNOWN_REQUEST = static_cast<std::int32_t>(0xFFF02190);  // -1039984
inline constexpr std::int32_t HISTORY_REQUEST_PRESENT = static_cast<std::int32_t>(0xFFF02191);  // -1039983
inline constexpr std::int32_t HISTORY_STATE = static_cast<std::int32_t>(0xFFF02192);  // -1039982
// This failure is separate from HISTORY_RANGE (-1039999) at the head of the group. It is also
// separate from HISTORY_REQUESTS_LIMIT (-1039979).
inline constexpr std::int32_t HISTORY_REQUEST_RANGE = static_cast<std::int32_t>(0xFFF02193);  // -1039981
inline constexpr std::int32_t HISTORY_OFF = static_cast<std::int32_t>(0xFFF02194);  // -1039980
inline constexpr std::int32_t HISTORY_REQUESTS_LIMIT = static_cast<std::int32_t>(0xFFF02195);  // -1039979
inline constexpr std::int32_t HISTORY_TOO_MANY_FILES = static_cast<std::int32_t>(0xFFF02196);  // -1039978

// Service framework: configuration, modes, actions.
inline constexpr std::int32_t ONLINE_MODE_ACTIVE = static_cast<std::int32_t>(0xFFF02B45);  // -1037499
// No code in this header takes 0xFFF02B46, so the values step from ONLINE_MODE_ACTIVE (-1037499)
// to this one (-1037497). From here through the arrays group, the value of each code matches its
// position in file order.
inline constexpr std::int32_t NO_MODE = static_cast<std::int32_t>(0xFFF02B47);  // -1037497
inline constexpr std::int32_t CONFIG_AFTER_INIT = static_cast<std::int32_t>(0xFFF02B48);  // -1037496
inline constexpr std::int32_t RESOURCES_MISSING = static_cast<std::int32_t>(0xFFF02B49);  // -1037495
inline constexpr std::int32_t DATA_MISSING = static_cast<std::int32_t>(0xFFF02B4A);  // -1037494
inline constexpr std::int32_t SERVICE_DIR = static_cast<std::int32_t>(0xFFF02B4B);  // -1037493
// The log-folder codes here are separate from LOG_PATH (-1019951) in the files group and from
// LOG_FILE_OPEN in the platform group.
inline constexpr std::int32_t LOG_DIR_CREATE = static_cast<std::int32_t>(0xFFF02B4C);  // -1037492
inline constexpr std::int32_t LOG_DIR_MISSING = static_cast<std::int32_t>(0xFFF02B4D);  // -1037491
// This code differs from HIST_PATH (-1019950), HIST_BACKUP_PATH (-1019949) and
// HISTORY_TOO_MANY_FILES. Despite the shared stem, nothing in the numbers links them.
inline constexpr std::int32_t HISTORY_DIR = static_cast<std::int32_t>(0xFFF02B4E);  // -1037490
inline constexpr std::int32_t OFFLINE_MODE = static_cast<std::int32_t>(0xFFF02B4F);  // -1037489
// NOT_CONNECTED is only one of many codes that end in NOT_CONNECTED, such as MU_NOT_CONNECTED,
// SERVICE_NOT_CONNECTED, NODE_NOT_CONNECTED, TRANSACTION_NOT_CONNECTED and SYNC_NOT_CONNECTED.
// Each of them is a distinct value, so a catch-all for lost connections must list each one.
inline constexpr std::int32_t NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02B50);  // -1037488
inline constexpr std::int32_t CONNECTION_ACTIVE = static_cast<std::int32_t>(0xFFF02B51);  // -1037487
inline constexpr std::int32_t SYNC_BUSY = static_cast<std::int32_t>(0xFFF02B52);  // -1037486
// LOGON_ACTIVE, LOGON_OFFLINE, LOGON_NOT_ONLINE and SESSION_NOT_ONLINE are consecutive values from
// -1037485 to -1037482, in the same group as OFFLINE_MODE and ONLINE_MODE_ACTIVE.
inline constexpr std::int32_t LOGON_ACTIVE = static_cast<std::int32_t>(0xFFF02B53);  // -1037485
inline constexpr std::int32_t LOGON_OFFLINE = static_cast<std::int32_t>(0xFFF02B54);  // -1037484
inline constexpr std::int32_t LOGON_NOT_ONLINE = static_cast<std::int32_t>(0xFFF02B55);  // -1037483
inline constexpr std::int32_t SESSION_NOT_ONLINE = static_cast<std::int32_t>(0xFFF02B56);  // -1037482
// CONFIG_OPEN (-1037481) and CONFIG_NOT_OPEN (-1037412) lie 69 apart, in different groups. A test
// for either must use the exact name.
inline constexpr std::int32_t CONFIG_OPEN = static_cast<std::int32_t>(0xFFF02B57);  // -1037481
inline constexpr std::int32_t SAVE_ANY_SNAPSHOT = static_cast<std::int32_t>(0xFFF02B58);  // -1037480
inline constexpr std::int32_t CONFIG_KIND = static_cast<std::int32_t>(0xFFF02B59);  // -1037479

// Rights.
inline constexpr std::int32_t NO_READ_ACCESS = static_cast<std::int32_t>(0xFFF02B5A);  // -1037478
// The rights group continues straight on from CONFIG_KIND (0xFFF02B59) with 0xFFF02B5A. The
// section comments split one unbroken run of values rather than marking separate ranges.
inline constexpr std::int32_t NO_WRITE_ACCESS = static_cast<std::int32_t>(0xFFF02B5B);  // -1037477
inline constexpr std::int32_t READ_ONLY_OBJECT = static_cast<std::int32_t>(0xFFF02B5C);  // -1037476
inline constexpr std::int32_t GUEST_SESSION = static_cast<std::int32_t>(0xFFF02B5D);  // -1037475
// No code in this header takes 0xFFF02B5E, so the values step from GUEST_SESSION (-1037475) to
// REQUEST_BUSY (-1037473).
inline constexpr std::int32_t REQUEST_BUSY = static_cast<std::int32_t>(0xFFF02B5F);  // -1037473
inline constexpr std::int32_t DIFFERENT_TYPES = static_cast<std::int32_t>(0xFFF02B60);  // -1037472
inline constexpr std::int32_t EMPTY_CONFIG_DIR = static_cast<std::int32_t>(0xFFF02B61);  // -1037471

// Log-on, log-off, sessions.
inline constexpr std::int32_t UNKNOWN_USER = static_cast<std::int32_t>(0xFFF02B63);  // -1037469
// This code differs from SWITCH_WRONG_PASSWORD (-1037415), just as UNKNOWN_USER differs from
// SWITCH_UNKNOWN_USER and EMPTY_USERID from SWITCH_EMPTY_USERID. A handler written for log-on
// codes does not match their SWITCH_ counterparts.
inline constexpr std::int32_t WRONG_PASSWORD = static_cast<std::int32_t>(0xFFF02B64);  // -1037468
inline constexpr std::int32_t LOGON_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02B65);  // -1037467
inline constexpr std::int32_t LOGON_SEND = static_cast<std::int32_t>(0xFFF02B66);  // -1037466
inline constexpr std::int32_t LOGON_ANSWER_SEND = static_cast<std::int32_t>(0xFFF02B67);  // -1037465
// The LOGON_, LOGOFF_, SESSION_ and SWITCH_ families each carry their own TOO_LONG, UNREADABLE,
// SEND, ANSWER_SEND, UNKNOWN_SERVICE and RESPONSE_UNREADABLE codes. Only the prefix tells which
// step failed.
inline constexpr std::int32_t LOGON_TOO_LONG = static_cast<std::int32_t>(0xFFF02B68);  // -1037464
inline constexpr std::int32_t LOGON_UNREADABLE = static_cast<std::int32_t>(0xFFF02B69);  // -1037463
inline constexpr std::int32_t LOGON_UNKNOWN_SERVICE = static_cast<std::int32_t>(0xFFF02B6A);  // -1037462
inline constexpr std::int32_t LOGON_RESPONSE_UNREADABLE = static_cast<std::int32_t>(0xFFF02B6C);  // -1037460
inline constexpr std::int32_t SYNCHRONISING = static_cast<std::int32_t>(0xFFF02B6D);  // -1037459
inline constexpr std::int32_t ALREADY_LOGGED_ON = static_cast<std::int32_t>(0xFFF02B6E);  // -1037458
// The EMPTY_ codes are all distinct values spread over several groups: EMPTY_LOGON_SYSTEMID,
// EMPTY_USERID, EMPTY_LOGON_SERVICEID, EMPTY_SERVICEID, EMPTY_HMI_NAME, EMPTY_CONFIG_DIR,
// EMPTY_APP_TYPE, EMPTY_APP_TYPE_ID, the SYNC_EMPTY_ three and EMPTY_OBJID in the platform group.
inline constexpr std::int32_t EMPTY_LOGON_SYSTEMID = static_cast<std::int32_t>(0xFFF02B6F);  // -1037457
inline constexpr std::int32_t OTHER_SYSTEM = static_cast<std::int32_t>(0xFFF02B70);  // -1037456
inline constexpr std::int32_t EMPTY_USERID = static_cast<std::int32_t>(0xFFF02B72);  // -1037454
inline constexpr std::int32_t EMPTY_LOGON_SERVICEID = static_cast<std::int32_t>(0xFFF02B73);  // -1037453
inline constexpr std::int32_t NO_MU_ENTRY = static_cast<std::int32_t>(0xFFF02B74);  // -1037452
// GUESTS_ONLY and NO_GUESTS are adjacent (-1037451 and -1037450). Both are separate from
// GUEST_SESSION in the rights group and from GUEST_TIMEOUT just below.
inline constexpr std::int32_t GUESTS_ONLY = static_cast<std::int32_t>(0xFFF02B75);  // -1037451
inline constexpr std::int32_t NO_GUESTS = static_cast<std::int32_t>(0xFFF02B76);  // -1037450
inline constexpr std::int32_t GUEST_TIMEOUT = static_cast<std::int32_t>(0xFFF02B77);  // -1037449
// The log-off codes mirror the log-on ones but have their own values. LOGOFF_TOO_LONG is -1037448,
// while LOGON_TOO_LONG is -1037464.
inline constexpr std::int32_t LOGOFF_TOO_LONG = static_cast<std::int32_t>(0xFFF02B78);  // -1037448
inline constexpr std::int32_t LOGOFF_UNREADABLE = static_cast<std::int32_t>(0xFFF02B79);  // -1037447
inline constexpr std::int32_t LOGOFF_SEND = static_cast<std::int32_t>(0xFFF02B7A);  // -1037446
inline constexpr std::int32_t LOGOFF_ANSWER_SEND = static_cast<std::int32_t>(0xFFF02B7B);  // -1037445
// No code in this header takes 0xFFF02B7C, so the values step from LOGOFF_ANSWER_SEND (-1037445)
// to LOGOFF_RESPONSE_UNREADABLE (-1037443).
inline constexpr std::int32_t LOGOFF_RESPONSE_UNREADABLE = static_cast<std::int32_t>(0xFFF02B7D);  // -1037443
inline constexpr std::int32_t LOGOFF_UNKNOWN_SERVICE = static_cast<std::int32_t>(0xFFF02B7E);  // -1037442
inline constexpr std::int32_t NOT_LOGGED_ON = static_cast<std::int32_t>(0xFFF02B7F);  // -1037441
// The session codes run from -1037440 to -1037426. Gaps at 0xFFF02B88 and 0xFFF02B90 fall before
// SESSION_RESPONSE_UNREADABLE and SWITCH_UNREADABLE.
inline constexpr std::int32_t SESSION_NOT_BACKGROUND = static_cast<std::int32_t>(0xFFF02B80);  // -1037440
inline constexpr std::int32_t SESSION_TOO_LONG = static_cast<std::int32_t>(0xFFF02B81);  // -1037439
inline constexpr std::int32_t SESSION_UNREADABLE = static_cast<std::int32_t>(0xFFF02B82);  // -1037438
inline constexpr std::int32_t SESSION_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02B83);  // -1037437
inline constexpr std::int32_t SESSION_SEND = static_cast<std::int32_t>(0xFFF02B84);  // -1037436
inline constexpr std::int32_t SESSION_ANSWER_SEND = static_cast<std::int32_t>(0xFFF02B85);  // -1037435
inline constexpr std::int32_t SESSION_UNKNOWN_SERVICE = static_cast<std::int32_t>(0xFFF02B86);  // -1037434
// This failure is separate from SWITCH_NOT_AUTHENTICATED (-1037420) and from NO_AUTHENTICATION
// (-1037251) in the applications group.
inline constexpr std::int32_t NOT_AUTHENTICATED = static_cast<std::int32_t>(0xFFF02B87);  // -1037433
inline constexpr std::int32_t SESSION_RESPONSE_UNREADABLE = static_cast<std::int32_t>(0xFFF02B89);  // -1037431
inline constexpr std::int32_t HMI_SESSION = static_cast<std::int32_t>(0xFFF02B8A);  // -1037430
inline constexpr std::int32_t SESSION_HANDLE_RESERVED = static_cast<std::int32_t>(0xFFF02B8B);  // -1037429
// NO_SESSION and UNKNOWN_SESSION are adjacent but separate values, and SESSION_HANDLE_RESERVED
// sits just below them.
inline constexpr std::int32_t NO_SESSION = static_cast<std::int32_t>(0xFFF02B8C);  // -1037428
inline constexpr std::int32_t UNKNOWN_SESSION = static_cast<std::int32_t>(0xFFF02B8D);  // -1037427
inline constexpr std::int32_t OWN_BACKGROUND_SWITCH = static_cast<std::int32_t>(0xFFF02B8E);  // -1037426
inline constexpr std::int32_t SWITCH_RESPONSE_UNREADABLE = static_cast<std::int32_t>(0xFFF02B8F);  // -1037425
inline constexpr std::int32_t SWITCH_UNREADABLE = static_cast<std::int32_t>(0xFFF02B91);  // -1037423
inline constexpr std::int32_t SWITCH_TOO_LONG = static_cast<std::int32_t>(0xFFF02B92);  // -1037422
inline constexpr std::int32_t SWITCH_UNKNOWN_SERVICE = static_cast<std::int32_t>(0xFFF02B93);  // -1037421
inline constexpr std::int32_t SWITCH_NOT_AUTHENTICATED = static_cast<std::int32_t>(0xFFF02B94);  // -1037420
inline constexpr std::int32_t SWITCH_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02B95);  // -1037419
inline constexpr std::int32_t SWITCH_ANSWER_SEND = static_cast<std::int32_t>(0xFFF02B96);  // -1037418
inline constexpr std::int32_t SWITCH_SEND = static_cast<std::int32_t>(0xFFF02B97);  // -1037417
inline constexpr std::int32_t SWITCH_UNKNOWN_USER = static_cast<std::int32_t>(0xFFF02B98);  // -1037416
inline constexpr std::int32_t SWITCH_WRONG_PASSWORD = static_cast<std::int32_t>(0xFFF02B99);  // -1037415
inline constexpr std::int32_t SWITCH_EMPTY_USERID = static_cast<std::int32_t>(0xFFF02B9A);  // -1037414
// No code in this header takes 0xFFF02B9B, 0xFFF02B9D, 0xFFF02B9E, 0xFFF02BA0, 0xFFF02BA2 or
// 0xFFF02BA4, so the values from here to CREATE_WINDOW do not step by one.
inline constexpr std::int32_t CONFIG_NOT_OPEN = static_cast<std::int32_t>(0xFFF02B9C);  // -1037412
inline constexpr std::int32_t TARGET_DIR = static_cast<std::int32_t>(0xFFF02B9F);  // -1037409
inline constexpr std::int32_t NAME_TOO_LONG = static_cast<std::int32_t>(0xFFF02BA1);  // -1037407
inline constexpr std::int32_t WRONG_CATEGORY = static_cast<std::int32_t>(0xFFF02BA3);  // -1037405
inline constexpr std::int32_t REGISTER_CLASS = static_cast<std::int32_t>(0xFFF02BA5);  // -1037403
inline constexpr std::int32_t CREATE_WINDOW = static_cast<std::int32_t>(0xFFF02BA6);  // -1037402
inline constexpr std::int32_t EVT_TYPE = static_cast<std::int32_t>(0xFFF02BA7);  // -1037401
inline constexpr std::int32_t NOT_ANSWERED = static_cast<std::int32_t>(0xFFF02BA8);  // -1037400
// SYSTEMID_REFUSED sits between NOT_ANSWERED and DEST_SYSTEM_EXISTS, with 0xFFF02BAA untaken. Its
// value is -1037399.
inline constexpr std::int32_t SYSTEMID_REFUSED = static_cast<std::int32_t>(0xFFF02BA9);  // -1037399
inline constexpr std::int32_t DEST_SYSTEM_EXISTS = static_cast<std::int32_t>(0xFFF02BAB);  // -1037397
inline constexpr std::int32_t EMPTY_SERVICEID = static_cast<std::int32_t>(0xFFF02BAC);  // -1037396
// SYNC_EMPTY_FIRST_ID, SYNC_EMPTY_SECOND_ID and SYNC_EMPTY_MAINUNIT_ID belong to this run, not to
// the synchronisation group further down, which starts at -1037238. A range test on that group
// would miss them.
inline constexpr std::int32_t SYNC_EMPTY_FIRST_ID = static_cast<std::int32_t>(0xFFF02BAD);  // -1037395
inline constexpr std::int32_t SYNC_EMPTY_SECOND_ID = static_cast<std::int32_t>(0xFFF02BAE);  // -1037394
inline constexpr std::int32_t SYNC_EMPTY_MAINUNIT_ID = static_cast<std::int32_t>(0xFFF02BAF);  // -1037393
inline constexpr std::int32_t EMPTY_HMI_NAME = static_cast<std::int32_t>(0xFFF02BB0);  // -1037392
// CHANGE_NO_RECEIVER is one of several "no receiver" values, along with NO_SERVICE_RECEIVER,
// NO_MU_RECEIVER, NO_MU_SERVICES_RECEIVER, HISTORY_NO_RECEIVER and NO_RECEIVER under transport.
// Each is distinct.
inline constexpr std::int32_t CHANGE_NO_RECEIVER = static_cast<std::int32_t>(0xFFF02BB1);  // -1037391
inline constexpr std::int32_t CHANGE_MANY_RECEIVERS = static_cast<std::int32_t>(0xFFF02BB2);  // -1037390
inline constexpr std::int32_t CHANGE_WRITE = static_cast<std::int32_t>(0xFFF02BB3);  // -1037389
inline constexpr std::int32_t BODY_UNREADABLE = static_cast<std::int32_t>(0xFFF02BB4);  // -1037388

// Transactions.
inline constexpr std::int32_t TRANSACTION_HANDLE_NOT_EMPTY = static_cast<std::int32_t>(0xFFF02BB5);  // -1037387
// NO_TRANSACTION (-1037386) and UNKNOWN_TRANSACTION (-1037384) are separate codes, and no code
// takes 0xFFF02BB7 between them.
inline constexpr std::int32_t NO_TRANSACTION = static_cast<std::int32_t>(0xFFF02BB6);  // -1037386
inline constexpr std::int32_t UNKNOWN_TRANSACTION = static_cast<std::int32_t>(0xFFF02BB8);  // -1037384
inline constexpr std::int32_t TRANSACTION_STATE = static_cast<std::int32_t>(0xFFF02BB9);  // -1037383
inline constexpr std::int32_t TRANSACTION_REQUEST_WRITE = static_cast<std::int32_t>(0xFFF02BBA);  // -1037382
inline constexpr std::int32_t TRANSACTION_REQUEST_READ = static_cast<std::int32_t>(0xFFF02BBB);  // -1037381
// No code takes 0xFFF02BBC or 0xFFF02BBE here, so the read codes step by two around them.
inline constexpr std::int32_t TRANSACTION_RESPONSE_READ = static_cast<std::int32_t>(0xFFF02BBD);  // -1037379
inline constexpr std::int32_t TRANSACTION_PUBLISH_READ = static_cast<std::int32_t>(0xFFF02BBF);  // -1037377
inline constexpr std::int32_t TRANSACTION_OBJ_HEADER_WRITE = static_cast<std::int32_t>(0xFFF02BC0);  // -1037376
inline constexpr std::int32_t TRANSACTION_HEADER_READ = static_cast<std::int32_t>(0xFFF02BC1);  // -1037375
inline constexpr std::int32_t TRANSACTION_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02BC3);  // -1037373
inline constexpr std::int32_t TRANSACTION_SEND = static_cast<std::int32_t>(0xFFF02BC4);  // -1037372
inline constexpr std::int32_t TRANSACTION_ANSWER_SEND = static_cast<std::int32_t>(0xFFF02BC5);  // -1037371
inline constexpr std::int32_t TRANSACTION_UNKNOWN_SERVICE = static_cast<std::int32_t>(0xFFF02BC6);  // -1037370
// The transaction group ends at -1037369, and the object message group begins at the very next
// value, -1037368.
inline constexpr std::int32_t TRANSACTION_NO_OWN_ENTRY = static_cast<std::int32_t>(0xFFF02BC7);  // -1037369

// Object messages.
inline constexpr std::int32_t OBJ_PUBLISH_HEAD_WRITE = static_cast<std::int32_t>(0xFFF02BC8);  // -1037368
inline constexpr std::int32_t OBJ_PUBLISH_HEADER_WRITE = static_cast<std::int32_t>(0xFFF02BC9);  // -1037367
inline constexpr std::int32_t GRP_HEADER_APPEND = static_cast<std::int32_t>(0xFFF02BCA);  // -1037366
// This code, WRITE_GRP_TOO_LARGE (-1037360) and ATTR_TOO_LARGE (-1037359) are three separate size
// failures.
inline constexpr std::int32_t OBJ_GRP_TOO_LARGE = static_cast<std::int32_t>(0xFFF02BCB);  // -1037365
inline constexpr std::int32_t GRP_HEADER_READ = static_cast<std::int32_t>(0xFFF02BCC);  // -1037364
inline constexpr std::int32_t GRP_PUBLISH_HEAD_WRITE = static_cast<std::int32_t>(0xFFF02BCD);  // -1037363
inline constexpr std::int32_t GRP_PUBLISH_HEADER_WRITE = static_cast<std::int32_t>(0xFFF02BCE);  // -1037362
inline constexpr std::int32_t WRITE_GRP_HEADER_APPEND = static_cast<std::int32_t>(0xFFF02BCF);  // -1037361
inline constexpr std::int32_t WRITE_GRP_TOO_LARGE = static_cast<std::int32_t>(0xFFF02BD0);  // -1037360
inline constexpr std::int32_t ATTR_TOO_LARGE = static_cast<std::int32_t>(0xFFF02BD1);  // -1037359
inline constexpr std::int32_t ATTR_HEAD_WRITE = static_cast<std::int32_t>(0xFFF02BD2);  // -1037358
inline constexpr std::int32_t ATTR_HEADER_WRITE = static_cast<std::int32_t>(0xFFF02BD3);  // -1037357
inline constexpr std::int32_t ATTR_HEADER_APPEND = static_cast<std::int32_t>(0xFFF02BD4);  // -1037356
inline constexpr std::int32_t OBJ_PUBLISH_HEAD_READ = static_cast<std::int32_t>(0xFFF02BD5);  // -1037355
inline constexpr std::int32_t OBJ_PUBLISH_HEADER_READ = static_cast<std::int32_t>(0xFFF02BD6);  // -1037354
inline constexpr std::int32_t GRP_PUBLISH_HEAD_READ = static_cast<std::int32_t>(0xFFF02BD7);  // -1037353
inline constexpr std::int32_t GRP_PUBLISH_HEADER_READ = static_cast<std::int32_t>(0xFFF02BD8);  // -1037352
inline constexpr std::int32_t ATTR_PUBLISH_HEAD_READ = static_cast<std::int32_t>(0xFFF02BD9);  // -1037351
inline constexpr std::int32_t ATTR_PUBLISH_HEADER_READ = static_cast<std::int32_t>(0xFFF02BDA);  // -1037350
inline constexpr std::int32_t ATTR_HEADER_READ = static_cast<std::int32_t>(0xFFF02BDB);  // -1037349
inline constexpr std::int32_t OBJ_REQUEST_HEAD_WRITE = static_cast<std::int32_t>(0xFFF02BDC);  // -1037348
inline constexpr std::int32_t OBJ_REQUEST_HEADER_WRITE = static_cast<std::int32_t>(0xFFF02BDD);  // -1037347
inline constexpr std::int32_t GRP_REQUEST_HEAD_WRITE = static_cast<std::int32_t>(0xFFF02BDE);  // -1037346
inline constexpr std::int32_t GRP_REQUEST_HEADER_WRITE = static_cast<std::int32_t>(0xFFF02BDF);  // -1037345
// No code in this header takes 0xFFF02BE0 or 0xFFF02BE1. The request codes therefore jump from
// GRP_REQUEST_HEADER_WRITE (-1037345) to OBJ_REQUEST_HEAD_READ (-1037342).
inline constexpr std::int32_t OBJ_REQUEST_HEAD_READ = static_cast<std::int32_t>(0xFFF02BE2);  // -1037342
inline constexpr std::int32_t OBJ_REQUEST_HEADER_READ = static_cast<std::int32_t>(0xFFF02BE3);  // -1037341
inline constexpr std::int32_t GRP_REQUEST_HEAD_READ = static_cast<std::int32_t>(0xFFF02BE4);  // -1037340
inline constexpr std::int32_t GRP_REQUEST_HEADER_READ = static_cast<std::int32_t>(0xFFF02BE5);  // -1037339
inline constexpr std::int32_t ATTR_REQUEST_HEAD_READ = static_cast<std::int32_t>(0xFFF02BE6);  // -1037338
inline constexpr std::int32_t ATTR_REQUEST_HEADER_READ = static_cast<std::int32_t>(0xFFF02BE7);  // -1037337
inline constexpr std::int32_t REQUEST_TYPE = static_cast<std::int32_t>(0xFFF02BE8);  // -1037336
inline constexpr std::int32_t CREATE_CONTENT = static_cast<std::int32_t>(0xFFF02BE9);  // -1037335
// OBJECT_EXISTS, LOCATION_EXISTS and OBJECT_MISSING are consecutive values. They are separate from
// FILE_EXISTS and DELETE_NO_OBJECT in the files group and from DUPLICATE_OBJID in the object
// store.
inline constexpr std::int32_t OBJECT_EXISTS = static_cast<std::int32_t>(0xFFF02BEA);  // -1037334
inline constexpr std::int32_t LOCATION_EXISTS = static_cast<std::int32_t>(0xFFF02BEB);  // -1037333
inline constexpr std::int32_t OBJECT_MISSING = static_cast<std::int32_t>(0xFFF02BEC);  // -1037332
// SYNC_PUBLISH_HEAD_WRITE, SYNC_PUBLISH_HEADER_WRITE, SYNC_RECORD_READ and SYNC_HEADER_READ sit
// inside the object message run (-1037331 to -1037328), far from the SYNC_ codes of the
// synchronisation group.
inline constexpr std::int32_t SYNC_PUBLISH_HEAD_WRITE = static_cast<std::int32_t>(0xFFF02BED);  // -1037331
inline constexpr std::int32_t SYNC_PUBLISH_HEADER_WRITE = static_cast<std::int32_t>(0xFFF02BEE);  // -1037330
inline constexpr std::int32_t SYNC_RECORD_READ = static_cast<std::int32_t>(0xFFF02BEF);  // -1037329
inline constexpr std::int32_t SYNC_HEADER_READ = static_cast<std::int32_t>(0xFFF02BF0);  // -1037328
inline constexpr std::int32_t OBJ_RESPONSE_HEAD_WRITE = static_cast<std::int32_t>(0xFFF02BF1);  // -1037327
inline constexpr std::int32_t OBJ_RESPONSE_HEADER_WRITE = static_cast<std::int32_t>(0xFFF02BF2);  // -1037326
inline constexpr std::int32_t OBJ_RESPONSE_HEAD_READ = static_cast<std::int32_t>(0xFFF02BF3);  // -1037325
inline constexpr std::int32_t OBJ_RESPONSE_HEADER_READ = static_cast<std::int32_t>(0xFFF02BF4);  // -1037324
inline constexpr std::int32_t GRP_RESPONSE_HEAD_READ = static_cast<std::int32_t>(0xFFF02BF5);  // -1037323
inline constexpr std::int32_t GRP_RESPONSE_HEADER_READ = static_cast<std::int32_t>(0xFFF02BF6);  // -1037322
inline constexpr std::int32_t ATTR_RESPONSE_HEAD_READ = static_cast<std::int32_t>(0xFFF02BF7);  // -1037321
inline constexpr std::int32_t ATTR_RESPONSE_HEADER_READ = static_cast<std::int32_t>(0xFFF02BF8);  // -1037320

// Systems and nodes.
inline constexpr std::int32_t SYSTEMS_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02BF9);  // -1037319
// The systems group runs on directly from ATTR_RESPONSE_HEADER_READ (-1037320), starting at
// -1037319. No code takes 0xFFF02BFC.
inline constexpr std::int32_t SYSTEMS_WRITE = static_cast<std::int32_t>(0xFFF02BFA);  // -1037318
inline constexpr std::int32_t SYSTEMS_READ_REQUEST = static_cast<std::int32_t>(0xFFF02BFB);  // -1037317
inline constexpr std::int32_t SYSTEMS_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02BFD);  // -1037315
inline constexpr std::int32_t SYSTEMS_SEND = static_cast<std::int32_t>(0xFFF02BFE);  // -1037314
inline constexpr std::int32_t SYSTEMS_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02BFF);  // -1037313
// COMMON_RESPONSE_WRITE and COMMON_RESPONSE_READ are adjacent values (-1037312 and -1037311).
inline constexpr std::int32_t COMMON_RESPONSE_WRITE = static_cast<std::int32_t>(0xFFF02C00);  // -1037312
inline constexpr std::int32_t COMMON_RESPONSE_READ = static_cast<std::int32_t>(0xFFF02C01);  // -1037311
// This code (-1037310) differs from UNKNOWN_CONTENT_TYPE (-1019948) in the files group, and from
// UNKNOWN_TYPE, UNKNOWN_DATATYPE and UNKNOWN_MSG_TYPE.
inline constexpr std::int32_t UNKNOWN_CONTENT = static_cast<std::int32_t>(0xFFF02C02);  // -1037310
inline constexpr std::int32_t NODES_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C03);  // -1037309
// SYSTEM_UNKNOWN, NODE_UNKNOWN, SERVICE_UNKNOWN, MU_UNKNOWN and LOCAL_SERVICE_UNKNOWN are five
// distinct values across two groups. A lookup failure must be matched by its exact name.
inline constexpr std::int32_t SYSTEM_UNKNOWN = static_cast<std::int32_t>(0xFFF02C04);  // -1037308
inline constexpr std::int32_t NODES_WRITE = static_cast<std::int32_t>(0xFFF02C05);  // -1037307
inline constexpr std::int32_t NODES_SEND = static_cast<std::int32_t>(0xFFF02C06);  // -1037306
inline constexpr std::int32_t NODES_READ_REQUEST = static_cast<std::int32_t>(0xFFF02C07);  // -1037305
inline constexpr std::int32_t NODES_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02C09);  // -1037303
inline constexpr std::int32_t NODES_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02C0A);  // -1037302
inline constexpr std::int32_t NODE_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C0B);  // -1037301
inline constexpr std::int32_t NODEINFO_WRITE = static_cast<std::int32_t>(0xFFF02C0C);  // -1037300
inline constexpr std::int32_t NODEINFO_SEND = static_cast<std::int32_t>(0xFFF02C0D);  // -1037299
inline constexpr std::int32_t NODEINFO_READ_REQUEST = static_cast<std::int32_t>(0xFFF02C0E);  // -1037298
inline constexpr std::int32_t NODE_UNKNOWN = static_cast<std::int32_t>(0xFFF02C0F);  // -1037297
// This code differs from TRANSFER_NOT_SOURCE_NODE (-1034978) in the file transfer group.
inline constexpr std::int32_t NOT_THIS_NODE = static_cast<std::int32_t>(0xFFF02C10);  // -1037296
inline constexpr std::int32_t NODEINFO_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02C12);  // -1037294
inline constexpr std::int32_t NODEINFO_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02C13);  // -1037293

// Commands, parameters, short and log messages.
inline constexpr std::int32_t CMD_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C14);  // -1037292
// The CMD_, LOG_, PARAM_ and SHORT_ families share endings such as RECEIVER_TYPE and
// MU_NOT_CONNECTED, yet each has its own values. For example, CMD_MU_NOT_CONNECTED is -1037290 and
// PARAM_MU_NOT_CONNECTED is -1037278.
inline constexpr std::int32_t CMD_WRITE_REQUEST = static_cast<std::int32_t>(0xFFF02C15);  // -1037291
inline constexpr std::int32_t CMD_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C16);  // -1037290
inline constexpr std::int32_t CMD_READ_REQUEST = static_cast<std::int32_t>(0xFFF02C17);  // -1037289
inline constexpr std::int32_t CMD_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02C18);  // -1037288
inline constexpr std::int32_t CMD_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02C1A);  // -1037286
inline constexpr std::int32_t CMD_UNKNOWN_COMMAND = static_cast<std::int32_t>(0xFFF02C1B);  // -1037285
// These LOG_ message codes (-1037284 to -1037281) are unrelated in value to LOG_FILE_OPEN,
// LOG_DIR_CREATE, LOG_DIR_MISSING and LOG_PATH.
inline constexpr std::int32_t LOG_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C1C);  // -1037284
inline constexpr std::int32_t LOG_WRITE_ENTRY = static_cast<std::int32_t>(0xFFF02C1D);  // -1037283
inline constexpr std::int32_t LOG_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C1E);  // -1037282
inline constexpr std::int32_t LOG_READ_ENTRY = static_cast<std::int32_t>(0xFFF02C1F);  // -1037281
inline constexpr std::int32_t PARAM_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C20);  // -1037280
inline constexpr std::int32_t PARAM_WRITE_REQUEST = static_cast<std::int32_t>(0xFFF02C21);  // -1037279
inline constexpr std::int32_t PARAM_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C22);  // -1037278
inline constexpr std::int32_t PARAM_READ_REQUEST = static_cast<std::int32_t>(0xFFF02C23);  // -1037277
inline constexpr std::int32_t PARAM_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02C24);  // -1037276
inline constexpr std::int32_t PARAM_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02C26);  // -1037274
inline constexpr std::int32_t SHORT_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C27);  // -1037273
inline constexpr std::int32_t SHORT_WRITE_MESSAGE = static_cast<std::int32_t>(0xFFF02C28);  // -1037272
inline constexpr std::int32_t SHORT_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C29);  // -1037271
inline constexpr std::int32_t SHORT_READ_MESSAGE = static_cast<std::int32_t>(0xFFF02C2A);  // -1037270

// Foreign systems.
inline constexpr std::int32_t FOREIGN_MU_UNKNOWN = static_cast<std::int32_t>(0xFFF02C2D);  // -1037267
// No code in this header takes 0xFFF02C2B, 0xFFF02C2C, 0xFFF02C2E or 0xFFF02C2F, so the
// foreign-system group holds only four values, from -1037267 to -1037262.
inline constexpr std::int32_t FOREIGN_NOT_ENABLED = static_cast<std::int32_t>(0xFFF02C30);  // -1037264
inline constexpr std::int32_t NO_EXTERNAL_DDI = static_cast<std::int32_t>(0xFFF02C31);  // -1037263
inline constexpr std::int32_t NO_FOREIGN_MSGS = static_cast<std::int32_t>(0xFFF02C32);  // -1037262

// Applications and services.
inline constexpr std::int32_t NO_APP_TYPE = static_cast<std::int32_t>(0xFFF02C33);  // -1037261
// NO_APP_OF_NAME, NO_APP_OF_TYPE and NO_APP_OF_SERVICE are consecutive values, with NO_APP_TYPE
// just below. Each has to be matched on its own.
inline constexpr std::int32_t NO_APP_OF_NAME = static_cast<std::int32_t>(0xFFF02C34);  // -1037260
inline constexpr std::int32_t NO_APP_OF_TYPE = static_cast<std::int32_t>(0xFFF02C35);  // -1037259
inline constexpr std::int32_t NO_APP_OF_SERVICE = static_cast<std::int32_t>(0xFFF02C36);  // -1037258
inline constexpr std::int32_t SERVICE_LISTED = static_cast<std::int32_t>(0xFFF02C37);  // -1037257
inline constexpr std::int32_t APP_WITHOUT_LOCATION = static_cast<std::int32_t>(0xFFF02C38);  // -1037256
inline constexpr std::int32_t APP_MANY_LOCATIONS = static_cast<std::int32_t>(0xFFF02C39);  // -1037255
inline constexpr std::int32_t EMPTY_APP_TYPE = static_cast<std::int32_t>(0xFFF02C3A);  // -1037254
inline constexpr std::int32_t EMPTY_APP_TYPE_ID = static_cast<std::int32_t>(0xFFF02C3B);  // -1037253
inline constexpr std::int32_t BAD_LOCATION_DEPTH = static_cast<std::int32_t>(0xFFF02C3C);  // -1037252
inline constexpr std::int32_t NO_AUTHENTICATION = static_cast<std::int32_t>(0xFFF02C3D);  // -1037251
inline constexpr std::int32_t MU_NOT_AVAILABLE = static_cast<std::int32_t>(0xFFF02C3E);  // -1037250
// NO_ACTION, ACTION_CANCELLED and ACTION_PENDING are all negative. Under the sign rule, a test of
// code < 0 counts even ACTION_PENDING as a failure, so code that must wait rather than give up has
// to compare for ACTION_PENDING by value.
inline constexpr std::int32_t NO_ACTION = static_cast<std::int32_t>(0xFFF02C3F);  // -1037249
inline constexpr std::int32_t ACTION_CANCELLED = static_cast<std::int32_t>(0xFFF02C40);  // -1037248
inline constexpr std::int32_t ACTION_PENDING = static_cast<std::int32_t>(0xFFF02C41);  // -1037247
// LOGON_MU_UNAVAILABLE (-1037246) and MU_NOT_AVAILABLE (-1037250) are separate values in the same
// group.
inline constexpr std::int32_t LOGON_MU_UNAVAILABLE = static_cast<std::int32_t>(0xFFF02C42);  // -1037246
inline constexpr std::int32_t UNKNOWN_EVENT = static_cast<std::int32_t>(0xFFF02C43);  // -1037245
// TYPE_DEVELOPMENT_DIFFERS and TYPE_NOT_COMPATIBLE differ from DIFFERENT_TYPES in the rights group
// and from DIFFERENT_VERSION under transport.
inline constexpr std::int32_t TYPE_DEVELOPMENT_DIFFERS = static_cast<std::int32_t>(0xFFF02C44);  // -1037244
inline constexpr std::int32_t TYPE_NOT_COMPATIBLE = static_cast<std::int32_t>(0xFFF02C45);  // -1037243
inline constexpr std::int32_t LIST_NOT_FILLED = static_cast<std::int32_t>(0xFFF02C46);  // -1037242
inline constexpr std::int32_t CLONE_COLLISION = static_cast<std::int32_t>(0xFFF02C47);  // -1037241
inline constexpr std::int32_t LIST_LENGTH_DIFFERS = static_cast<std::int32_t>(0xFFF02C48);  // -1037240
inline constexpr std::int32_t LOGON_RANDOM = static_cast<std::int32_t>(0xFFF02C49);  // -1037239

// Synchronisation.
inline constexpr std::int32_t SYNC_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C4A);  // -1037238
inline constexpr std::int32_t SYNC_REQUEST_WRITE = static_cast<std::int32_t>(0xFFF02C4B);  // -1037237
inline constexpr std::int32_t SYNC_REQUEST_READ = static_cast<std::int32_t>(0xFFF02C4C);  // -1037236
// No code in this header takes 0xFFF02C4D, so the values step from SYNC_REQUEST_READ (-1037236) to
// SYNC_RESPONSE_READ (-1037234).
inline constexpr std::int32_t SYNC_RESPONSE_READ = static_cast<std::int32_t>(0xFFF02C4E);  // -1037234
inline constexpr std::int32_t SYNC_REQUEST_SEND = static_cast<std::int32_t>(0xFFF02C4F);  // -1037233
inline constexpr std::int32_t SYNC_RESPONSE_SEND = static_cast<std::int32_t>(0xFFF02C50);  // -1037232
inline constexpr std::int32_t SYNC_UNKNOWN_SERVICE = static_cast<std::int32_t>(0xFFF02C51);  // -1037231
inline constexpr std::int32_t SYNC_UNKNOWN_MU = static_cast<std::int32_t>(0xFFF02C52);  // -1037230
inline constexpr std::int32_t SYNC_REFUSED_SERVICE = static_cast<std::int32_t>(0xFFF02C53);  // -1037229
inline constexpr std::int32_t SYNC_REFUSED_MU = static_cast<std::int32_t>(0xFFF02C54);  // -1037228
inline constexpr std::int32_t SYNC_NOT_FROM_SERVICE = static_cast<std::int32_t>(0xFFF02C55);  // -1037227
// The list-file, rename and sync-file codes continue the same unbroken run as the sync messaging
// codes above, up to SYNC_READ_FAILED at -1037216.
inline constexpr std::int32_t LIST_FILE_OPEN_FAILED = static_cast<std::int32_t>(0xFFF02C56);  // -1037226
inline constexpr std::int32_t LIST_FILE_REMOVE_FAILED = static_cast<std::int32_t>(0xFFF02C57);  // -1037225
inline constexpr std::int32_t LIST_FILE_MISSING = static_cast<std::int32_t>(0xFFF02C58);  // -1037224
// RENAME_FAILED differs from COPY_RENAME_FAILED (-1019983) and DEFRAG_RENAME_FAILED (-1019953). A
// check for rename problems must list all three.
inline constexpr std::int32_t RENAME_FAILED = static_cast<std::int32_t>(0xFFF02C59);  // -1037223
inline constexpr std::int32_t SYNC_FILE_DELETE = static_cast<std::int32_t>(0xFFF02C5A);  // -1037222
inline constexpr std::int32_t SYSTEM_DIR_REMOVE_FAILED = static_cast<std::int32_t>(0xFFF02C5B);  // -1037221
inline constexpr std::int32_t SYNC_CREATE_FAILED = static_cast<std::int32_t>(0xFFF02C5C);  // -1037220
inline constexpr std::int32_t SYNC_OPEN_FAILED = static_cast<std::int32_t>(0xFFF02C5D);  // -1037219
inline constexpr std::int32_t SYNC_NOT_OPEN = static_cast<std::int32_t>(0xFFF02C5E);  // -1037218
inline constexpr std::int32_t SYNC_WRITE_FAILED = static_cast<std::int32_t>(0xFFF02C5F);  // -1037217
inline constexpr std::int32_t SYNC_READ_FAILED = static_cast<std::int32_t>(0xFFF02C60);  // -1037216
// NOT_BUILT is far from its neighbours. 0xFFF02CFF - 0xFFF02C60 = 0x9F = 159, so its value is
// -1037216 + 159 = -1037057. It is still below the first file transfer code, so the rising order
// holds.
inline constexpr std::int32_t NOT_BUILT = static_cast<std::int32_t>(0xFFF02CFF);  // -1037057

// File transfer.
inline constexpr std::int32_t TRANSFER_UNKNOWN_TOKEN = static_cast<std::int32_t>(0xFFF03509);  // -1034999
// The file transfer group starts at 0xFFF03509. Here 0x100000000 - 0xFFF03509 = 0xFCAF7 = 1034999,
// so that code is -1034999. No code takes 0xFFF0350A, so this line's value is -1034997.
inline constexpr std::int32_t TRANSFER_FILE_ACCESS = static_cast<std::int32_t>(0xFFF0350B);  // -1034997
inline constexpr std::int32_t TRANSFER_MSG_FORMAT = static_cast<std::int32_t>(0xFFF0350C);  // -1034996
inline constexpr std::int32_t TRANSFER_UNEXPECTED_MSG = static_cast<std::int32_t>(0xFFF0350D);  // -1034995
inline constexpr std::int32_t TRANSFER_ACK_UNREADABLE = static_cast<std::int32_t>(0xFFF0350E);  // -1034994
// TRANSFER_START_ACK_ERROR and TRANSFER_FINAL_ACK_ERROR are adjacent values. Both are separate
// from TRANSFER_ACK_UNREADABLE, just below them.
inline constexpr std::int32_t TRANSFER_START_ACK_ERROR = static_cast<std::int32_t>(0xFFF0350F);  // -1034993
inline constexpr std::int32_t TRANSFER_FINAL_ACK_ERROR = static_cast<std::int32_t>(0xFFF03510);  // -1034992
inline constexpr std::int32_t TRANSFER_PEER_ERROR = static_cast<std::int32_t>(0xFFF03511);  // -1034991
inline constexpr std::int32_t TRANSFER_SEND_FAILED = static_cast<std::int32_t>(0xFFF03512);  // -1034990
inline constexpr std::int32_t TRANSFER_READ_FAILED = static_cast<std::int32_t>(0xFFF03513);  // -1034989
// This code differs from HISTORY_REQUESTS_LIMIT (-1039979) and from HISTORY_TOO_MANY_FILES
// (-1039978).
inline constexpr std::int32_t TRANSFER_LIMIT = static_cast<std::int32_t>(0xFFF03514);  // -1034988
inline constexpr std::int32_t TRANSFER_NO_SERVICE_OBJ = static_cast<std::int32_t>(0xFFF03515);  // -1034987
inline constexpr std::int32_t TRANSFER_NO_MAINUNIT_OBJ = static_cast<std::int32_t>(0xFFF03516);  // -1034986
inline constexpr std::int32_t TRANSFER_UNCLOSED_TOKEN = static_cast<std::int32_t>(0xFFF03517);  // -1034985
inline constexpr std::int32_t TRANSFER_SERVICE_ATTRIB = static_cast<std::int32_t>(0xFFF03518);  // -1034984
inline constexpr std::int32_t TRANSFER_MAINUNIT_ATTRIB = static_cast<std::int32_t>(0xFFF03519);  // -1034983
inline constexpr std::int32_t TRANSFER_TARGET_FOLDER = static_cast<std::int32_t>(0xFFF0351A);  // -1034982
inline constexpr std::int32_t TRANSFER_WRITE_FAILED = static_cast<std::int32_t>(0xFFF0351B);  // -1034981
// TRANSFER_ABORTED and TRANSFER_PEER_LOST are consecutive values (-1034980 and -1034979).
// TRANSFER_PEER_ERROR (-1034991) is separate.
inline constexpr std::int32_t TRANSFER_ABORTED = static_cast<std::int32_t>(0xFFF0351C);  // -1034980
inline constexpr std::int32_t TRANSFER_PEER_LOST = static_cast<std::int32_t>(0xFFF0351D);  // -1034979
inline constexpr std::int32_t TRANSFER_NOT_SOURCE_NODE = static_cast<std::int32_t>(0xFFF0351E);  // -1034978
inline constexpr std::int32_t TRANSFER_CONFIG_READ = static_cast<std::int32_t>(0xFFF0351F);  // -1034977

// Transport.
inline constexpr std::int32_t FRAME_TOO_LONG = static_cast<std::int32_t>(0xFFF05C1B);  // -1024997
// The transport group starts at 0xFFF05C1B. Here 0x100000000 - 0xFFF05C1B = 0xFA3E5 = 1024997, so
// that code is -1024997. The local variant on this line is one higher, -1024996.
inline constexpr std::int32_t LOCAL_FRAME_TOO_LONG = static_cast<std::int32_t>(0xFFF05C1C);  // -1024996
inline constexpr std::int32_t NO_FRAME = static_cast<std::int32_t>(0xFFF05C1D);  // -1024995
// No code in this header takes 0xFFF05C1E to 0xFFF05C21 or 0xFFF05C23 to 0xFFF05C27, so these two
// steps skip four and five values.
inline constexpr std::int32_t UNKNOWN_MSG_TYPE = static_cast<std::int32_t>(0xFFF05C22);  // -1024990
inline constexpr std::int32_t NO_RECEIVER = static_cast<std::int32_t>(0xFFF05C28);  // -1024984
inline constexpr std::int32_t UNHANDLED = static_cast<std::int32_t>(0xFFF05C29);  // -1024983
inline constexpr std::int32_t NOT_SERVED = static_cast<std::int32_t>(0xFFF05C2A);  // -1024982
// This major-version failure is negative, while CUSTOM_MINOR_VERSION_DIFFERS (1005004) is
// positive. The sign alone therefore separates them.
inline constexpr std::int32_t CUSTOM_MAJOR_VERSION_DIFFERS = static_cast<std::int32_t>(0xFFF05C2B);  // -1024981
inline constexpr std::int32_t CUSTOM_DATA_TYPE_DIFFERS = static_cast<std::int32_t>(0xFFF05C2C);  // -1024980
inline constexpr std::int32_t SERVICE_UNKNOWN = static_cast<std::int32_t>(0xFFF05C2D);  // -1024979
// MU_UNKNOWN differs from UNKNOWN_SENDER_MU, SYNC_UNKNOWN_MU and FOREIGN_MU_UNKNOWN. A test for an
// unknown MainUnit must name each value it handles.
inline constexpr std::int32_t MU_UNKNOWN = static_cast<std::int32_t>(0xFFF05C2E);  // -1024978
inline constexpr std::int32_t SERVICE_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF05C2F);  // -1024977
inline constexpr std::int32_t MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF05C30);  // -1024976
inline constexpr std::int32_t NOT_TO_OTHER_MU = static_cast<std::int32_t>(0xFFF05C31);  // -1024975
inline constexpr std::int32_t LOCAL_SERVICE_UNKNOWN = static_cast<std::int32_t>(0xFFF05C32);  // -1024974
inline constexpr std::int32_t FILTER_NO_MU = static_cast<std::int32_t>(0xFFF05C33);  // -1024973
inline constexpr std::int32_t FILTER_NO_OWNER = static_cast<std::int32_t>(0xFFF05C34);  // -1024972
inline constexpr std::int32_t ADDRESSEE_TYPE = static_cast<std::int32_t>(0xFFF05C35);  // -1024971
inline constexpr std::int32_t NO_MAINUNIT_LINK = static_cast<std::int32_t>(0xFFF05C36);  // -1024970
// DIFFERENT_VERSION and UNKNOWN_VERSION are distinct from FILE_WRONG_VERSION (-1019979) and from
// METADATA_VERSION_DIFFERS, which is positive (1005003).
inline constexpr std::int32_t DIFFERENT_VERSION = static_cast<std::int32_t>(0xFFF05C37);  // -1024969
inline constexpr std::int32_t UNKNOWN_VERSION = static_cast<std::int32_t>(0xFFF05C38);  // -1024968
// NO_PORT_SEPARATOR, HOST_NOT_RESOLVED and PORT_MISSING are separate from the platform address
// codes SOCKET_ADDRESS_NOT_VALID and LISTEN_ADDRESS_UNUSABLE.
inline constexpr std::int32_t NO_PORT_SEPARATOR = static_cast<std::int32_t>(0xFFF05C39);  // -1024967
inline constexpr std::int32_t HOST_NOT_RESOLVED = static_cast<std::int32_t>(0xFFF05C3A);  // -1024966
inline constexpr std::int32_t PORT_MISSING = static_cast<std::int32_t>(0xFFF05C3B);  // -1024965
inline constexpr std::int32_t CONNECT_DISABLED = static_cast<std::int32_t>(0xFFF05C3C);  // -1024964
inline constexpr std::int32_t ENTRY_NOT_ADDED = static_cast<std::int32_t>(0xFFF05C3D);  // -1024963
inline constexpr std::int32_t NO_OUTCOME = static_cast<std::int32_t>(0xFFF05C3E);  // -1024962
inline constexpr std::int32_t ADDRESS_WRITE = static_cast<std::int32_t>(0xFFF05C3F);  // -1024961

// Files and folders.
inline constexpr std::int32_t METADATA_MISSING = static_cast<std::int32_t>(0xFFF06FA1);  // -1019999
// The files group starts at 0xFFF06FA1. Here 0x100000000 - 0xFFF06FA1 = 0xF905F = 1019999, so that
// code is -1019999. The group runs to NO_ROOM_FOR_RESTORE at -1019947.
inline constexpr std::int32_t NO_STORED_POSITION = static_cast<std::int32_t>(0xFFF06FA2);  // -1019998
// FILE_OPEN_FAILED is one of several open failures, along with SNAPSHOT_OPEN_FAILED,
// LIST_FILE_OPEN_FAILED, SYNC_OPEN_FAILED and LOG_FILE_OPEN. Each is its own value.
inline constexpr std::int32_t FILE_OPEN_FAILED = static_cast<std::int32_t>(0xFFF06FA3);  // -1019997
inline constexpr std::int32_t FOLDER_MISSING = static_cast<std::int32_t>(0xFFF06FA4);  // -1019996
inline constexpr std::int32_t ALL_FILES_EXIST = static_cast<std::int32_t>(0xFFF06FA5);  // -1019995
inline constexpr std::int32_t FILE_EXISTS = static_cast<std::int32_t>(0xFFF06FA6);  // -1019994
inline constexpr std::int32_t GROUP_NOT_STORED = static_cast<std::int32_t>(0xFFF06FA7);  // -1019993
inline constexpr std::int32_t NO_TYPE_INDEX = static_cast<std::int32_t>(0xFFF06FA8);  // -1019992
inline constexpr std::int32_t SEEK_STREAM_FAILED = static_cast<std::int32_t>(0xFFF06FA9);  // -1019991
inline constexpr std::int32_t WRITE_STREAM_FAILED = static_cast<std::int32_t>(0xFFF06FAA);  // -1019990
inline constexpr std::int32_t CONF_VALUE_REFUSED = static_cast<std::int32_t>(0xFFF06FAB);  // -1019989
inline constexpr std::int32_t FILE_CREATE_FAILED = static_cast<std::int32_t>(0xFFF06FAC);  // -1019988
inline constexpr std::int32_t DIR_CREATE_FAILED = static_cast<std::int32_t>(0xFFF06FAD);  // -1019987
inline constexpr std::int32_t CONF_FILE_REFUSED = static_cast<std::int32_t>(0xFFF06FAE);  // -1019986
inline constexpr std::int32_t CONF_FILE_SAVE = static_cast<std::int32_t>(0xFFF06FAF);  // -1019985
// No code in this header takes 0xFFF06FB0, so the values step from CONF_FILE_SAVE (-1019985) to
// COPY_RENAME_FAILED (-1019983).
inline constexpr std::int32_t COPY_RENAME_FAILED = static_cast<std::int32_t>(0xFFF06FB1);  // -1019983
inline constexpr std::int32_t FILE_REMOVE_FAILED = static_cast<std::int32_t>(0xFFF06FB2);  // -1019982
inline constexpr std::int32_t SNAPSHOT_OPEN_FAILED = static_cast<std::int32_t>(0xFFF06FB4);  // -1019980
inline constexpr std::int32_t FILE_WRONG_VERSION = static_cast<std::int32_t>(0xFFF06FB5);  // -1019979
inline constexpr std::int32_t FILE_WRONG_TYPE = static_cast<std::int32_t>(0xFFF06FB6);  // -1019978
inline constexpr std::int32_t UNKNOWN_FILE_KIND = static_cast<std::int32_t>(0xFFF06FB7);  // -1019977
// No code in this header takes 0xFFF06FB8 or 0xFFF06FB9. RECORD_READ_FAILED and
// RECORD_WRITE_FAILED differ from HIST_READ_FAILED, HIST_WRITE_FAILED, SYNC_READ_FAILED and
// SYNC_WRITE_FAILED.
inline constexpr std::int32_t RECORD_READ_FAILED = static_cast<std::int32_t>(0xFFF06FBA);  // -1019974
inline constexpr std::int32_t RECORD_WRITE_FAILED = static_cast<std::int32_t>(0xFFF06FBB);  // -1019973
// STREAM_NOT_OPEN, HIST_STREAM_NOT_OPEN and SYNC_NOT_OPEN are three separate values.
inline constexpr std::int32_t STREAM_NOT_OPEN = static_cast<std::int32_t>(0xFFF06FBC);  // -1019972
inline constexpr std::int32_t NO_PAGE_OFFSET = static_cast<std::int32_t>(0xFFF06FBD);  // -1019971
inline constexpr std::int32_t BAD_PAGE_SIZE = static_cast<std::int32_t>(0xFFF06FBE);  // -1019970
inline constexpr std::int32_t CONTENT_SIZE_MISMATCH = static_cast<std::int32_t>(0xFFF06FBF);  // -1019969
inline constexpr std::int32_t BAD_GROUP_PAGE = static_cast<std::int32_t>(0xFFF06FC0);  // -1019968
inline constexpr std::int32_t SYNC_DUMP_UNKNOWN_PAGE = static_cast<std::int32_t>(0xFFF06FC1);  // -1019967
inline constexpr std::int32_t HIST_DUMP_UNKNOWN_PAGE = static_cast<std::int32_t>(0xFFF06FC2);  // -1019966
inline constexpr std::int32_t SYSTEM_DIR_MISSING = static_cast<std::int32_t>(0xFFF06FC3);  // -1019965
inline constexpr std::int32_t SYSTEM_SNAPSHOT_MISSING = static_cast<std::int32_t>(0xFFF06FC4);  // -1019964
inline constexpr std::int32_t HIST_READ_FAILED = static_cast<std::int32_t>(0xFFF06FC5);  // -1019963
inline constexpr std::int32_t HIST_WRITE_FAILED = static_cast<std::int32_t>(0xFFF06FC6);  // -1019962
inline constexpr std::int32_t HIST_STREAM_NOT_OPEN = static_cast<std::int32_t>(0xFFF06FC7);  // -1019961
// The DELETE_ failures are negative, while ALREADY_DELETED is positive and counts as done.
inline constexpr std::int32_t DELETE_NO_POSITION = static_cast<std::int32_t>(0xFFF06FC8);  // -1019960
inline constexpr std::int32_t DELETE_NO_OFFSET = static_cast<std::int32_t>(0xFFF06FC9);  // -1019959
inline constexpr std::int32_t DELETE_NO_OBJECT = static_cast<std::int32_t>(0xFFF06FCA);  // -1019958
inline constexpr std::int32_t NO_LOCAL_SYSTEM = static_cast<std::int32_t>(0xFFF06FCB);  // -1019957
inline constexpr std::int32_t NO_SYSTEM_IN_PATH = static_cast<std::int32_t>(0xFFF06FCC);  // -1019956
inline constexpr std::int32_t SET_SERVICE_DIR_FAILED = static_cast<std::int32_t>(0xFFF06FCD);  // -1019955
// DEFRAG_TEMP_REMOVE_FAILED, DEFRAG_RENAME_FAILED and DEFRAG_REMOVE_FAILED are consecutive values.
// They are separate from FILE_REMOVE_FAILED and LIST_FILE_REMOVE_FAILED.
inline constexpr std::int32_t DEFRAG_TEMP_REMOVE_FAILED = static_cast<std::int32_t>(0xFFF06FCE);  // -1019954
inline constexpr std::int32_t DEFRAG_RENAME_FAILED = static_cast<std::int32_t>(0xFFF06FCF);  // -1019953
inline constexpr std::int32_t DEFRAG_REMOVE_FAILED = static_cast<std::int32_t>(0xFFF06FD0);  // -1019952
inline constexpr std::int32_t LOG_PATH = static_cast<std::int32_t>(0xFFF06FD1);  // -1019951
inline constexpr std::int32_t HIST_PATH = static_cast<std::int32_t>(0xFFF06FD2);  // -1019950
inline constexpr std::int32_t HIST_BACKUP_PATH = static_cast<std::int32_t>(0xFFF06FD3);  // -1019949
inline constexpr std::int32_t UNKNOWN_CONTENT_TYPE = static_cast<std::int32_t>(0xFFF06FD4);  // -1019948
inline constexpr std::int32_t NO_ROOM_FOR_RESTORE = static_cast<std::int32_t>(0xFFF06FD5);  // -1019947

// Object store.
inline constexpr std::int32_t UNKNOWN_TYPE = static_cast<std::int32_t>(0xFFF096B1);  // -1009999
// NOT_REGISTERED, ALREADY_REGISTERED and CONST_OBJ_REGISTERED are three distinct values, at
// -1009998, -1009991 and -1009981.
inline constexpr std::int32_t NOT_REGISTERED = static_cast<std::int32_t>(0xFFF096B2);  // -1009998
inline constexpr std::int32_t INVALID_HANDLE = static_cast<std::int32_t>(0xFFF096B3);  // -1009997
inline constexpr std::int32_t TARGET_RESERVED = static_cast<std::int32_t>(0xFFF096B4);  // -1009996
// No code in this header takes 0xFFF096B5 or 0xFFF096B6. THRESHOLD_MIN and THRESHOLD_MAX are
// adjacent, at -1009993 and -1009992.
inline constexpr std::int32_t THRESHOLD_MIN = static_cast<std::int32_t>(0xFFF096B7);  // -1009993
inline constexpr std::int32_t THRESHOLD_MAX = static_cast<std::int32_t>(0xFFF096B8);  // -1009992
inline constexpr std::int32_t ALREADY_REGISTERED = static_cast<std::int32_t>(0xFFF096B9);  // -1009991
inline constexpr std::int32_t UNIQUE_VIOLATION = static_cast<std::int32_t>(0xFFF096BA);  // -1009990
inline constexpr std::int32_t CONST_GROUP = static_cast<std::int32_t>(0xFFF096BD);  // -1009987
inline constexpr std::int32_t DUPLICATE_OBJID = static_cast<std::int32_t>(0xFFF096BE);  // -1009986
// UNKNOWN_DATATYPE differs from WRONG_DATATYPE (-1004997), ARRAY_DATATYPE (-987135) and
// CUSTOM_DATA_TYPE_DIFFERS (-1024980).
inline constexpr std::int32_t UNKNOWN_DATATYPE = static_cast<std::int32_t>(0xFFF096BF);  // -1009985
inline constexpr std::int32_t VALUE_LIST_MISMATCH = static_cast<std::int32_t>(0xFFF096C0);  // -1009984
inline constexpr std::int32_t NO_FILTER = static_cast<std::int32_t>(0xFFF096C1);  // -1009983
inline constexpr std::int32_t CONST_OBJ_REGISTERED = static_cast<std::int32_t>(0xFFF096C3);  // -1009981
inline constexpr std::int32_t CONST_OBJ = static_cast<std::int32_t>(0xFFF096C4);  // -1009980
inline constexpr std::int32_t ORIGIN_TABLE_FULL = static_cast<std::int32_t>(0xFFF096C5);  // -1009979
// The object store values jump here. 0xFFF0AA39 - 0xFFF096C5 = 0x1374 = 4980, so this code is
// -1009979 + 4980 = -1004999. Because it is still higher than the code above it, the order stays
// rising.
inline constexpr std::int32_t INVALID_ARGUMENT = static_cast<std::int32_t>(0xFFF0AA39);  // -1004999
inline constexpr std::int32_t INVALID_SETTING = static_cast<std::int32_t>(0xFFF0AA3A);  // -1004998
inline constexpr std::int32_t WRONG_DATATYPE = static_cast<std::int32_t>(0xFFF0AA3B);  // -1004997
// OUT_OF_BOUNDS differs from ARRAY_INDEX (-987134), and a bounds check must name whichever value
// it is given.
inline constexpr std::int32_t OUT_OF_BOUNDS = static_cast<std::int32_t>(0xFFF0AA3C);  // -1004996
// A second jump inside the same group. 0xFFF0AA9D - 0xFFF0AA3C = 0x61 = 97, so this code is
// -1004996 + 97 = -1004899.
inline constexpr std::int32_t NOT_INITIALISED = static_cast<std::int32_t>(0xFFF0AA9D);  // -1004899
inline constexpr std::int32_t ALREADY_INITIALISED = static_cast<std::int32_t>(0xFFF0AA9E);  // -1004898
inline constexpr std::int32_t INVALID_DIM = static_cast<std::int32_t>(0xFFF0AA9F);  // -1004897
inline constexpr std::int32_t NOT_SUPPORTED = static_cast<std::int32_t>(0xFFF0AAA0);  // -1004896

// Arrays.
inline constexpr std::int32_t ARRAY_DATATYPE = static_cast<std::int32_t>(0xFFF0F001);  // -987135
// The array group holds the highest failure values in this header. 0x100000000 - 0xFFF0F001 =
// 0xF0FFF = 987135, so ARRAY_DATATYPE is -987135, this code is -987134 and ARRAY_FULL is -987133.
inline constexpr std::int32_t ARRAY_INDEX = static_cast<std::int32_t>(0xFFF0F002);  // -987134
// ARRAY_FULL closes the rising run of failure codes. Any code placed after it in this file would
// keep that order only with a value above -987133 and below zero.
inline constexpr std::int32_t ARRAY_FULL = static_cast<std::int32_t>(0xFFF0F003);  // -987133

}  // namespace Result

// The name of a code ("INVALID_ARGUMENT"); a socket's system error gives the errno name
// ("EADDRINUSE"), any other code not in the table "UNKNOWN_RESULT". Never null; safe on any thread.
const char* resultName(std::int32_t code);
// A short lower-case text for the code ("a pointer or value is missing or not valid"); for a
// socket's system error the system's text, for an unknown code "unknown result code".
const char* resultText(std::int32_t code);

}  // namespace KessVaro
