/*
 * Declares the small value types, enums and function-pointer signatures that the service interface
 * and the application exchange. The request and response classes are only named, not defined,
 * because every callback takes them by reference or pointer. Each callback is a plain function
 * pointer. Its first argument is an opaque context, and the interface it was registered through
 * comes next. Request-style callbacks, such as the change, create and command requests, give their
 * answer through an int& result parameter instead of a return value. Many of the notifications
 * also carry an unsigned request ID.
 */
#pragma once
// Value types and callback signatures of the service interface.

#include <cstdint>
#include <iosfwd>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/ObjList.h"

namespace KessVaro {

// These classes are only named here. The callback signatures below use them by reference or
// pointer, which needs no full definition, so this header does not pull in their headers.
class ServiceAPI;
class HistServiceAPI;
class SystemsInfoResponse;
class NodesResponse;
class NodeInfoResponse;
class CommandRequest;
class CommandResponse;
class ParamResponse;
class ShortMessage;
class QueryObjects;

namespace FileTransfer {
class FileReceivedInfo;
class FileTransferInfo;
class FileTransferConfig;
}  // namespace FileTransfer

// An object handle as the application holds it (pointer-sized).
using ServiceHandle = ObjList::Handle;

// Tick (milliseconds, data type 12) shares its C++ type with UInt64 and ID (data type 13) with Binary16;
// these thin value types give each its own overload of the typed attribute operations.
struct Tick {
    // Milliseconds are held raw and are zero by default, so a default-constructed Tick compares
    // equal to Tick(0).
    std::uint64_t value = 0;
    constexpr Tick() = default;
    // Explicit, so a plain std::uint64_t never turns into a Tick by itself, and a call with a
    // UInt64 argument cannot pick the Tick overload.
    constexpr explicit Tick(std::uint64_t v) : value(v) {}
    // The defaulted comparison checks value alone, which needs C++20.
    bool operator==(const Tick&) const = default;
};

// Public derivation lets an ID pass wherever a const Binary16& is taken. A plain Binary16 becomes
// an ID only through the explicit constructor, so the data type 13 overloads and the Binary16
// overloads stay apart.
struct ID : KessTypes::Binary16 {
    ID() = default;
    explicit ID(const KessTypes::Binary16& id) : KessTypes::Binary16(id) {}
};

// Where an object event came from.
enum EEventOrigin : std::int32_t {
    EEventOrigin_Local = 0,     // made through the service's own API
    EEventOrigin_MainUnit = 1,  // received from the MainUnit
    EEventOrigin_Request = 2,   // applied on another service's request
};

// Lost and detected states come in pairs, one pair for a service and one for the MainUnit, and no
// state has the value 0.
enum EObjectState : std::int32_t {
    EObjectState_ServiceLost = 1,
    EObjectState_ServiceDetected = 2,
    EObjectState_MainUnitLost = 3,
    EObjectState_MainUnitDetected = 4,
};

// SNAPSHOT_ANY is the only kind not tied to a fixed file name; it goes with a snapshot the caller
// names by its path.
enum ESnapshotType : std::int32_t {
    SNAPSHOT_PUBLIC = 0,   // "public.osd"
    SNAPSHOT_SERVICE = 1,  // "service-conf.osd"
    SNAPSHOT_ALL = 2,      // "all.osd"
    SNAPSHOT_ANY = 3,      // any snapshot opened by path
};

// Callbacks: context first, then the interface they were registered through, then the kind's arguments.
using OnObjChangeCB = void (*)(void* ctx, ServiceAPI* api, const ServiceHandle& obj, const ChangesMap& groups, short attrib,
                               const unsigned int& requestId, const EEventOrigin& origin);
using OnObjNewCB = void (*)(void* ctx, ServiceAPI* api, const ServiceHandle& obj, const unsigned int& requestId,
                            const EEventOrigin& origin);
using OnObjValidChangeCB = void (*)(void* ctx, ServiceAPI* api, const ServiceHandle& obj, bool valid,
                                    const unsigned int& requestId, const EEventOrigin& origin);
using OnObjStateChangeCB = void (*)(void* ctx, ServiceAPI* api, const ServiceHandle& obj, const EObjectState& state);
using OnObjChangeRequestCB = void (*)(void* ctx, ServiceAPI* api, const ServiceHandle& target, const ServiceHandle& copy,
                                      const ChangesMap& groups, short attrib, int& result);
using OnObjCreateRequestCB = void (*)(void* ctx, ServiceAPI* api, const ServiceHandle& obj, int& result);
using OnResponseCB = void (*)(void* ctx, ServiceAPI* api, const ServiceHandle& obj, const ChangesMap& groups, short attrib,
                              const unsigned int& requestId, const int& value, int error);
using OnTransactionCB = void (*)(void* ctx, ServiceAPI* api, const unsigned int& requestId,
                                 const std::int64_t& transactionId, const int& state);
using OnHandleCB = void (*)(void* ctx, ServiceAPI* api, const ServiceHandle& obj);
using OnAuthenticatedCB = OnHandleCB;
using OnNotifyCB = void (*)(void* ctx, ServiceAPI* api);
using OnErrorCB = void (*)(void* ctx, ServiceAPI* api, const int& error);
using OnRequestCompletedCB = void (*)(void* ctx, ServiceAPI* api, const unsigned int& requestId, const ServiceHandle& obj,
                                      const ChangesMap& groups, short attrib, const std::int64_t& transactionId,
                                      KessTypes::KVAError* error);
using OnSystemChangeCB = void (*)(void* ctx, ServiceAPI* api, const KessTypes::Binary16& systemId);
using OnFileReceivedCB = void (*)(void* ctx, ServiceAPI* api, const FileTransfer::FileReceivedInfo& info,
                                  const unsigned int& requestId);
using OnTransferFilesFinishedCB = void (*)(void* ctx, ServiceAPI* api, const FileTransfer::FileTransferInfo& info,
                                           const unsigned int& requestId);
using OnSystemInfoResponseCB = void (*)(void* ctx, ServiceAPI* api, const SystemsInfoResponse& response,
                                        const unsigned int& requestId);
using OnNodesResponseCB = void (*)(void* ctx, ServiceAPI* api, const NodesResponse& response,
                                   const unsigned int& requestId);
using OnNodeInfoResponseCB = void (*)(void* ctx, ServiceAPI* api, const NodeInfoResponse& response,
                                      const unsigned int& requestId);
using OnBackupResponseCB = void (*)(void* ctx, ServiceAPI* api, const unsigned int& requestId, const int& result);
using OnCommandRequestCB = void (*)(void* ctx, ServiceAPI* api, const CommandRequest& request, int& result);
using OnCommandResponseCB = void (*)(void* ctx, ServiceAPI* api, const CommandResponse& response,
                                     const unsigned int& requestId);
using OnParamResponseCB = void (*)(void* ctx, ServiceAPI* api, const ParamResponse& response,
                                   const unsigned int& requestId);
using OnShortMessageCB = void (*)(void* ctx, ServiceAPI* api, const ShortMessage& message);
using OnQueryObjectsCB = void (*)(void* ctx, ServiceAPI* api, const QueryObjects& query);
using OnHistoryReceivedCB = void (*)(void* ctx, HistServiceAPI* api, const unsigned int& requestId,
                                     const int& result);
using OnHistoryCountCB = void (*)(void* ctx, HistServiceAPI* api, const unsigned int& requestId,
                                  const std::int64_t& count);

}  // namespace KessVaro
