/*
 * Builds, copies, checks and resizes the transport's frames and prints them. DDIMsg owns one frame
 * buffer, kept in the object while it fits INLINE_SIZE and otherwise taken from and given back to
 * FrameStorage; each kind stamps version bytes 4-5 and type byte 26 and has its own fixed header
 * size. CustomMsg and its publish, request and response kinds append a payload at m_nPayloadBase;
 * a publish frame puts its consumer list between header and payload and moves that base.
 * Heartbeats write a separate dynamic area. The closing Serialize specialisations route MsgFields'
 * readers and writers into these payloads.
 */
#include "KessVaro/DDIMsg.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <ostream>

#include "KessTypes/Convert.h"
#include "KessVaro/NodeType.h"
#include "ddi/messages/FrameStorage.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

namespace {

// Fixed header sizes per kind; a publish header ends with its 16-bit consumer-info size at byte
// 86, and a consumer list starts one byte after the header, behind the consumer-type byte.
constexpr std::uint32_t PUBLISH_HEADER = 88;
constexpr std::uint32_t CONSUMER_LIST = 89;
constexpr std::uint32_t REQUEST_HEADER = 111;
constexpr std::uint32_t SERVICE_HEADER = 98;
constexpr std::uint32_t MAINUNIT_HEADER = 82;

const char* endpointTypeText(std::uint8_t type) {
    switch (type) {
    case EDDIEndpointType_Undefined: return "EDDIEndpointType_Undefined";
    case EDDIEndpointType_MainUnit: return "EDDIEndpointType_MainUnit";
    case EDDIEndpointType_Service: return "EDDIEndpointType_Service";
    default: return "unknown";
    }
}

const char* nodeTypeText(std::uint16_t type) {
    switch (type) {
    case ENodeType_SYSTEMNODE: return "ENodeType_SystemNode";
    case ENodeType_GROUPNODE: return "ENodeType_GroupNode";
    default: return "unknown";
    }
}

const char* muConnStateText(std::uint8_t state) {
    switch (state) {
    case EMUConnState_Disconnected: return "EMUConnState_Disconnected";
    case EMUConnState_Connected: return "EMUConnState_Connected";
    case EMUConnState_Timeout: return "EMUConnState_Timeout";
    default: return "unknown";
    }
}

const char* serviceConnStateText(std::uint8_t state) {
    switch (state) {
    case EServiceConnState_Undefined: return "EServiceConnState_Undefined";
    case EServiceConnState_Disconnected: return "EServiceConnState_Disconnected";
    case EServiceConnState_Connected: return "EServiceConnState_Connected";
    default: return "unknown";
    }
}

std::string idText(const KessTypes::Binary16& id) { return KessTypes::Convert::toAString(id); }

}  // namespace

// Gives the fixed header length for a type byte; request and response share one layout, and 0
// marks a type that isAcceptableFrame rejects.
std::uint32_t ddiMsgHeaderSize(std::uint8_t type) {
    switch (type) {
    case EDDIMsgType_Heartbeat: return DDI_HEARTBEAT_SIZE;
    case EDDIMsgType_Service: return SERVICE_HEADER;
    case EDDIMsgType_MainUnit: return MAINUNIT_HEADER;
    case EDDIMsgType_Publish: return PUBLISH_HEADER;
    case EDDIMsgType_Request:
    case EDDIMsgType_Response: return REQUEST_HEADER;
    case EDDIMsgType_Custom: return DDI_CUSTOM_HEADER_SIZE;
    default: return 0;
    }
}

// Checks only the two version bytes of a raw frame; a null or too short buffer counts as
// unsupported.
bool isSupportedDDIVersion(const void* frame, std::size_t length) {
    if (frame == nullptr || length < DDI_MSG_SYSTEM_ID) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(frame);
    return bytes[4] == DDI_VERSION_MAJOR && bytes[5] == DDI_VERSION_MINOR;
}

// Seeds the C generator once per process from the current time, thread-safely through call_once,
// and discards the first value; every later call shares the global rand state.
int getRandomNumber() {
    static std::once_flag seeded;
    std::call_once(seeded, [] {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        (void)std::rand();
    });
    return std::rand();
}

// ---------------------------------------------------------------------------------------------
// DDIMsg

void FrameStorageRelease::operator()(std::uint8_t* storage) const { FrameStorage::give(storage); }

DDIMsg::DDIMsg(std::uint8_t type, std::uint32_t size) : DDIMsg(type, size, DDI_MSG_HEADER_SIZE) {}

DDIMsg::DDIMsg(std::uint8_t type, const void* bytes, std::uint32_t length)
    : DDIMsg(type, bytes, length, DDI_MSG_HEADER_SIZE) {}

// The capacity is clamped between the header size and the MTU, so MainUnitMsg(10) still gets an
// 82-byte frame. The whole frame is zeroed and its size set to that capacity before version and
// type are stamped.
DDIMsg::DDIMsg(std::uint8_t type, std::uint32_t size, std::uint32_t headerSize)
    : m_nCapacity(std::clamp(size, headerSize, DDI_MSG_MTU)),
      m_nTimeReceived(0),
      m_nTimeSent(0),
      m_pSocket(nullptr),
      m_nContext(0),
      m_nHeaderSize(headerSize) {
    useStorage(m_nCapacity);
    std::memset(m_pBuffer, 0, m_nCapacity);
    setSize(m_nCapacity);
    m_pBuffer[4] = DDI_VERSION_MAJOR;
    m_pBuffer[5] = DDI_VERSION_MINOR;
    m_pBuffer[26] = type;
}

// Adopts a received frame: the capacity is the larger of its length and the header, the tail past
// the copied bytes is zeroed, and the frame's own size field and version bytes stay as received;
// only the type byte is overwritten with this class's kind. A null pointer gives an all-zero
// frame.
DDIMsg::DDIMsg(std::uint8_t type, const void* bytes, std::uint32_t length, std::uint32_t headerSize)
    : m_nCapacity(std::max(length, headerSize)),
      m_nTimeReceived(0),
      m_nTimeSent(0),
      m_pSocket(nullptr),
      m_nContext(0),
      m_nHeaderSize(headerSize) {
    useStorage(m_nCapacity);
    const std::uint32_t copied = bytes != nullptr ? length : 0;
    if (copied > 0) std::memcpy(m_pBuffer, bytes, copied);
    std::memset(m_pBuffer + copied, 0, m_nCapacity - copied);
    m_pBuffer[26] = type;
}

// Copies only the other frame's used length, never its spare capacity, and keeps its timing,
// socket, context and header size.
DDIMsg::DDIMsg(const DDIMsg& other)
    : m_nCapacity(std::max(other.getFrameLength(), other.m_nHeaderSize)),
      m_nTimeReceived(other.m_nTimeReceived),
      m_nTimeSent(other.m_nTimeSent),
      m_pSocket(other.m_pSocket),
      m_pSocketOwner(other.m_pSocketOwner),
      m_nContext(other.m_nContext),
      m_nHeaderSize(other.m_nHeaderSize) {
    useStorage(m_nCapacity);
    const std::uint32_t length = other.getFrameLength();
    std::memcpy(m_pBuffer, other.m_pBuffer, length);
    std::memset(m_pBuffer + length, 0, m_nCapacity - length);
}

DDIMsg::~DDIMsg() = default;

// Picks the buffer for a capacity: the inline array up to INLINE_SIZE, else a FrameStorage block
// of exactly that size. m_nRoom records what the chosen buffer holds, which can exceed m_nCapacity
// inline. Old bytes are not carried over and an old heap block is given back at once.
void DDIMsg::useStorage(std::uint32_t capacity) {
    if (capacity <= INLINE_SIZE) {
        m_pHeap.reset();
        m_pBuffer = m_Inline;
        m_nRoom = INLINE_SIZE;
    } else {
        m_pHeap.reset(FrameStorage::take(capacity));
        m_pBuffer = m_pHeap.get();
        m_nRoom = capacity;
    }
}

// Moves the frame into a heap block of at least the current capacity, even if it would fit inline,
// copying the bytes that were ever addressable and zeroing the rest.
void DDIMsg::materialise(std::uint32_t bytes) {
    const std::uint32_t capacity = std::max(bytes, m_nCapacity);
    std::unique_ptr<std::uint8_t[], FrameStorageRelease> buffer(FrameStorage::take(capacity));
    const std::uint32_t kept = std::min({m_nRoom, m_nCapacity, capacity});
    std::memcpy(buffer.get(), m_pBuffer, kept);
    std::memset(buffer.get() + kept, 0, capacity - kept);
    m_pHeap = std::move(buffer);
    m_pBuffer = m_pHeap.get();
    m_nRoom = capacity;
}

// The 32-bit size in the first four bytes must cover the header of the kind named at byte 26 and
// fit in the buffer; bytes after that size are allowed.
bool DDIMsg::isAcceptableFrame(const void* bytes, std::size_t length) {
    if (bytes == nullptr || length < DDI_MSG_HEADER_SIZE || length > DDI_MSG_MTU) return false;
    const auto* frame = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t size = 0;
    std::memcpy(&size, frame, sizeof size);
    const std::uint32_t header = ddiMsgHeaderSize(frame[26]);
    if (header == 0 || size < header || size > length) return false;
    if (frame[26] == EDDIMsgType_Publish) {
        std::uint16_t consumerInfo = 0;
        std::memcpy(&consumerInfo, frame + 86, sizeof consumerInfo);
        // A consumer-info size is 0 or one type byte plus 16 bytes per ID: 33 means two IDs and
        // passes, 20 is rejected; the list must also end inside the frame's size.
        if (consumerInfo != 0 && (consumerInfo - 1) % 16 != 0) return false;
        if (PUBLISH_HEADER + consumerInfo > size) return false;
    }
    return true;
}

// Copies another frame's used bytes and metadata; storage only grows, so a smaller source leaves
// spare capacity, and m_nHeaderSize stays this object's own.
void DDIMsg::assign(const DDIMsg& source) {
    if (&source == this) return;
    const std::uint32_t length = source.getFrameLength();
    if (m_nCapacity < length) {
        useStorage(length);
        m_nCapacity = length;
    }
    ensureRoom(length);
    std::memcpy(m_pBuffer, source.m_pBuffer, length);
    m_nTimeReceived = source.m_nTimeReceived;
    m_nTimeSent = source.m_nTimeSent;
    m_pSocket = source.m_pSocket;
    m_pSocketOwner = source.m_pSocketOwner;
    m_nContext = source.m_nContext;
}

void DDIMsg::setFrame(const void* bytes, std::uint32_t length) {
    if (m_nCapacity < length) {
        useStorage(length);
        m_nCapacity = length;
    }
    ensureRoom(length);
    if (length > 0) std::memcpy(m_pBuffer, bytes, length);
}

// The size is raised to the header size; beyond the MTU it fails and leaves the frame as it was.
// With keep, leading bytes survive up to the smaller of old capacity and new size; without it the
// frame is zeroed except version and type, which are saved and stamped again so the message still
// parses as its kind.
bool DDIMsg::resize(std::uint32_t size, bool keep) {
    size = std::max(size, m_nHeaderSize);
    if (size > DDI_MSG_MTU) return false;
    if (keep) {
        reallocate(size, std::min(size, m_nCapacity));
    } else {
        const std::uint8_t type = m_pBuffer[26];
        reallocate(size, 0);
        m_pBuffer[4] = DDI_VERSION_MAJOR;
        m_pBuffer[5] = DDI_VERSION_MINOR;
        m_pBuffer[26] = type;
    }
    setSize(size);
    return true;
}

// Gives the frame a new capacity, keeping the first keep bytes and zeroing the rest up to the
// capacity. Example: a heap frame shrunk to a capacity within INLINE_SIZE keeps at most that many
// bytes, moves them into the inline array and gives the heap block back.
void DDIMsg::reallocate(std::uint32_t capacity, std::uint32_t keep) {
    // Bytes past the room were never written: they are zero.
    keep = std::min({keep, capacity, m_nRoom});
    if (capacity <= INLINE_SIZE || m_pBuffer == m_Inline) {
        // Stays in (or comes back to) the object; a larger capacity takes the heap only when the
        // frame outgrows the object (ensureRoom).
        if (m_pBuffer != m_Inline) std::memcpy(m_Inline, m_pBuffer, keep);
        std::memset(m_Inline + keep, 0, std::min(capacity, INLINE_SIZE) - keep);
        m_pHeap.reset();
        m_pBuffer = m_Inline;
        m_nRoom = INLINE_SIZE;
    } else {
        std::unique_ptr<std::uint8_t[], FrameStorageRelease> buffer(FrameStorage::take(capacity));
        if (keep > 0) std::memcpy(buffer.get(), m_pBuffer, keep);
        std::memset(buffer.get() + keep, 0, capacity - keep);
        m_pHeap = std::move(buffer);
        m_pBuffer = m_pHeap.get();
        m_nRoom = capacity;
    }
    // The capacity is recorded even where m_nRoom stays INLINE_SIZE below it, which is why
    // appendPayload tests both before writing in place.
    m_nCapacity = capacity;
}

// Sender type sits at byte 27 with its 16-byte ID from 28; the receiver's type and ID follow at 44
// and 45.
void DDIMsg::setSender(std::uint8_t type, const KessTypes::Binary16& id) {
    m_pBuffer[27] = type;
    setID(28, id);
}

void DDIMsg::setReceiver(std::uint8_t type, const KessTypes::Binary16& id) {
    m_pBuffer[44] = type;
    setID(45, id);
}

void DDIMsg::setSenderMU(const KessTypes::Binary16& mainUnitID) { setSender(EDDIEndpointType_MainUnit, mainUnitID); }
void DDIMsg::setSenderService(const KessTypes::Binary16& serviceID) { setSender(EDDIEndpointType_Service, serviceID); }
void DDIMsg::setReceiverMU(const KessTypes::Binary16& mainUnitID) { setReceiver(EDDIEndpointType_MainUnit, mainUnitID); }
void RequestMsg::setResponderMU(const KessTypes::Binary16& mainUnitID) { setResponder(EDDIEndpointType_MainUnit, mainUnitID); }
void DDIMsg::setReceiverService(const KessTypes::Binary16& serviceID) { setReceiver(EDDIEndpointType_Service, serviceID); }

// ---------------------------------------------------------------------------------------------
// HeartbeatMsg

HeartbeatMsg::HeartbeatMsg()
    : DDIMsg(EDDIMsgType_Heartbeat, DDI_HEARTBEAT_SIZE, DDI_HEARTBEAT_SIZE),
      m_nDynWritePos(DYN_DATA_START),
      m_nDynReadPos(DYN_DATA_START) {}

// Both dynamic positions start at DYN_DATA_START, so a received heartbeat's name can be read
// without a prior call.
HeartbeatMsg::HeartbeatMsg(const void* bytes, std::uint32_t length)
    : DDIMsg(EDDIMsgType_Heartbeat, bytes, length, DDI_HEARTBEAT_SIZE),
      m_nDynWritePos(DYN_DATA_START),
      m_nDynReadPos(DYN_DATA_START) {}

bool HeartbeatMsg::writeDyn(const void* bytes, std::uint32_t length) {
    // Writes never grow the frame: the dynamic area ends at the frame length fixed at
    // construction, and the sum is taken in 64 bits so a huge length cannot wrap past the check.
    if (std::uint64_t(m_nDynWritePos) + length > getFrameLength()) return false;
    if (length > 0) std::memcpy(m_pBuffer + m_nDynWritePos, bytes, length);
    m_nDynWritePos += length;
    return true;
}

bool HeartbeatMsg::readDyn(void* destination, std::uint32_t length) {
    if (length > getDynRemaining()) return false;
    if (length > 0) std::memcpy(destination, m_pBuffer + m_nDynReadPos, length);
    m_nDynReadPos += length;
    return true;
}

std::uint32_t HeartbeatMsg::getDynRemaining() const {
    const std::uint32_t end = getFrameLength();
    return end > m_nDynReadPos ? end - m_nDynReadPos : 0;
}

bool HeartbeatMsg::setSystemName(const std::u16string& name) {
    // The name is cut to SYSTEM_NAME_MAX UTF-16 units, and the write position is reset so a second
    // call overwrites the first name instead of appending.
    const auto units = static_cast<std::int32_t>(std::min<std::size_t>(name.size(), SYSTEM_NAME_MAX));
    m_nDynWritePos = DYN_DATA_START;
    // The array goes out through writeToStream<HeartbeatMsg>, that is writeDyn, so a name that
    // does not fit the frame makes this return false.
    return writeWCharArray(units, name.data(), *this);
}

bool HeartbeatMsg::setSystemName(const std::wstring& name) {
    return setSystemName(KessTypes::Convert::toKVAString(name));
}

// Rewinds first, so the name can be read any number of times; a failed read yields an empty string
// rather than a partial one.
std::u16string HeartbeatMsg::getSystemName() {
    m_nDynReadPos = DYN_DATA_START;
    std::u16string name;
    if (!readWString(name, *this)) name.clear();
    return name;
}

// ---------------------------------------------------------------------------------------------
// ServiceMsg, MainUnitMsg

ServiceMsg::ServiceMsg() : DDIMsg(EDDIMsgType_Service, SERVICE_HEADER, SERVICE_HEADER) {}
ServiceMsg::ServiceMsg(std::uint32_t size) : DDIMsg(EDDIMsgType_Service, size, SERVICE_HEADER) {}
ServiceMsg::ServiceMsg(const void* bytes, std::uint32_t length)
    : DDIMsg(EDDIMsgType_Service, bytes, length, SERVICE_HEADER) {}

MainUnitMsg::MainUnitMsg() : DDIMsg(EDDIMsgType_MainUnit, MAINUNIT_HEADER, MAINUNIT_HEADER) {}
MainUnitMsg::MainUnitMsg(std::uint32_t size) : DDIMsg(EDDIMsgType_MainUnit, size, MAINUNIT_HEADER) {}
MainUnitMsg::MainUnitMsg(const void* bytes, std::uint32_t length)
    : DDIMsg(EDDIMsgType_MainUnit, bytes, length, MAINUNIT_HEADER) {}

// ---------------------------------------------------------------------------------------------
// CustomMsg

CustomMsg::CustomMsg() : CustomMsg(EDDIMsgType_Custom, DDI_CUSTOM_HEADER_SIZE, DDI_CUSTOM_HEADER_SIZE) {}

CustomMsg::CustomMsg(const void* bytes, std::uint32_t length)
    : CustomMsg(EDDIMsgType_Custom, bytes, length, DDI_CUSTOM_HEADER_SIZE) {}

CustomMsg::CustomMsg(std::uint8_t type, std::uint32_t size, std::uint32_t headerSize)
    : DDIMsg(type, size, headerSize), m_nPayloadBase(headerSize), m_nReadPos(0) {}

CustomMsg::CustomMsg(std::uint8_t type, const void* bytes, std::uint32_t length, std::uint32_t headerSize)
    : DDIMsg(type, bytes, length, headerSize), m_nPayloadBase(headerSize), m_nReadPos(0) {}

bool CustomMsg::resizePayload(std::uint32_t length, bool keep) {
    if (std::uint64_t(m_nPayloadBase) + length > DDI_MSG_MTU) return false;
    const std::uint32_t size = m_nPayloadBase + length;
    // Growth adds slack: base 111 and length 2000 need 2111 bytes, slack is max(1024, 1055), so
    // the capacity becomes 3166 unless the MTU caps it.
    if (m_nCapacity < size) {
        // Slack of at least 1024 bytes, and of half the frame once frames get large, so that a
        // payload written field by field reallocates rarely and a large one is not copied over
        // and over again.
        const std::uint32_t capacity = std::min(size + std::max(1024u, size / 2), DDI_MSG_MTU);
        // With keep, the header and the shorter of old payload and new length are copied; without
        // it only the header survives.
        const std::uint32_t kept = keep ? m_nPayloadBase + std::min(getPayloadLength(), length) : m_nPayloadBase;
        reallocate(capacity, std::min(kept, m_nCapacity));
    }
    // The size is exactly base plus length; spare capacity stays unused until later appends reach
    // it.
    setSize(size);
    return true;
}

// Replaces this payload with the source's, leaving this header and any consumer list in front of
// the payload untouched; copying onto itself changes nothing.
bool CustomMsg::copyPayload(const CustomMsg& source) {
    if (&source == this) return true;
    const std::uint32_t length = source.getPayloadLength();
    if (!resizePayload(length, false)) return false;
    if (length > 0) std::memcpy(m_pBuffer + m_nPayloadBase, source.getPayload(), length);
    return true;
}

bool CustomMsg::appendPayload(const void* bytes, std::uint32_t length) {
    const std::uint32_t current = getPayloadLength();
    if (std::uint64_t(m_nPayloadBase) + current + length > DDI_MSG_MTU) return false;
    const std::uint32_t size = m_nPayloadBase + current + length;
    // Writing in place needs both the logical capacity and the real room to cover the new size,
    // since an inline buffer can report a capacity beyond INLINE_SIZE. Otherwise resizePayload
    // keeps the payload; its MTU test is the one just passed, so its result is not needed.
    if (size <= m_nCapacity && size <= m_nRoom)
        setSize(size);  // the usual case of a field appended to a frame with room left
    else
        resizePayload(current + length, true);
    if (length > 0) std::memcpy(m_pBuffer + m_nPayloadBase + current, bytes, length);
    return true;
}

// ---------------------------------------------------------------------------------------------
// PublishMsg

PublishMsg::PublishMsg() : CustomMsg(EDDIMsgType_Publish, PUBLISH_HEADER, PUBLISH_HEADER) {}

PublishMsg::PublishMsg(std::uint32_t size) : CustomMsg(EDDIMsgType_Publish, size, PUBLISH_HEADER) {}

PublishMsg::PublishMsg(const void* bytes, std::uint32_t length)
    : CustomMsg(EDDIMsgType_Publish, bytes, length, PUBLISH_HEADER) {
    adoptPayloadBase();
}

// assign copies bytes but not the payload base, so the base is taken again from the copied
// consumer-info size, as for a received frame.
PublishMsg& PublishMsg::operator=(const PublishMsg& other) {
    assign(other);
    adoptPayloadBase();
    return *this;
}

void PublishMsg::adoptPayloadBase() {
    // A frame shorter than the publish header is zero-padded to it first, so the consumer-info
    // bytes lie inside the frame.
    if (getFrameLength() < PUBLISH_HEADER) resize(PUBLISH_HEADER, true);
    m_nPayloadBase = PUBLISH_HEADER + getConsumerInfoSize();
}

void PublishMsg::setPublisher(std::uint8_t type, const KessTypes::Binary16& id) {
    m_pBuffer[69] = type;
    setID(70, id);
}

// Writes the consumer list right after the header and returns the count, or -1 above
// MAX_CONSUMERS. The frame is cut to header plus list, dropping any payload, so call it before
// writing the payload or use insertConsumers. Example: three IDs give a consumer-info size of 1 +
// 48 = 49 and a frame and payload base of 137.
int PublishMsg::setConsumers(const std::vector<KessTypes::Binary16>& ids, std::uint8_t consumerType) {
    if (ids.size() > MAX_CONSUMERS) return -1;
    const auto n = static_cast<std::uint32_t>(ids.size());
    // No IDs means no type byte either: a size of 0, which isAcceptableFrame and getConsumers read
    // as no list.
    const std::uint32_t consumerInfo = n > 0 ? 1 + 16 * n : 0;
    const std::uint32_t size = PUBLISH_HEADER + consumerInfo;
    if (m_nCapacity < size) reallocate(std::min(size + 1024u, DDI_MSG_MTU), PUBLISH_HEADER);
    ensureRoom(size);
    if (n > 0) {
        m_pBuffer[PUBLISH_HEADER] = consumerType;
        for (std::uint32_t i = 0; i < n; ++i) setID(CONSUMER_LIST + 16 * i, ids[i]);
    }
    put<std::uint16_t>(86, static_cast<std::uint16_t>(consumerInfo));
    setSize(size);
    m_nPayloadBase = size;
    m_nReadPos = 0;
    return static_cast<int>(n);
}

// Puts a consumer list in front of an existing payload, replacing any old list; returns the count,
// or -1 above MAX_CONSUMERS or past the MTU. Example: a 200-byte payload at base 88 with two IDs
// moves to base 121 in a 321-byte frame.
int PublishMsg::insertConsumers(const std::vector<KessTypes::Binary16>& ids, std::uint8_t consumerType) {
    if (ids.size() > MAX_CONSUMERS) return -1;
    const auto n = static_cast<std::uint32_t>(ids.size());
    const std::uint32_t payload = getPayloadLength();
    const std::uint32_t oldBase = m_nPayloadBase;
    const std::uint32_t newBase = CONSUMER_LIST + 16 * n;
    const std::uint32_t size = newBase + payload;
    if (size > DDI_MSG_MTU) return -1;
    if (m_nCapacity < size) {
        // Growth keeps the old list and payload so the move below still finds them; with no
        // payload only the header is kept.
        const std::uint32_t kept = payload > 0 ? oldBase + payload : PUBLISH_HEADER;
        reallocate(size, std::min(kept, m_nCapacity));
    }
    ensureRoom(size);
    // memmove because old and new payload ranges can overlap, as in the example above.
    if (payload > 0) std::memmove(m_pBuffer + newBase, m_pBuffer + oldBase, payload);
    m_pBuffer[PUBLISH_HEADER] = consumerType;
    for (std::uint32_t i = 0; i < n; ++i) setID(CONSUMER_LIST + 16 * i, ids[i]);
    // Unlike setConsumers, an empty ID list still writes a size of 1: the type byte with no IDs.
    put<std::uint16_t>(86, static_cast<std::uint16_t>(1 + 16 * n));
    setSize(size);
    m_nPayloadBase = newBase;
    m_nReadPos = 0;
    return static_cast<int>(n);
}

// The count comes from the consumer-info size, and IDs that would lie past the frame end are
// skipped, so a truncated frame gives a shorter list; with no list the result is 0.
std::uint8_t PublishMsg::getConsumers(std::vector<KessTypes::Binary16>& ids) const {
    ids.clear();
    const std::uint32_t consumerInfo = getConsumerInfoSize();
    const std::uint32_t end = getFrameLength();
    if (consumerInfo == 0 || end <= PUBLISH_HEADER) return 0;
    const std::uint32_t n = (consumerInfo - 1) / 16;
    for (std::uint32_t i = 0; i < n && CONSUMER_LIST + 16 * (i + 1) <= end; ++i) ids.push_back(getID(CONSUMER_LIST + 16 * i));
    return m_pBuffer[PUBLISH_HEADER];
}

// Moves the payload back to directly after the header and zeroes the consumer-info size; the
// payload bytes themselves are kept.
void PublishMsg::clearConsumers() {
    const std::uint32_t payload = getPayloadLength();
    if (payload > 0) std::memmove(m_pBuffer + PUBLISH_HEADER, m_pBuffer + m_nPayloadBase, payload);
    put<std::uint16_t>(86, 0);
    setSize(PUBLISH_HEADER + payload);
    m_nPayloadBase = PUBLISH_HEADER;
    m_nReadPos = 0;
}

// ---------------------------------------------------------------------------------------------
// RequestMsg, ResponseMsg

RequestMsg::RequestMsg() : CustomMsg(EDDIMsgType_Request, REQUEST_HEADER, REQUEST_HEADER), m_nDeadline(0) {}
RequestMsg::RequestMsg(std::uint32_t size) : CustomMsg(EDDIMsgType_Request, size, REQUEST_HEADER), m_nDeadline(0) {}
RequestMsg::RequestMsg(const void* bytes, std::uint32_t length)
    : CustomMsg(EDDIMsgType_Request, bytes, length, REQUEST_HEADER), m_nDeadline(0) {}

// Copying another request keeps its deadline; copying a plain DDIMsg starts with none.
RequestMsg& RequestMsg::operator=(const RequestMsg& other) {
    assign(other);
    m_nDeadline = other.m_nDeadline;
    return *this;
}

RequestMsg& RequestMsg::operator=(const DDIMsg& other) {
    assign(other);
    m_nDeadline = 0;
    return *this;
}

// A request holds its requester at byte 69 with ID from 70 and its responder at 86 with ID from
// 87; ResponseMsg uses the same two slots the other way round.
void RequestMsg::setRequester(std::uint8_t type, const KessTypes::Binary16& id) {
    m_pBuffer[69] = type;
    setID(70, id);
}

void RequestMsg::setRequesterService(const KessTypes::Binary16& serviceID) { setRequester(EDDIEndpointType_Service, serviceID); }

void RequestMsg::setResponder(std::uint8_t type, const KessTypes::Binary16& id) {
    m_pBuffer[86] = type;
    setID(87, id);
}

ResponseMsg::ResponseMsg()
    : CustomMsg(EDDIMsgType_Response, REQUEST_HEADER, REQUEST_HEADER), m_bRequestTimedOut(false) {}
ResponseMsg::ResponseMsg(std::uint32_t size)
    : CustomMsg(EDDIMsgType_Response, size, REQUEST_HEADER), m_bRequestTimedOut(false) {}
ResponseMsg::ResponseMsg(const void* bytes, std::uint32_t length)
    : CustomMsg(EDDIMsgType_Response, bytes, length, REQUEST_HEADER), m_bRequestTimedOut(false) {}

// The timed-out flag is not copied: the assigned response always reads as not timed out.
ResponseMsg& ResponseMsg::operator=(const ResponseMsg& other) {
    assign(other);
    m_bRequestTimedOut = false;
    return *this;
}

void ResponseMsg::setResponder(std::uint8_t type, const KessTypes::Binary16& id) {
    m_pBuffer[69] = type;
    setID(70, id);
}

void ResponseMsg::setRequester(std::uint8_t type, const KessTypes::Binary16& id) {
    m_pBuffer[86] = type;
    setID(87, id);
}

// ---------------------------------------------------------------------------------------------
// Printers

std::ostream& printDDIMsgHeader(std::ostream& os, const DDIMsg& msg) {
    os << " [DDIMsg:" << static_cast<const void*>(&msg) << "] Size:" << msg.getSize()
       << " Vers:" << unsigned(msg.getMajorVersion()) << "." << unsigned(msg.getMinorVersion())
       << " SystemID:" << idText(msg.getSystemID()) << " MsgID:" << msg.getMsgID() << " Type:" << unsigned(msg.getType())
       << " Sender:" << idText(msg.getSenderID()) << "[" << endpointTypeText(msg.getSenderType()) << "]"
       << " Receiver:" << idText(msg.getReceiverID()) << "[" << endpointTypeText(msg.getReceiverType()) << "]"
       << " Reserved:" << msg.getReserved();
    return os;
}

std::ostream& printCustomMsg(std::ostream& os, const CustomMsg& msg) {
    os << " [CustomMsg] ";
    printDDIMsgHeader(os, msg);
    os << " DataType:" << msg.getDataType() << " DataVersion:" << msg.getDataVersion()
       << " CustomDataSize:" << msg.getPayloadLength();
    return os;
}

std::ostream& printPublishMsg(std::ostream& os, const PublishMsg& msg) {
    os << " [PublishMsg] ";
    printCustomMsg(os, msg);
    os << " Publisher:" << idText(msg.getPublisherID()) << "[" << endpointTypeText(msg.getPublisherType()) << "]"
       << " ConsumerInfoSize:" << msg.getConsumerInfoSize();
    if (msg.getConsumerInfoSize() != 0) {
        std::vector<KessTypes::Binary16> ids;
        const std::uint8_t consumerType = msg.getConsumers(ids);
        os << " ConsumerType:" << unsigned(consumerType) << "\n\t\t\t\t\t\t\t\t\tServiceIDs:\t";
        for (const auto& id : ids) os << idText(id) << "; ";
    }
    return os;
}

std::ostream& printRequestMsg(std::ostream& os, const RequestMsg& msg) {
    os << " [RequestMsg] ";
    printCustomMsg(os, msg);
    os << " Requester:" << idText(msg.getRequesterID()) << "[" << endpointTypeText(msg.getRequesterType()) << "]"
       << " Responder:" << idText(msg.getResponderID()) << "[" << endpointTypeText(msg.getResponderType()) << "]"
       << " ReqID:" << msg.getReqID() << " WaitID:" << msg.getWaitID();
    return os;
}

std::ostream& printResponseMsg(std::ostream& os, const ResponseMsg& msg) {
    os << " [ResponseMsg] ";
    printCustomMsg(os, msg);
    os << " Responder:" << idText(msg.getResponderID()) << "[" << endpointTypeText(msg.getResponderType()) << "]"
       << " Requester:" << idText(msg.getRequesterID()) << "[" << endpointTypeText(msg.getRequesterType()) << "]"
       << " ReqID:" << msg.getReqID() << " WaitID:" << msg.getWaitID()
       << " RequestTimedOut: " << (msg.isRequestTimedOut() ? 1 : 0);
    return os;
}

std::ostream& printHeartbeatMsg(std::ostream& os, const HeartbeatMsg& msg) {
    os << " [HeartbeatMsg] ";
    printDDIMsgHeader(os, msg);
    std::string flags;
    const std::uint16_t connectivity = msg.getConnectivity();
    // Connectivity bits 1, 2 and 4 print by name, so 5 prints IgnoreGroupMembers Guest; other bits
    // are not shown.
    if (connectivity & 1) flags += "IgnoreGroupMembers";
    if (connectivity & 2) flags += " AcceptGuestNodes";
    if (connectivity & 4) flags += " Guest";
    os << " GroupID: " << idText(msg.getGroupID()) << " NodeType: " << nodeTypeText(msg.getNodeType())
       << " Connectivity: " << flags << " CurTime: " << msg.getCurTime() << " DataPort: " << msg.getDataPort()
       << " RandomNo: " << msg.getRandomNo() << " DynDataWritePos: " << msg.getDynDataWritePos()
       << " DynDataReadPos: " << msg.getDynDataReadPos();
    return os;
}

std::ostream& printMainUnitMsg(std::ostream& os, const MainUnitMsg& msg) {
    os << " [MainUnitMsg] ";
    printDDIMsgHeader(os, msg);
    os << " ConnState: " << muConnStateText(msg.getConnState()) << " MainUnitID: " << idText(msg.getMainUnitID());
    return os;
}

std::ostream& printServiceMsg(std::ostream& os, const ServiceMsg& msg) {
    os << " [ServiceMsg] ";
    printDDIMsgHeader(os, msg);
    os << " ConnState: " << serviceConnStateText(msg.getConnState()) << " ServiceID: " << idText(msg.getServiceID())
       << " MainUnitID: " << idText(msg.getMainUnitID());
    return os;
}

}  // namespace KessVaro

// ---------------------------------------------------------------------------------------------
// Streams over the message kinds

namespace KessTools::Serialize {

using namespace KessVaro;

// Payload kinds take MsgFields' writes by appending at the payload end, failing only at the MTU; a
// heartbeat writes into its fixed dynamic area instead.
template <> bool writeToStream<CustomMsg>(CustomMsg& msg, const void* bytes, std::uint32_t length) {
    return msg.appendPayload(bytes, length);
}
template <> bool writeToStream<PublishMsg>(PublishMsg& msg, const void* bytes, std::uint32_t length) {
    return msg.appendPayload(bytes, length);
}
template <> bool writeToStream<RequestMsg>(RequestMsg& msg, const void* bytes, std::uint32_t length) {
    return msg.appendPayload(bytes, length);
}
template <> bool writeToStream<ResponseMsg>(ResponseMsg& msg, const void* bytes, std::uint32_t length) {
    return msg.appendPayload(bytes, length);
}
template <> bool writeToStream<HeartbeatMsg>(HeartbeatMsg& msg, const void* bytes, std::uint32_t length) {
    return msg.writeDyn(bytes, length);
}

template <> bool readFromStream<HeartbeatMsg>(HeartbeatMsg& msg, void* destination, std::uint32_t length) {
    return msg.readDyn(destination, length);
}
// A CustomMsgPos pairs a message with the read position handed to readPayload; with no message the
// read fails.
template <> bool readFromStream<CustomMsgPos>(CustomMsgPos& pos, void* destination, std::uint32_t length) {
    return pos.first != nullptr && pos.first->readPayload(pos.second, destination, length);
}

}  // namespace KessTools::Serialize
