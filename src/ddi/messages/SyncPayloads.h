#pragma once
// Object synchronisation between a MainUnit and its services or another MainUnit: the request that
// names the phases wanted, its answer, the value sets the synchronisation thread and its log lines
// use, and the printers of the three records.

#include <cstdint>
#include <iosfwd>

#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class SyncPublishObj;

// Phases of a synchronisation, lowest bit first.
enum ESyncData : std::uint32_t {
    ESyncData_None = 0,
    ESyncData_SystemObjects = 1,
    ESyncData_FilterObjects = 2,
    ESyncData_FilteredObjects = 4,
    ESyncData_Objects = 6,
    ESyncData_All = 7,
};

// State of a synchronisation thread; it only ever takes the first three, the others exist for printing.
enum ESyncState : std::int32_t {
    SYNC_NONE = 0,
    SYNC_INITIALISED = 1,
    SYNC_STARTED = 2,
    SYNC_ABORTED = 3,
    SYS_EOF_RECV = 4,
    FILTER_EOF_RECV = 5,
    SYNC_EOF_RECV = 6,
};

enum ESyncDirection : std::int32_t {
    DIRECTION_NONE = 0,
    MU_TO_MU = 1,
    MU_TO_SERVICE = 2,
    SERVICE_TO_MU = 3,
};

// SyncState of a SyncPublishObj: an end record; 0 and 1 are object records.
inline constexpr std::uint32_t SYNC_STATE_FIRST = 0;
inline constexpr std::uint32_t SYNC_STATE_NEXT = 1;
inline constexpr std::uint32_t SYNC_STATE_EOF = 2;

const char* toString(ESyncData value);
const char* toString(ESyncState value);
const char* toString(ESyncDirection value);

class SyncRequest : public CustomMsgDataClass {
public:
    SyncRequest() : CustomMsgDataClass(ECustomMsgDataType_SyncRequest, 1) {}
    SyncRequest(std::uint32_t requestId, std::uint32_t waitId, ESyncData syncData)
        : CustomMsgDataClass(ECustomMsgDataType_SyncRequest, 1), m_RequestID(requestId), m_WaitID(waitId),
          m_SyncData(syncData) {}

    // Empties the payload, writes type, version and the body; false when it does not fit.
    bool write(CustomMsg& msg) const;
    // From the payload start; false on underflow. SyncData is zero-extended from 16 bits.
    bool read(CustomMsg& msg);
    bool writeFields(CustomMsg& msg) const;
    bool readFields(CustomMsg& msg);

    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    ESyncData m_SyncData = ESyncData_None;
};

class SyncResponse : public CustomMsgDataClass {
public:
    SyncResponse() : CustomMsgDataClass(ECustomMsgDataType_SyncResponse, 1) {}
    SyncResponse(std::uint32_t requestId, std::uint32_t waitId, std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_SyncResponse, 1), m_RequestID(requestId), m_WaitID(waitId),
          m_ErrorCode(errorCode) {}
    SyncResponse(const SyncRequest& request, std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_SyncResponse, 1), m_RequestID(request.m_RequestID),
          m_WaitID(request.m_WaitID), m_SyncData(request.m_SyncData), m_ErrorCode(errorCode) {}

    bool write(CustomMsg& msg) const;
    bool read(CustomMsg& msg);
    bool writeFields(CustomMsg& msg) const;
    bool readFields(CustomMsg& msg);

    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    ESyncData m_SyncData = ESyncData_None;
    std::int32_t m_ErrorCode = 0;
};

std::ostream& operator<<(std::ostream& os, const SyncRequest& request);
std::ostream& operator<<(std::ostream& os, const SyncResponse& response);
// The record's three values and its ObjHeader; never an attribute value, so no password digest.
std::ostream& operator<<(std::ostream& os, const SyncPublishObj& record);

}  // namespace KessVaro
