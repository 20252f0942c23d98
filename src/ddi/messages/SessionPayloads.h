#pragma once
// A background service's request for a user session, an HMI's switch of its user, and the
// MainUnit's answers. The typed password stays on the sending side; only its digest travels.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class SessionRequest : public CustomMsgDataClass {
public:
    SessionRequest() : CustomMsgDataClass(ECustomMsgDataType_SessionRequest, 1) {}
    // serviceCategory: the sending service's category.
    SessionRequest(const std::wstring& username, const std::wstring& passwordText, std::uint32_t serviceCategory);

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::wstring m_Username;
    KessTypes::Binary16 m_Passwd;
    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    // Not carried: the typed password, the sender's category (checked before sending) and the
    // user the MainUnit's check finds.
    std::wstring m_PasswdText;
    std::uint32_t m_ServiceCat = 1;
    KessTypes::Binary16 m_UserID;
};

class SessionResponse : public CustomMsgDataClass {
public:
    SessionResponse() : CustomMsgDataClass(ECustomMsgDataType_SessionResponse, 1) {}
    SessionResponse(const SessionRequest& request, std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_SessionResponse, 1), m_RequestID(request.m_RequestID),
          m_WaitID(request.m_WaitID), m_UserID(request.m_UserID), m_ErrorCode(errorCode) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint32_t m_RequestID = 0;
    std::uint32_t m_WaitID = 0;
    KessTypes::Binary16 m_UserID;
    std::int32_t m_ErrorCode = 0;
};

class SwitchUserRequest : public CustomMsgDataClass {
public:
    SwitchUserRequest() : CustomMsgDataClass(ECustomMsgDataType_SwitchUserRequest, 1) {}
    SwitchUserRequest(const std::wstring& username, const std::wstring& passwordText)
        : CustomMsgDataClass(ECustomMsgDataType_SwitchUserRequest, 1), m_Username(username),
          m_PasswdText(passwordText) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::wstring m_Username;
    KessTypes::Binary16 m_Passwd;
    std::uint32_t m_SessionID = 0;  // 0: the user of the service itself, else a session's key
    std::wstring m_PasswdText;      // not carried
};

class SwitchUserResponse : public CustomMsgDataClass {
public:
    SwitchUserResponse() : CustomMsgDataClass(ECustomMsgDataType_SwitchUserResponse, 1) {}
    SwitchUserResponse(const KessTypes::Binary16& newUserID, std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_SwitchUserResponse, 1), m_NewUserID(newUserID),
          m_ErrorCode(errorCode) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    KessTypes::Binary16 m_NewUserID;
    std::uint32_t m_SessionID = 0;
    std::int32_t m_ErrorCode = 0;
};

// The password digest is printed as "***".
std::ostream& printSessionRequest(std::ostream& os, const SessionRequest& request);
std::ostream& printSessionResponse(std::ostream& os, const SessionResponse& response);
std::ostream& printSwitchUserRequest(std::ostream& os, const SwitchUserRequest& request);
std::ostream& printSwitchUserResponse(std::ostream& os, const SwitchUserResponse& response);

}  // namespace KessVaro
