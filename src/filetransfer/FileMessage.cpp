/*
 * Writes and reads file messages and checks the names and roots that arrive with them. A message
 * is addressed once and its 18-byte head written, then reused for each later message by cutting
 * the payload back to the head and changing only the type byte. Body fields are appended in order
 * and read back in the same order through a reader that advances a payload position. The path
 * checks resolve a listed name or root and test whether it stays below an allowed folder.
 */
#include "filetransfer/FileMessage.h"

#include <filesystem>

#include "KessTypes/Convert.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro::FileTransfer {

using KessTypes::Binary16;
using KessTypes::KVAError;

namespace {
// The payload a session's buffer is first sized to, so that data messages fill about 64 KiB.
constexpr std::uint32_t BUFFER_SIZING = 131054;
}  // namespace

void setUpFileMessage(CustomMsg& msg, std::uint8_t receiverType, const Binary16& receiver, const Binary16& systemId,
                      const Binary16& sessionId, std::uint8_t direction, EFileMessageType type, bool forData) {
    msg.setSystemID(systemId);
    msg.setReceiver(receiverType, receiver);
    msg.setDataType(FILE_MSG_DATA_TYPE);
    msg.setDataVersion(FILE_MSG_VERSION);
    const std::uint32_t base = msg.getPayloadBase();
    // The payload is first grown to the head plus half of BUFFER_SIZING minus the payload base,
    // then cut back to the head; only data sessions ask for this large size.
    if (forData) msg.resizePayload(FILE_MSG_HEAD + (BUFFER_SIZING - base) / 2, false);
    msg.resizePayload(FILE_MSG_HEAD, false);
    std::uint8_t* head = msg.getFrame() + base;
    // Head layout: bytes 0 to 15 hold the session ID, byte 16 the direction and byte 17 the
    // message type.
    std::memcpy(head, sessionId.data(), Binary16::SIZE);
    head[16] = direction;
    head[17] = static_cast<std::uint8_t>(type);
}

void restartFileMessage(CustomMsg& msg, EFileMessageType type) {
    msg.resizePayload(FILE_MSG_HEAD, true);
    // Only byte 17, the type, is rewritten; the session ID and direction written at setup stay.
    msg.getFrame()[msg.getPayloadBase() + 17] = static_cast<std::uint8_t>(type);
}

bool hasFileMessageHead(const CustomMsg& msg) {
    return msg.getDataType() == FILE_MSG_DATA_TYPE && msg.getPayloadLength() >= FILE_MSG_HEAD;
}

bool appendText(CustomMsg& msg, const std::wstring& text) {
    // The count is the number of UTF-16 code units in host byte order, followed by two bytes per
    // unit: "ab" takes 4 + 4 = 8 bytes.
    const std::u16string units = KessTypes::Convert::toKVAString(text);
    const auto count = static_cast<std::int32_t>(units.size());
    return msg.appendPayload(&count, 4) && msg.appendPayload(units.data(), static_cast<std::uint32_t>(units.size() * 2));
}

bool appendError(CustomMsg& msg, const KVAError* error) { return writeKVAErrorChain(error, msg); }

bool writeErrorMessage(CustomMsg& msg, const KVAError* error) {
    // A message without a head has no session to answer for, so nothing is written.
    if (!hasFileMessageHead(msg)) return false;
    restartFileMessage(msg, EFileMessageType_Error);
    return appendError(msg, error);
}

bool FileMessageReader::text(std::wstring& value) {
    std::u16string units;
    if (!readWString(units, m_Pos)) return false;
    value = KessTypes::Convert::toWString(units);
    return true;
}
bool FileMessageReader::u64(std::uint64_t& value) { return readUInt64(value, m_Pos); }
bool FileMessageReader::u32(std::uint32_t& value) { return readUInt32(value, m_Pos); }
bool FileMessageReader::i32(std::int32_t& value) { return readInt32(value, m_Pos); }
bool FileMessageReader::u8(std::uint8_t& value) { return readUInt8(value, m_Pos); }
bool FileMessageReader::error(KVAError::Holder& holder) { return readKVAErrorChain(holder, m_Pos); }
bool FileMessageReader::bytes(void* destination, std::uint32_t length) {
    return m_Pos.first->readPayload(m_Pos.second, destination, length);
}
std::uint32_t FileMessageReader::remaining() const { return streamRemaining(m_Pos); }

bool isSafeListedName(const std::wstring& name) {
    // The drive check catches "C:x" as well as "C:\x"; "..a" passes because only parts equal to
    // ".." are refused.
    if (name.empty() || name[0] == L'/' || name[0] == L'\\') return false;
    const bool letter = (name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z');
    if (name.size() >= 2 && letter && name[1] == L':') return false;  // a drive
    if (name.find(L'\0') != std::wstring::npos) return false;
    std::size_t start = 0;
    // Both "/" and "\" split parts, so "a\..\b" fails; a trailing separator leaves an empty last
    // part, which passes.
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of(L"/\\", start);
        const std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part == L"..") return false;
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return true;
}

std::string localPathOf(const std::string& root, const std::wstring& name) {
    std::string relative = KessTypes::Convert::toAString(name);
    for (char& c : relative)
        if (c == '\\') c = '/';
    // With root "/data" or "/data/", the name "x\y" gives "/data/x/y"; an empty root returns the
    // name alone.
    if (root.empty()) return relative;
    return root.back() == '/' ? root + relative : root + "/" + relative;
}

std::string resolvedPath(const std::string& path) {
    std::error_code ec;
    // Relative paths are taken against the current working folder. Any failure returns an empty
    // string, which isInsideFolder treats as inside nothing.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::string();
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) return std::string();
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool isInsideFolder(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    if (path == folder) return true;
    if (folder == "/") return path.front() == '/';
    // The folder must be followed by "/" in path, so "/data2" is not inside "/data" while
    // "/data/x" is.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::unique_ptr<KVAError> makeError(std::int32_t code, std::unique_ptr<KVAError> preceding) {
    return std::make_unique<KVAError>(code, std::move(preceding));
}

std::unique_ptr<KVAError> makeError(std::int32_t code, std::unique_ptr<KVAError::Param> p0,
                                    std::unique_ptr<KVAError::Param> p1, std::unique_ptr<KVAError::Param> p2) {
    return std::make_unique<KVAError>(code, nullptr, std::move(p0), std::move(p1), std::move(p2));
}

std::unique_ptr<KVAError::Param> textParam(const std::wstring& text) { return std::make_unique<KVAError::Param>(text); }
std::unique_ptr<KVAError::Param> textParam(const std::string& text) { return std::make_unique<KVAError::Param>(text); }

}  // namespace KessVaro::FileTransfer
