#pragma once
// Objects, groups and single attributes of the store carried in messages: writers that copy them
// from the store into a message, readers that apply a received dump to the store, and the builders
// and readers of whole object messages (payload head, ObjHeader, dump).
//
// Every operation relies on its caller holding the store lock for the whole call. Dumps from the
// network are bounds-checked before the store sees them: a length or count read from a message is
// never trusted beyond the bytes the message holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/Results.h"
#include "ddi/messages/ObjDumpHeaders.h"
#include "ddi/messages/ObjPayloads.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

// The name the reading and writing of objects in messages logs under.
namespace ObjMsgLog {
constexpr const char* LOCATION = "ObjMsgReaderWriter";
}

class ObjHandle;

// Group mask of writeObj: bit i in byte i/8, as a changed-attribute set holds it.
using GroupMask = ChangesMap;

// The payload head of a synchronisation publication; the ObjHeader and an object dump follow.
class SyncPublishObj : public CustomMsgDataClass {
public:
    SyncPublishObj() : CustomMsgDataClass(ECustomMsgDataType_SyncPublishObj, 1) {}
    SyncPublishObj(EObjAccessSpecifier access, EObjClassifier classifier, std::uint32_t syncState)
        : CustomMsgDataClass(ECustomMsgDataType_SyncPublishObj, 1), m_ObjAccessSpecifier(access),
          m_ObjClassifier(classifier), m_SyncState(syncState) {}
    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    EObjAccessSpecifier m_ObjAccessSpecifier = EObjAccessSpecifier_Public;
    EObjClassifier m_ObjClassifier = EObjClassifier_Standard;
    std::uint32_t m_SyncState = 0;
    ObjHeader m_ObjHeader;
};

// The payload head of a transaction publication; the ObjHeader and an object dump follow.
class TransPublishObj : public CustomMsgDataClass {
public:
    TransPublishObj() : CustomMsgDataClass(ECustomMsgDataType_TransPublishObj, 1) {}
    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint64_t m_TransID = 0;
    std::uint32_t m_State = 0;
    KessTypes::Binary16 m_RequesterID;
    ObjHeader m_ObjHeader;
};

class ObjMsgReaderWriter {
public:
    // ---- type version check, made first by every reader
    static std::int32_t checkObjTypeVersion(std::uint16_t readMajor, std::uint16_t readComp, std::uint32_t typeID,
                                            const ObjHeader& header, ObjManager* store);

    // ---- object and group dumps
    // Appends the group dumps of the object (all groups without a mask).
    static std::int32_t writeObj(const ObjProps& props, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                 bool skipDefaults, const GroupMask* groupMask = nullptr) REQUIRES(store->getLock());
    static std::int32_t writeGrp(ObjManager* store, ObjHandle*& handle, CustomMsg& msg, std::uint8_t groupIndex)
        REQUIRES(store->getLock());
    // The ObjHeader (filled in header) followed by what writeObj writes with defaults skipped, the same
    // bytes laid in one pass: the record's size summed first, the frame grown once, then headers and
    // group bytes copied in. Anything out of the ordinary (an invalid handle, a group the object lacks,
    // a record beyond the frame limit) is left to writeObjHeader and writeObj, with their results and
    // log lines; headerFailure is the result when the ObjHeader does not fit.
    static std::int32_t writeObjRecord(ObjManager* store, ObjHandle*& handle, CustomMsg& msg, ObjHeader& header,
                                       std::int32_t headerFailure)
        REQUIRES(store->getLock());

    // Readers start at the message's read position, right after the ObjHeader.
    static std::int32_t readObj(ObjHeader& header, ObjManager* store, ObjHandle*& handle, CustomMsg& msg, bool history,
                                bool& force, GroupMask* changedGroups, std::uint64_t timeOverride)
        REQUIRES(store->getLock());
    static std::int32_t readGrp(ObjHeader& header, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                std::uint8_t& groupIndex, bool history, bool& force, std::uint64_t timeOverride)
        REQUIRES(store->getLock());
    static std::int32_t readAttr(ObjHeader& header, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                 std::uint8_t& attrIndex, bool history, bool& force, std::uint64_t timeOverride)
        REQUIRES(store->getLock());
    static std::int32_t readContent(ObjHeader& header, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                    bool history, std::uint32_t contentType) REQUIRES(store->getLock());
    // The object the header names, with a reference: the stored one, or one made from the header
    // (ID, type, creation time, creator) with header.created set. A made object is registered as
    // owned by *owner (telling the store's observers when notify) before it is handed out, or left
    // unregistered for the caller when owner is null. The caller holds the store lock; handle must be
    // empty and is empty again after a failure.
    static std::int32_t getOrCreateObj(ObjHeader& header, ObjManager& store, ObjHandle*& handle,
                                       const KessTypes::Binary16* owner, bool notify) REQUIRES(store.getLock());
    // Creates (unregistered, header.created set) or updates the object; handle must be empty and
    // is empty again after a failure.
    static std::int32_t readObjDump(ObjHeader& header, ObjManager* store, ObjHandle*& handle, PublishMsg& msg)
        REQUIRES(store->getLock());

    // ---- attribute dumps
    // The attribute's group (its datatype tested first); Result::UNCHANGED when that group is const.
    static std::int32_t getAttrGroup(ObjHandle*& handle, std::uint8_t attrIndex, std::uint8_t dataType,
                                     std::uint8_t& groupIndex);
    // Store form by the array's datatype.
    static std::int32_t writeAttr(ObjManager* store, ObjHandle*& handle, CustomMsg& msg, std::uint8_t attrIndex,
                                  const KessTypes::KVAArray& values) REQUIRES(store->getLock());
    // Store form of the fixed-size datatypes; D is a tag of objstore/DataTypes.h. The count is
    // taken whole: more than fits a dump is refused, never cut.
    template <typename D>
    static std::int32_t writeAttr(ObjManager* store, ObjHandle*& handle, CustomMsg& msg, std::uint8_t attrIndex,
                                  const typename D::type* values, std::size_t count) REQUIRES(store->getLock()) {
        return writeAttrFixed(store, handle, msg, attrIndex, D::code, sizeof(typename D::type), values, count);
    }
    static std::int32_t writeAttrString(ObjManager* store, ObjHandle*& handle, CustomMsg& msg, std::uint8_t attrIndex,
                                        const std::wstring* values, std::size_t count) REQUIRES(store->getLock());
    static std::int32_t writeAttrResString(ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                           std::uint8_t attrIndex, const KessTypes::ResString* values,
                                           std::size_t count) REQUIRES(store->getLock());
    // Image form: count elements of elemSize bytes each as the caller prepared them.
    static std::int32_t writeAttrImage(std::uint8_t dataType, ObjHandle*& handle, CustomMsg& msg,
                                       std::uint64_t time, const KessTypes::Binary16& origin, std::uint8_t attrIndex,
                                       std::uint32_t elemSize, const void* image, std::size_t count);

    // ---- object messages
    static std::int32_t writeObjPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                        const ObjProps& props, PublishMsg& msg, const KessTypes::Binary16* consumer,
                                        bool skipDefaults, const GroupMask* groupMask = nullptr)
        REQUIRES(store->getLock());
    static std::int32_t writeObjRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                        const ObjProps& props, RequestMsg& msg, bool skipDefaults,
                                        const GroupMask* groupMask = nullptr) REQUIRES(store->getLock());
    static std::int32_t writeObjResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                         const ObjProps& props, ResponseMsg& msg) REQUIRES(store->getLock());
    static std::int32_t writeSyncObjPublish(SyncPublishObj& payload, ObjManager* store, ObjHandle*& handle,
                                            PublishMsg& msg, const KessTypes::Binary16* consumer)
        REQUIRES(store->getLock());
    static std::int32_t writeGrpPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle, PublishMsg& msg,
                                        std::uint8_t groupIndex, const KessTypes::Binary16* consumer)
        REQUIRES(store->getLock());
    static std::int32_t writeGrpRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle, RequestMsg& msg,
                                        std::uint8_t groupIndex) REQUIRES(store->getLock());
    static std::int32_t writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle, PublishMsg& msg,
                                         std::uint8_t attrIndex, const KessTypes::KVAArray& values,
                                         const KessTypes::Binary16* consumer) REQUIRES(store->getLock());
    static std::int32_t writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle, PublishMsg& msg,
                                         std::uint8_t attrIndex, const std::vector<std::wstring>& values,
                                         const KessTypes::Binary16* consumer) REQUIRES(store->getLock());
    static std::int32_t writeAttrPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle, PublishMsg& msg,
                                         std::uint8_t attrIndex, const std::vector<KessTypes::ResString>& values,
                                         const KessTypes::Binary16* consumer) REQUIRES(store->getLock());
    static std::int32_t writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle, RequestMsg& msg,
                                         std::uint8_t attrIndex, const KessTypes::KVAArray& values)
        REQUIRES(store->getLock());
    static std::int32_t writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle, RequestMsg& msg,
                                         std::uint8_t attrIndex, const std::vector<std::wstring>& values)
        REQUIRES(store->getLock());
    static std::int32_t writeAttrRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle, RequestMsg& msg,
                                         std::uint8_t attrIndex, const std::vector<KessTypes::ResString>& values)
        REQUIRES(store->getLock());
    // One builder per datatype in the service framework; the MainUnit uses the Byte one for its
    // state attribute.
    static std::int32_t buildPublishMsg(std::uint8_t dataType, ObjectPublish& payload, ObjManager* store,
                                        ObjHandle*& handle, PublishMsg& msg, std::uint64_t time,
                                        const KessTypes::Binary16& origin, std::uint8_t attrIndex,
                                        std::uint32_t elemSize, const void* image, std::size_t count,
                                        const KessTypes::Binary16* consumer) REQUIRES(store->getLock());

    // Readers by message kind: head and ObjHeader into the payload object, then the dump.
    static std::int32_t readObjFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                           PublishMsg& msg, bool history, bool& force, GroupMask* changedGroups,
                                           std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readGrpFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                           PublishMsg& msg, std::uint8_t& groupIndex, bool history, bool& force,
                                           std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readAttrFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                            PublishMsg& msg, std::uint8_t& attrIndex, bool history, bool& force,
                                            std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readObjFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                           RequestMsg& msg, bool history, bool& force, GroupMask* changedGroups,
                                           std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readGrpFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                           RequestMsg& msg, std::uint8_t& groupIndex, bool history, bool& force,
                                           std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readAttrFromRequest(ObjectRequest& payload, ObjManager* store, ObjHandle*& handle,
                                            RequestMsg& msg, std::uint8_t& attrIndex, bool history, bool& force,
                                            std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readObjFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                            ResponseMsg& msg, bool history, bool& force, GroupMask* changedGroups,
                                            std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readGrpFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                            ResponseMsg& msg, std::uint8_t& groupIndex, bool history, bool& force,
                                            std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readAttrFromResponse(ObjectResponse& payload, ObjManager* store, ObjHandle*& handle,
                                             ResponseMsg& msg, std::uint8_t& attrIndex, bool history, bool& force,
                                             std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readObjFromTransPublish(TransPublishObj& payload, ObjManager* store, ObjHandle*& handle,
                                                PublishMsg& msg, bool history, bool& force, GroupMask* changedGroups,
                                                std::uint64_t timeOverride) REQUIRES(store->getLock());
    static std::int32_t readObjDumpFromPublish(ObjectPublish& payload, ObjManager* store, ObjHandle*& handle,
                                               PublishMsg& msg) REQUIRES(store->getLock());

    // Head read, read position back at the start of the payload.
    static std::int32_t peekObjectRequest(ObjectRequest& payload, RequestMsg& msg);
    static std::int32_t peekObjectPublish(ObjectPublish& payload, PublishMsg& msg);
    static std::int32_t peekObjectResponse(ObjectResponse& payload, ResponseMsg& msg);
    // The ObjAttrHeader at the read position; the position stays where it was.
    static std::int32_t peekObjAttrHeader(ObjAttrHeader& header, CustomMsg& msg);

    // The received dump travels on byte for byte behind the target's own head.
    static std::int32_t convertObjRequestToPublish(PublishMsg& target, RequestMsg& source, ObjectPublish& payload);
    static std::int32_t convertObjRequestToResponse(ResponseMsg& target, RequestMsg& source,
                                                    ObjectResponse& payload);
    static std::int32_t convertObjResponseToPublish(PublishMsg& target, ResponseMsg& source, ObjectPublish& payload);

private:
    static std::int32_t writeAttrFixed(ObjManager* store, ObjHandle*& handle, CustomMsg& msg, std::uint8_t attrIndex,
                                       std::uint8_t dataType, std::uint32_t elemSize, const void* values,
                                       std::size_t count) REQUIRES(store->getLock());
};

}  // namespace KessVaro
