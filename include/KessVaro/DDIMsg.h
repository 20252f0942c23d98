#pragma once
// Wire messages. A message owns one byte buffer and that buffer is the frame: header and payload,
// little-endian and packed. Sending writes the buffer unchanged; receiving copies the bytes in.

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KessTools/Serialize.h"
#include "KessTypes/Binary16.h"

static_assert(std::endian::native == std::endian::little, "frames are accessed in place as little-endian");

namespace KessTools {
class Socket;
}

namespace KessVaro {

inline constexpr std::uint32_t DDI_MSG_MTU = 0x20000;
inline constexpr std::uint32_t DDI_MSG_SYSTEM_ID = 6;
inline constexpr std::uint32_t DDI_MSG_HEADER_SIZE = 65;
inline constexpr std::uint32_t DDI_CUSTOM_HEADER_SIZE = 69;
inline constexpr std::uint32_t DDI_HEARTBEAT_SIZE = 183;

inline constexpr std::uint8_t DDI_VERSION_MAJOR = 6;
inline constexpr std::uint8_t DDI_VERSION_MINOR = 0;

enum EDDIMsgType : std::uint8_t {
    EDDIMsgType_Heartbeat = 1,
    EDDIMsgType_Service = 2,
    EDDIMsgType_MainUnit = 3,
    EDDIMsgType_Publish = 4,
    EDDIMsgType_Request = 5,
    EDDIMsgType_Response = 6,
    EDDIMsgType_Custom = 7,
};

enum EDDIEndpointType : std::uint8_t {
    EDDIEndpointType_Undefined = 0,
    EDDIEndpointType_MainUnit = 1,
    EDDIEndpointType_Service = 2,
};

enum EServiceConnState : std::uint8_t {
    EServiceConnState_Undefined = 0,
    EServiceConnState_Disconnected = 1,
    EServiceConnState_Connected = 2,
};

// 2 (link opened by address) and 3 (synchronisation due, never sent) have no name.
enum EMUConnState : std::uint8_t {
    EMUConnState_Disconnected = 0,
    EMUConnState_Connected = 1,
    EMUConnState_Timeout = 4,
};

// Fixed header size of each kind; the payload of a custom kind starts here (a publication's
// after its consumer list). 0 for an unknown kind.
std::uint32_t ddiMsgHeaderSize(std::uint8_t type);

// True when bytes 4 and 5 of the frame hold version 6.0; false for a null or too short frame.
bool isSupportedDDIVersion(const void* frame, std::size_t length);

// Drawn from rand(), seeded with the time on the first call in the process.
int getRandomNumber();

// Gives a message's frame storage back for the next frame (its pool, or the allocator).
struct FrameStorageRelease {
    void operator()(std::uint8_t* storage) const;
};

class DDIMsg {
public:
    // Frames up to this many bytes live inside the message object: no heap for small frames.
    static constexpr std::uint32_t INLINE_SIZE = 256;

    DDIMsg(std::uint8_t type, std::uint32_t size);
    DDIMsg(std::uint8_t type, const void* bytes, std::uint32_t length);
    DDIMsg(const DDIMsg& other);
    virtual ~DDIMsg();
    virtual std::uint32_t getCapacity() const { return m_nCapacity; }

    DDIMsg& operator=(const DDIMsg& other) {
        assign(other);
        return *this;
    }

    // Whether received bytes may become a message: within the MTU, Size field no larger than
    // the bytes, a known kind whose fixed header fits, and a consumer list that is well formed.
    static bool isAcceptableFrame(const void* bytes, std::size_t length);

    void assign(const DDIMsg& source);
    void setFrame(const void* bytes, std::uint32_t length);
    // Never shrinks below the kind's fixed header; false (unchanged) beyond DDI_MSG_MTU.
    bool resize(std::uint32_t size, bool keep);

    const std::uint8_t* getFrame() const { return m_pBuffer; }
    std::uint8_t* getFrame() { return m_pBuffer; }
    // Bytes of the frame that exist: the Size field, but never more than the buffer holds.
    std::uint32_t getFrameLength() const {
        const std::uint32_t size = getSize();
        const std::uint32_t held = m_nCapacity < m_nRoom ? m_nCapacity : m_nRoom;
        return size < held ? size : held;
    }

    std::uint32_t getSize() const { return get<std::uint32_t>(0); }
    std::uint8_t getMajorVersion() const { return m_pBuffer[4]; }
    std::uint8_t getMinorVersion() const { return m_pBuffer[5]; }
    std::uint8_t getType() const { return m_pBuffer[26]; }

    KessTypes::Binary16 getSystemID() const { return getID(6); }
    void setSystemID(const KessTypes::Binary16& id) { setID(6, id); }
    std::uint32_t getMsgID() const { return get<std::uint32_t>(22); }
    void setMsgID(std::uint32_t id) { put<std::uint32_t>(22, id); }
    std::uint8_t getSenderType() const { return m_pBuffer[27]; }
    KessTypes::Binary16 getSenderID() const { return getID(28); }
    void setSender(std::uint8_t type, const KessTypes::Binary16& id);
    // Sender or receiver type MainUnit or service with the given MainUnitID or ServiceID.
    void setSenderMU(const KessTypes::Binary16& mainUnitID);
    void setSenderService(const KessTypes::Binary16& serviceID);
    std::uint8_t getReceiverType() const { return m_pBuffer[44]; }
    KessTypes::Binary16 getReceiverID() const { return getID(45); }
    void setReceiver(std::uint8_t type, const KessTypes::Binary16& id);
    void setReceiverMU(const KessTypes::Binary16& mainUnitID);
    void setReceiverService(const KessTypes::Binary16& serviceID);
    std::uint32_t getReserved() const { return get<std::uint32_t>(61); }

    std::uint64_t getTimeReceived() const { return m_nTimeReceived; }
    void setTimeReceived(std::uint64_t ms) { m_nTimeReceived = ms; }
    std::uint64_t getTimeSent() const { return m_nTimeSent; }
    void setTimeSent(std::uint64_t ms) { m_nTimeSent = ms; }
    // The socket the message arrived on (not owned), null when none.
    KessTools::Socket* getSocket() const { return m_pSocket; }
    void setSocket(KessTools::Socket* socket) {
        m_pSocket = socket;
        m_pSocketOwner.reset();
    }
    // owner keeps the socket alive while the message (or a copy) refers to it: the connection it
    // came on may be removed before the answer is sent.
    void setSocket(KessTools::Socket* socket, std::shared_ptr<const void> owner) {
        m_pSocket = socket;
        m_pSocketOwner = std::move(owner);
    }
    std::uint32_t getContext() const { return m_nContext; }
    void setContext(std::uint32_t context) { m_nContext = context; }

protected:
    // headerSize: the kind's fixed header; the buffer never holds fewer bytes, so every header
    // accessor stays inside it whatever the bytes claimed.
    DDIMsg(std::uint8_t type, std::uint32_t size, std::uint32_t headerSize);
    DDIMsg(std::uint8_t type, const void* bytes, std::uint32_t length, std::uint32_t headerSize);

    template <class T>
    T get(std::uint32_t offset) const {
        T value;
        std::memcpy(&value, m_pBuffer + offset, sizeof(T));
        return value;
    }
    template <class T>
    void put(std::uint32_t offset, T value) {
        std::memcpy(m_pBuffer + offset, &value, sizeof(T));
    }
    KessTypes::Binary16 getID(std::uint32_t offset) const { return KessTypes::Binary16(m_pBuffer + offset); }
    void setID(std::uint32_t offset, const KessTypes::Binary16& id) {
        std::memcpy(m_pBuffer + offset, id.data(), KessTypes::Binary16::SIZE);
    }
    void setSize(std::uint32_t size) {
        ensureRoom(size);
        put<std::uint32_t>(0, size);
    }
    // Replaces the buffer by one of capacity bytes holding the first keep bytes of the old one,
    // zero after them.
    void reallocate(std::uint32_t capacity, std::uint32_t keep);
    // Makes the first bytes (up to the capacity) writable. A buffer grown with slack stays inside
    // the object while the frame fits there; bytes past that room are zero until then.
    void ensureRoom(std::uint32_t bytes) {
        if (bytes > m_nRoom) materialise(bytes);
    }

    std::uint32_t m_nCapacity;
    std::uint8_t* m_pBuffer;                     // m_Inline or m_pHeap
    std::uint32_t m_nRoom;                       // bytes m_pBuffer really holds
    std::unique_ptr<std::uint8_t[], FrameStorageRelease> m_pHeap;
    std::uint64_t m_nTimeReceived;
    std::uint64_t m_nTimeSent;
    KessTools::Socket* m_pSocket;
    std::shared_ptr<const void> m_pSocketOwner;
    std::uint32_t m_nContext;
    std::uint32_t m_nHeaderSize;

private:
    // Points the buffer at room for capacity bytes (contents undefined).
    void useStorage(std::uint32_t capacity);
    void materialise(std::uint32_t bytes);

    std::uint8_t m_Inline[INLINE_SIZE];
};

class HeartbeatMsg : public DDIMsg {
public:
    static constexpr std::uint32_t DYN_DATA_START = 115;
    static constexpr std::uint32_t SYSTEM_NAME_MAX = 32;

    HeartbeatMsg();
    HeartbeatMsg(const void* bytes, std::uint32_t length);
    HeartbeatMsg(const HeartbeatMsg& other) = default;
    HeartbeatMsg& operator=(const HeartbeatMsg& other) {
        assign(other);
        return *this;
    }

    KessTypes::Binary16 getGroupID() const { return getID(65); }
    void setGroupID(const KessTypes::Binary16& id) { setID(65, id); }
    std::uint16_t getNodeType() const { return get<std::uint16_t>(81); }
    void setNodeType(std::uint16_t type) { put<std::uint16_t>(81, type); }
    std::uint16_t getConnectivity() const { return get<std::uint16_t>(83); }
    void setConnectivity(std::uint16_t flags) { put<std::uint16_t>(83, flags); }
    std::uint64_t getCurTime() const { return get<std::uint64_t>(85); }
    void setCurTime(std::uint64_t ms) { put<std::uint64_t>(85, ms); }
    std::uint16_t getDataPort() const { return get<std::uint16_t>(93); }
    void setDataPort(std::uint16_t port) { put<std::uint16_t>(93, port); }
    std::int32_t getRandomNo() const { return get<std::int32_t>(95); }
    void setRandomNo(std::int32_t number) { put<std::int32_t>(95, number); }
    std::uint64_t getHeartbeatConsumerTime() const { return get<std::uint64_t>(99); }
    void setHeartbeatConsumerTime(std::uint64_t ms) { put<std::uint64_t>(99, ms); }
    std::uint64_t getMetadataVersion() const { return get<std::uint64_t>(107); }
    void setMetadataVersion(std::uint64_t version) { put<std::uint64_t>(107, version); }

    // Keeps the first 32 UTF-16 units, which fill the dynamic area exactly.
    bool setSystemName(const std::u16string& name);
    bool setSystemName(const std::wstring& name);
    std::u16string getSystemName();

    std::uint32_t getDynDataWritePos() const { return m_nDynWritePos; }
    std::uint32_t getDynDataReadPos() const { return m_nDynReadPos; }

    // Write or read at the dynamic positions; false and nothing changed past Size (a heartbeat
    // never grows).
    bool writeDyn(const void* bytes, std::uint32_t length);
    bool readDyn(void* destination, std::uint32_t length);
    std::uint32_t getDynRemaining() const;

private:
    std::uint32_t m_nDynWritePos;
    std::uint32_t m_nDynReadPos;
};

class ServiceMsg : public DDIMsg {
public:
    ServiceMsg();
    explicit ServiceMsg(std::uint32_t size);
    ServiceMsg(const void* bytes, std::uint32_t length);
    ServiceMsg(const ServiceMsg& other) = default;
    ServiceMsg& operator=(const ServiceMsg& other) {
        assign(other);
        return *this;
    }

    std::uint8_t getConnState() const { return m_pBuffer[65]; }
    void setConnState(std::uint8_t state) { m_pBuffer[65] = state; }
    KessTypes::Binary16 getServiceID() const { return getID(66); }
    void setServiceID(const KessTypes::Binary16& id) { setID(66, id); }
    KessTypes::Binary16 getMainUnitID() const { return getID(82); }
    void setMainUnitID(const KessTypes::Binary16& id) { setID(82, id); }
};

class MainUnitMsg : public DDIMsg {
public:
    MainUnitMsg();
    explicit MainUnitMsg(std::uint32_t size);
    MainUnitMsg(const void* bytes, std::uint32_t length);
    MainUnitMsg(const MainUnitMsg& other) = default;
    MainUnitMsg& operator=(const MainUnitMsg& other) {
        assign(other);
        return *this;
    }

    std::uint8_t getConnState() const { return m_pBuffer[65]; }
    void setConnState(std::uint8_t state) { m_pBuffer[65] = state; }
    KessTypes::Binary16 getMainUnitID() const { return getID(66); }
    void setMainUnitID(const KessTypes::Binary16& id) { setID(66, id); }
};

class CustomMsg : public DDIMsg {
public:
    CustomMsg();
    CustomMsg(const void* bytes, std::uint32_t length);
    CustomMsg(const CustomMsg& other) = default;
    CustomMsg& operator=(const CustomMsg& other) {
        assign(other);
        return *this;
    }

    std::uint16_t getDataType() const { return get<std::uint16_t>(65); }
    void setDataType(std::uint16_t type) { put<std::uint16_t>(65, type); }
    // Major number in the low byte (frame byte 67), minor in the high byte (68).
    std::uint16_t getDataVersion() const { return get<std::uint16_t>(67); }
    void setDataVersion(std::uint16_t version) { put<std::uint16_t>(67, version); }

    std::uint32_t getPayloadBase() const { return m_nPayloadBase; }
    // Bytes from the payload base to the end of the frame; 0 when the base lies beyond it.
    std::uint32_t getPayloadLength() const {
        const std::uint32_t end = getFrameLength();
        return end > m_nPayloadBase ? end - m_nPayloadBase : 0;
    }
    const std::uint8_t* getPayload() const { return m_pBuffer + m_nPayloadBase; }
    std::uint32_t getReadPos() const { return m_nReadPos; }
    void setReadPos(std::uint32_t position) { m_nReadPos = position; }
    // Payload bytes left after the given read position.
    std::uint32_t getPayloadRemaining(std::uint32_t position) const {
        const std::uint32_t length = getPayloadLength();
        return length > position ? length - position : 0;
    }
    std::uint32_t getPayloadRemaining() const { return getPayloadRemaining(m_nReadPos); }

    // Size := payload base + length; false (unchanged) when that would pass DDI_MSG_MTU.
    bool resizePayload(std::uint32_t length, bool keep);
    bool copyPayload(const CustomMsg& source);

    // What the streams over the custom kinds do: append at the end of the payload (false and
    // unchanged when the frame would pass DDI_MSG_MTU); read at a payload-relative position and
    // advance it (false, nothing copied, position kept when fewer bytes remain).
    bool appendPayload(const void* bytes, std::uint32_t length);
    bool readPayload(std::uint32_t& position, void* destination, std::uint32_t length) const {
        if (length > getPayloadRemaining(position)) return false;
        if (length > 0) std::memcpy(destination, m_pBuffer + m_nPayloadBase + position, length);
        position += length;
        return true;
    }

protected:
    CustomMsg(std::uint8_t type, std::uint32_t size, std::uint32_t headerSize);
    CustomMsg(std::uint8_t type, const void* bytes, std::uint32_t length, std::uint32_t headerSize);

    std::uint32_t m_nPayloadBase;
    std::uint32_t m_nReadPos;
};

class PublishMsg : public CustomMsg {
public:
    static constexpr std::uint32_t MAX_CONSUMERS = 4095;

    PublishMsg();
    explicit PublishMsg(std::uint32_t size);
    PublishMsg(const void* bytes, std::uint32_t length);
    PublishMsg(const PublishMsg& other) = default;
    PublishMsg& operator=(const PublishMsg& other);

    std::uint8_t getPublisherType() const { return m_pBuffer[69]; }
    KessTypes::Binary16 getPublisherID() const { return getID(70); }
    void setPublisher(std::uint8_t type, const KessTypes::Binary16& id);
    std::uint16_t getConsumerInfoSize() const { return get<std::uint16_t>(86); }

    // Both give the number of identifiers listed, or -1 (message unchanged) for more than
    // MAX_CONSUMERS identifiers or a frame that would pass DDI_MSG_MTU.
    int setConsumers(const std::vector<KessTypes::Binary16>& ids, std::uint8_t consumerType);
    int insertConsumers(const std::vector<KessTypes::Binary16>& ids, std::uint8_t consumerType);
    // Fills ids with the listed identifiers and returns the consumer type (0 without a list).
    std::uint8_t getConsumers(std::vector<KessTypes::Binary16>& ids) const;
    void clearConsumers();

private:
    void adoptPayloadBase();
};

class RequestMsg : public CustomMsg {
public:
    RequestMsg();
    explicit RequestMsg(std::uint32_t size);
    RequestMsg(const void* bytes, std::uint32_t length);
    RequestMsg(const RequestMsg& other) = default;
    RequestMsg& operator=(const RequestMsg& other);
    // Takes only the frame; the deadline starts again at 0.
    RequestMsg& operator=(const DDIMsg& other);

    std::uint8_t getRequesterType() const { return m_pBuffer[69]; }
    KessTypes::Binary16 getRequesterID() const { return getID(70); }
    void setRequester(std::uint8_t type, const KessTypes::Binary16& id);
    void setRequesterService(const KessTypes::Binary16& serviceID);
    std::uint8_t getResponderType() const { return m_pBuffer[86]; }
    KessTypes::Binary16 getResponderID() const { return getID(87); }
    void setResponder(std::uint8_t type, const KessTypes::Binary16& id);
    // Responder type MainUnit with the given MainUnitID.
    void setResponderMU(const KessTypes::Binary16& mainUnitID);
    void setAddresseeID(const KessTypes::Binary16& id) { setID(87, id); }
    std::uint32_t getReqID() const { return get<std::uint32_t>(103); }
    void setReqID(std::uint32_t id) { put<std::uint32_t>(103, id); }
    std::uint32_t getWaitID() const { return get<std::uint32_t>(107); }
    void setWaitID(std::uint32_t id) { put<std::uint32_t>(107, id); }

    std::uint64_t getDeadline() const { return m_nDeadline; }
    void setDeadline(std::uint64_t ms) { m_nDeadline = ms; }

private:
    std::uint64_t m_nDeadline;
};

// The address blocks of a request, crossed: the responder first.
class ResponseMsg : public CustomMsg {
public:
    ResponseMsg();
    explicit ResponseMsg(std::uint32_t size);
    ResponseMsg(const void* bytes, std::uint32_t length);
    ResponseMsg(const ResponseMsg& other) = default;
    ResponseMsg& operator=(const ResponseMsg& other);

    std::uint8_t getResponderType() const { return m_pBuffer[69]; }
    KessTypes::Binary16 getResponderID() const { return getID(70); }
    void setResponder(std::uint8_t type, const KessTypes::Binary16& id);
    std::uint8_t getRequesterType() const { return m_pBuffer[86]; }
    KessTypes::Binary16 getRequesterID() const { return getID(87); }
    void setRequester(std::uint8_t type, const KessTypes::Binary16& id);
    std::uint32_t getReqID() const { return get<std::uint32_t>(103); }
    void setReqID(std::uint32_t id) { put<std::uint32_t>(103, id); }
    std::uint32_t getWaitID() const { return get<std::uint32_t>(107); }
    void setWaitID(std::uint32_t id) { put<std::uint32_t>(107, id); }

    bool isRequestTimedOut() const { return m_bRequestTimedOut; }
    void setRequestTimedOut(bool timedOut) { m_bRequestTimedOut = timedOut; }

private:
    bool m_bRequestTimedOut;
};

// A read position held by the caller over a message that is not changed; relative to the
// message's payload base.
using CustomMsgPos = std::pair<const CustomMsg*, std::uint32_t>;

// Log-line printers.
std::ostream& printDDIMsgHeader(std::ostream& os, const DDIMsg& msg);
std::ostream& printCustomMsg(std::ostream& os, const CustomMsg& msg);
std::ostream& printPublishMsg(std::ostream& os, const PublishMsg& msg);
std::ostream& printRequestMsg(std::ostream& os, const RequestMsg& msg);
std::ostream& printResponseMsg(std::ostream& os, const ResponseMsg& msg);
std::ostream& printHeartbeatMsg(std::ostream& os, const HeartbeatMsg& msg);
std::ostream& printMainUnitMsg(std::ostream& os, const MainUnitMsg& msg);
std::ostream& printServiceMsg(std::ostream& os, const ServiceMsg& msg);

inline std::ostream& operator<<(std::ostream& os, const DDIMsg& msg) { return printDDIMsgHeader(os, msg); }
inline std::ostream& operator<<(std::ostream& os, const CustomMsg& msg) { return printCustomMsg(os, msg); }
inline std::ostream& operator<<(std::ostream& os, const PublishMsg& msg) { return printPublishMsg(os, msg); }
inline std::ostream& operator<<(std::ostream& os, const RequestMsg& msg) { return printRequestMsg(os, msg); }
inline std::ostream& operator<<(std::ostream& os, const ResponseMsg& msg) { return printResponseMsg(os, msg); }
inline std::ostream& operator<<(std::ostream& os, const HeartbeatMsg& msg) { return printHeartbeatMsg(os, msg); }
inline std::ostream& operator<<(std::ostream& os, const MainUnitMsg& msg) { return printMainUnitMsg(os, msg); }
inline std::ostream& operator<<(std::ostream& os, const ServiceMsg& msg) { return printServiceMsg(os, msg); }

}  // namespace KessVaro

namespace KessTools::Serialize {

template <> bool writeToStream<KessVaro::CustomMsg>(KessVaro::CustomMsg&, const void*, std::uint32_t);
template <> bool writeToStream<KessVaro::PublishMsg>(KessVaro::PublishMsg&, const void*, std::uint32_t);
template <> bool writeToStream<KessVaro::RequestMsg>(KessVaro::RequestMsg&, const void*, std::uint32_t);
template <> bool writeToStream<KessVaro::ResponseMsg>(KessVaro::ResponseMsg&, const void*, std::uint32_t);
template <> bool writeToStream<KessVaro::HeartbeatMsg>(KessVaro::HeartbeatMsg&, const void*, std::uint32_t);

// Reads at the message's own read position. Inline: a payload is read a field of a few bytes at a time,
// so a call per field would cost more than the copy.
template <> inline bool readFromStream<KessVaro::CustomMsg>(KessVaro::CustomMsg& msg, void* destination,
                                                             std::uint32_t length) {
    std::uint32_t position = msg.getReadPos();
    if (!msg.readPayload(position, destination, length)) return false;
    msg.setReadPos(position);
    return true;
}
template <> inline bool readFromStream<KessVaro::PublishMsg>(KessVaro::PublishMsg& msg, void* destination,
                                                              std::uint32_t length) {
    return readFromStream<KessVaro::CustomMsg>(msg, destination, length);
}
template <> inline bool readFromStream<KessVaro::RequestMsg>(KessVaro::RequestMsg& msg, void* destination,
                                                              std::uint32_t length) {
    return readFromStream<KessVaro::CustomMsg>(msg, destination, length);
}
template <> inline bool readFromStream<KessVaro::ResponseMsg>(KessVaro::ResponseMsg& msg, void* destination,
                                                               std::uint32_t length) {
    return readFromStream<KessVaro::CustomMsg>(msg, destination, length);
}
template <> bool readFromStream<KessVaro::HeartbeatMsg>(KessVaro::HeartbeatMsg&, void*, std::uint32_t);
template <> bool readFromStream<KessVaro::CustomMsgPos>(KessVaro::CustomMsgPos&, void*, std::uint32_t);

}  // namespace KessTools::Serialize
