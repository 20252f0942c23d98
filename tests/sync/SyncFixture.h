/*
 * Decodes raw frames a peer receives into SyncFrame values and builds the frames that the
 * synchronisation tests send or feed to the frame. parse reads byte 26 as the message kind and
 * then decodes the payload for that kind; nextSync and untilEnd pull frames from a socket through
 * it. startFrame must come first, because sync(), store(), entryOf and the object helpers all
 * dereference frame. Each object helper takes the store's lock and frees its handle before
 * returning. syncRequest and endRecord address the frame's own MainUnit, and sendFrame writes them
 * to a peer's socket.
 */
#pragma once
// A started MainUnit frame with this library's synchronisation, raw services on its local link, and
// readers that name each synchronisation frame a peer receives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/SyncPayloads.h"
#include "mainunit/FrameFixture.h"
#include "mainunit/MUInstanceMngCore.h"
#include "objstore/Statement.h"
#include "sync/Synchronisation.h"

namespace KessVaroTest {

using namespace KessVaro;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

// Object type that makeApp creates and that addFilter selects by default.
constexpr std::uint32_t APP_TYPE = 23;
// Object type of the Service object that giveServiceObj creates.
constexpr std::uint32_t SERVICE_TYPE = 1010000;

// One frame a peer received, reduced to what the synchronisation tests look at.
struct SyncFrame {
    std::uint8_t kind = 0;  // EDDIMsgType; 0: nothing came
    std::uint16_t dataType = 0;
    Binary16 id;            // ServiceID / MainUnitID of a connection message, ObjID of a record
    std::uint32_t access = 0, classifier = 0, state = 0;
    std::uint32_t typeId = 0;
    std::int32_t errorCode = 0;
    std::uint32_t syncData = 0;
    std::vector<std::uint8_t> bytes;

    // An end record is a SyncPublishObj with sync state 2 and the asked classifier, which is
    // exactly what endRecord builds.
    bool isEnd(std::uint32_t cls) const {
        return kind == EDDIMsgType_Publish && dataType == ECustomMsgDataType_SyncPublishObj && state == 2 &&
               classifier == cls;
    }
    // Any SyncPublishObj that is not an end record counts, whatever its classifier.
    bool isRecord() const { return kind == EDDIMsgType_Publish && dataType == ECustomMsgDataType_SyncPublishObj && state != 2; }
};

inline SyncFrame parse(const std::vector<std::uint8_t>& bytes) {
    SyncFrame f;
    // Input of 26 bytes or fewer leaves kind at 0, the same value as "nothing came", so an empty
    // read and a truncated frame look alike to callers.
    if (bytes.size() <= 26) return f;
    f.bytes = bytes;
    f.kind = bytes[26];
    const auto size = static_cast<std::uint32_t>(bytes.size());
    switch (f.kind) {
    case EDDIMsgType_Service: f.id = ServiceMsg(bytes.data(), size).getServiceID(); break;
    case EDDIMsgType_MainUnit: f.id = MainUnitMsg(bytes.data(), size).getMainUnitID(); break;
    case EDDIMsgType_Publish: {
        PublishMsg msg(bytes.data(), size);
        f.dataType = msg.getDataType();
        if (f.dataType == ECustomMsgDataType_SyncPublishObj) {
            SyncPublishObj record;
            // EXPECT_TRUE records a failure but lets parsing go on with whatever fields were read.
            EXPECT_TRUE(record.read(msg));
            f.access = record.m_ObjAccessSpecifier;
            f.classifier = record.m_ObjClassifier;
            f.state = record.m_SyncState;
            // End records carry no object header here, so their id and typeId stay empty and 0; a
            // header that cannot be read leaves them the same way.
            if (f.state != 2 && readObjHeader(record.m_ObjHeader, msg)) {
                f.id = record.m_ObjHeader.ID;
                f.typeId = record.m_ObjHeader.TypeID;
            }
        } else if (f.dataType == ECustomMsgDataType_ObjectPublish) {
            ObjectPublish record;
            // Only the id is filled for an ObjectPublish; access, classifier and state stay 0.
            if (record.read(msg) && readObjHeader(record.m_ObjHeader, msg)) f.id = record.m_ObjHeader.ID;
        }
        break;
    }
    case EDDIMsgType_Response: {
        ResponseMsg msg(bytes.data(), size);
        f.dataType = msg.getDataType();
        SyncResponse response;
        // errorCode stays 0 when the response is not a readable SyncResponse, so callers also
        // check kind before reading 0 as success.
        if (f.dataType == ECustomMsgDataType_SyncResponse && response.read(msg)) {
            f.errorCode = response.m_ErrorCode;
            f.syncData = response.m_SyncData;
        }
        break;
    }
    default: break;
    }
    return f;
}

class SyncFixture : public FrameFixture {
protected:
    MUFrame& startFrame() {
        MUFeatureSet features = getMUFrameFeatures();
        return makeFrame(true, std::move(features));
    }
    // The cast assumes that the frame's synchronisation object is a Synchronisation.
    Synchronisation& sync() { return *static_cast<Synchronisation*>(frame->getSynchronisation()); }
    ObjManager& store() { return *frame->getObjMng(); }

    static SyncFrame nextSync(KessTools::Socket& s) { return parse(next(s)); }
    // Frames up to and including the end record of that classifier.
    static std::vector<SyncFrame> untilEnd(KessTools::Socket& s, std::uint32_t classifier) {
        std::vector<SyncFrame> frames;
        for (;;) {
            SyncFrame f = nextSync(s);
            // A kind of 0 stops the loop with a failure instead of waiting for ever; the frames
            // collected so far are returned.
            if (f.kind == 0) {
                ADD_FAILURE() << "no end record " << classifier;
                return frames;
            }
            frames.push_back(f);
            // The end record itself is the last element of the result.
            if (f.isEnd(classifier)) return frames;
        }
    }
    // Discards every frame already readable, so that later reads start from fresh traffic.
    static void drain(KessTools::Socket& s) {
        while (readable(s)) readFrame(s);
    }

    // Each entry obtained here must be handed back through release, as the helpers below do.
    ServiceEntry* entryOf(const Binary16& service) { return frame->getOwnMUEntry()->getService(service); }
    void release(ServiceEntry* entry) { frame->getOwnMUEntry()->releaseService(entry); }

    // The service's Service object in the frame's store, held by its entry.
    void giveServiceObj(const Binary16& service) {
        // The lock covers creation, registration and attaching, so that the entry never sees a
        // half-built object.
        Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        // ASSERT_ returns only from this helper; the calling test keeps running unless it checks
        // for fatal failures.
        ASSERT_EQ(0, store().newObj(h, SERVICE_TYPE, service, 1, Binary16::EMPTY));
        ASSERT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        ServiceEntry* entry = entryOf(service);
        ASSERT_NE(nullptr, entry);
        entry->attachObj(&store(), h);
        release(entry);
        // The handle is freed after attachObj, so the object stays reachable through the entry.
        freeObjHandle(&store(), h);
    }

    // A subscription filter selecting the objects of a type, filed under the service's entry in the
    // holder (the own MainUnit's entry or a remote MainUnit's).
    Binary16 addFilter(MUEntry* holder, const Binary16& service, bool syncFilter, const Binary16& target,
                       std::uint32_t type = APP_TYPE) {
        Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, Statement::objecttype(store(), type, h, 1, Binary16::EMPTY));
        // Values are kept in locals because setAttribUnsave takes a pointer plus a count of 1; the
        // Bool writes reinterpret these bytes.
        const unsigned char valid = 1, kind = 2, sync = syncFilter ? 1 : 0;
        EXPECT_LE(0, store().setAttribUnsave<DT::Bool>(h, false, 2, Binary16::EMPTY, 0,
                                                      reinterpret_cast<const DT::Bool::type*>(&valid), 1, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::Byte>(h, false, 2, Binary16::EMPTY, 15, &kind, 1, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::Bool>(h, false, 2, Binary16::EMPTY, 16,
                                                      reinterpret_cast<const DT::Bool::type*>(&sync), 1, false));
        EXPECT_LE(0, store().setAttribUnsave<DT::ID>(h, false, 2, Binary16::EMPTY, 17, &target, 1, false));
        // The object is registered before its ID is read and before the entry files it as a
        // filter.
        EXPECT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        Binary16 id;
        store().getObjPropID(h, id);
        ServiceEntry* entry = holder->getService(service);
        EXPECT_NE(nullptr, entry);
        // Without an entry for the service, the filter object stays registered but unfiled, and
        // its id is still returned.
        if (entry) {
            EXPECT_EQ(0, entry->addFilter(frame->getObjMng(), h, frame->getSelectConf()));
            holder->releaseService(entry);
        }
        freeObjHandle(&store(), h);
        return id;
    }

    // An APP_TYPE object; owner index and const flag as given.
    void makeApp(const Binary16& id, std::uint16_t ownerIndex = 0, bool readOnly = false) {
        Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().newObj(h, APP_TYPE, id, 1, Binary16::EMPTY));
        ASSERT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        // An ownerIndex of 0 leaves the owner as newObj set it.
        if (ownerIndex) store().setObjOwner(h, ownerIndex);
        if (readOnly) store().setReadOnly(h, true);
        freeObjHandle(&store(), h);
    }

    // Builds a request that the service sends to the frame's own MainUnit; callers override sender
    // and requester to make it a MainUnit's request.
    RequestMsg syncRequest(const Binary16& service, std::uint32_t data, std::uint32_t reqId = 5) {
        RequestMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(EDDIEndpointType_Service, service);
        msg.setRequester(EDDIEndpointType_Service, service);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        msg.setResponder(EDDIEndpointType_MainUnit, muId());
        // The request id goes into the payload and, on the next line, into the header, so that the
        // answer can be matched to it.
        SyncRequest(reqId, 0, static_cast<ESyncData>(data)).write(msg);
        msg.setReqID(reqId);
        return msg;
    }
    // An end record of that phase from the service.
    PublishMsg serviceRecord(const Binary16& service, std::uint32_t classifier) {
        return endRecord(EDDIEndpointType_Service, service, classifier);
    }
    // An end record of that phase from a peer (a service or another MainUnit) to the frame.
    PublishMsg endRecord(std::uint8_t senderType, const Binary16& sender, std::uint32_t classifier) {
        PublishMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(senderType, sender);
        msg.setPublisher(senderType, sender);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        // A sync state of 2 with no object header marks the end of the phase, as SyncFrame::isEnd
        // expects.
        SyncPublishObj(EObjAccessSpecifier_None, static_cast<EObjClassifier>(classifier), 2).write(msg);
        return msg;
    }
    // The test fails if send returns anything but 0.
    static void sendFrame(KessTools::Socket& s, const DDIMsg& msg) { ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize())); }
};

}  // namespace KessVaroTest
