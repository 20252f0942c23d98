/*
 * Declares the four message bodies exchanged for a service's log-on and log-off, each built on
 * CustomMsgDataClass with its own data type and version 1. Responses can be built from their
 * request, so the request and wait IDs they echo match what the requester sent. Fields are public
 * and are read or written in declaration order, except the two after the note on fields not
 * carried, which never travel.
 */
#pragma once
// A service's log-on to its MainUnit and the MainUnit's answer. The typed password stays on the
// sending side; only its digest travels.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class LogOnRequest : public CustomMsgDataClass {
public:
    // Leaves the service category at 2 and every text and identifier at its default, ready for
    // read.
    LogOnRequest() : CustomMsgDataClass(ECustomMsgDataType_LogOnRequest, 1) {}
    // Name, password text, identity, category and paths of the logging-on service, and the system
    // it logs on to.
    LogOnRequest(const std::wstring& username, const std::wstring& passwordText, const KessTypes::Binary16& serviceId,
                 std::uint32_t serviceCategory, const std::wstring& processPath, const std::wstring& resourcesPath,
                 const std::wstring& dataPath, const KessTypes::Binary16& systemId);

    bool read(CustomMsg& msg);
    // Reads the fields after the base header only; read calls it after CustomMsgDataClass::read.
    bool readBody(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::wstring m_Username;
    // The digest sent in place of the password; the constructor does not derive it from the
    // password text.
    KessTypes::Binary16 m_Passwd;
    KessTypes::Binary16 m_SystemID;
    KessTypes::Binary16 m_ServiceID;
    std::uint32_t m_ServiceCat = 2;  // travels as its low 16 bits
    std::wstring m_ProcessPath;
    std::wstring m_ResourcesPath;
    std::wstring m_DataPath;
    std::wstring m_AppDetails;
    // Nonzero prints as true and is echoed into the response's m_ConnectedAsGuest.
    std::uint8_t m_ConnectAsGuest = 0;
    std::wstring m_Connection;
    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    // Not carried: the typed password, and the user the MainUnit's check finds.
    std::wstring m_PasswdText;
    // Copied into LogOnResponse by its request constructor, so the response carries whatever user
    // the request holds when that response is built.
    KessTypes::Binary16 m_UserID;
};

class LogOnResponse : public CustomMsgDataClass {
public:
    LogOnResponse() : CustomMsgDataClass(ECustomMsgDataType_LogOnResponse, 1) {}
    // Copies the request and wait IDs, identities and guest flag from the request, so only the
    // error code is chosen here.
    LogOnResponse(const LogOnRequest& request, std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_LogOnResponse, 1), m_RequestID(request.m_RequestID),
          m_WaitID(request.m_WaitID), m_UserID(request.m_UserID), m_ServiceID(request.m_ServiceID),
          m_SystemID(request.m_SystemID), m_ConnectedAsGuest(request.m_ConnectAsGuest), m_ErrorCode(errorCode) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;
    bool writeBody(CustomMsg& msg) const;

    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    KessTypes::Binary16 m_UserID;
    KessTypes::Binary16 m_ServiceID;
    KessTypes::Binary16 m_SystemID;
    std::uint8_t m_ConnectedAsGuest = 0;
    std::int32_t m_ErrorCode = 0;
};

class LogOffRequest : public CustomMsgDataClass {
public:
    LogOffRequest() : CustomMsgDataClass(ECustomMsgDataType_LogOffRequest, 1) {}
    LogOffRequest(std::uint32_t requestId, std::uint32_t waitId)
        : CustomMsgDataClass(ECustomMsgDataType_LogOffRequest, 1), m_RequestID(requestId), m_WaitID(waitId) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
};

class LogOffResponse : public CustomMsgDataClass {
public:
    LogOffResponse() : CustomMsgDataClass(ECustomMsgDataType_LogOffResponse, 1) {}
    LogOffResponse(std::uint32_t requestId, std::uint32_t waitId, std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_LogOffResponse, 1), m_RequestID(requestId), m_WaitID(waitId),
          m_ErrorCode(errorCode) {}
    // Delegates to the three-value constructor with the request's two IDs.
    LogOffResponse(const LogOffRequest& request, std::int32_t errorCode)
        : LogOffResponse(request.m_RequestID, request.m_WaitID, errorCode) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    std::int32_t m_ErrorCode = 0;
};

// The password digest is printed as "***"; the password text never.
std::ostream& printLogOnRequest(std::ostream& os, const LogOnRequest& request);
// Each print writes one comma-separated line of name and value pairs with no trailing newline.
std::ostream& printLogOnResponse(std::ostream& os, const LogOnResponse& response);
std::ostream& printLogOffRequest(std::ostream& os, const LogOffRequest& request);
std::ostream& printLogOffResponse(std::ostream& os, const LogOffResponse& response);

}  // namespace KessVaro
