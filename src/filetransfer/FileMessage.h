#pragma once
// File messages: custom messages of data type 259, data version 110, whose payload starts with an
// 18-byte head (session ID, direction, message type) followed by the body of the type. Also the
// checks that keep names and roots received from the network inside the receiving folder.

#include <cstdint>
#include <memory>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro::FileTransfer {

enum EFileMessageType : std::int8_t {
    EFileMessageType_Start = 0,
    EFileMessageType_Data = 1,
    EFileMessageType_StartAck = 2,
    EFileMessageType_FinalAck = 3,
    EFileMessageType_Error = 4,
};

constexpr std::uint16_t FILE_MSG_DATA_TYPE = 259;
constexpr std::uint16_t FILE_MSG_VERSION = 110;
constexpr std::uint32_t FILE_MSG_HEAD = 18;
constexpr std::uint8_t DIRECTION_TO_RECEIVER = 1;
constexpr std::uint8_t DIRECTION_TO_PUSHER = 0;

// Addresses a message and writes its head. forData sizes the buffer once for data messages of about
// 64 KiB before it is cut back to the head.
void setUpFileMessage(CustomMsg& msg, std::uint8_t receiverType, const KessTypes::Binary16& receiver,
                      const KessTypes::Binary16& systemId, const KessTypes::Binary16& sessionId,
                      std::uint8_t direction, EFileMessageType type, bool forData);
// Cuts the payload back to the head and sets the type.
void restartFileMessage(CustomMsg& msg, EFileMessageType type);
// True when the message carries a file-message head.
bool hasFileMessageHead(const CustomMsg& msg);

// Appends a counted UTF-16 text.
bool appendText(CustomMsg& msg, const std::wstring& text);
bool appendError(CustomMsg& msg, const KessTypes::KVAError* error);

// Reads fields of a received message from a payload position; every length is checked against what the
// message holds before anything is taken.
class FileMessageReader {
public:
    FileMessageReader(const CustomMsg& msg, std::uint32_t position) : m_Pos(&msg, position) {}
    bool text(std::wstring& value);
    bool u64(std::uint64_t& value);
    bool u32(std::uint32_t& value);
    bool i32(std::int32_t& value);
    bool u8(std::uint8_t& value);
    bool error(KessTypes::KVAError::Holder& holder);
    bool bytes(void* destination, std::uint32_t length);
    std::uint32_t remaining() const;
    std::uint32_t position() const { return m_Pos.second; }

private:
    CustomMsgPos m_Pos;
};

// The error message of either side: the head of the session, then the chain.
bool writeErrorMessage(CustomMsg& msg, const KessTypes::KVAError* error);

// A name listed in a transfer is a relative path below its root: not empty, no leading separator,
// no drive, no ".." part, no NUL ("\" counts as a separator).
bool isSafeListedName(const std::wstring& name);
// root + "/" + name with every "\" of the name turned into "/".
std::string localPathOf(const std::string& root, const std::wstring& name);
// The absolute form of a path with "..", "." and symbolic links resolved as far as the path exists.
std::string resolvedPath(const std::string& path);
// True when path equals folder or lies below it (both resolved).
bool isInsideFolder(const std::string& path, const std::string& folder);

std::unique_ptr<KessTypes::KVAError> makeError(std::int32_t code, std::unique_ptr<KessTypes::KVAError> preceding = nullptr);
// An error with parameters (none where a pointer is null).
std::unique_ptr<KessTypes::KVAError> makeError(std::int32_t code, std::unique_ptr<KessTypes::KVAError::Param> p0,
                                               std::unique_ptr<KessTypes::KVAError::Param> p1,
                                               std::unique_ptr<KessTypes::KVAError::Param> p2 = nullptr);
std::unique_ptr<KessTypes::KVAError::Param> textParam(const std::wstring& text);
std::unique_ptr<KessTypes::KVAError::Param> textParam(const std::string& text);

}  // namespace KessVaro::FileTransfer
