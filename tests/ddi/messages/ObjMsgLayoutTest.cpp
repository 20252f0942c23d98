// Where the dumps of an object message lie, and with them the password digest that no service may
// get: in every kind of message that carries a user object, after any consumer list, and only as
// far as the frame holds together.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/KVAArray.h"
#include "ddi/messages/ObjMsgLayout.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

constexpr std::uint8_t DIGEST_ATTRIB = 4;

// Builds one user object that holds a digest and a name, and one plain object for the negative
// case. The store lock is held for the whole test.
class ObjMsgLayoutTest : public ::testing::Test {
protected:
    ObjMsgLayoutTest() {
        // Both objects are created with fixed IDs, so every case below writes the same two
        // objects.
        user = store.create(Types::USER, Binary16(std::uint64_t(0x61)));
        other = store.create(Types::PLAIN, Binary16(std::uint64_t(0x62)));
        // The digest is stored as a single Binary16 value at DIGEST_ATTRIB, and attribute 3 gets a
        // wide string. The "another group" case uses attribute 3 as a second, different group.
        store.mng.setAttribUnsave<DT::Binary16>(user, false, 5, Binary16(), DIGEST_ATTRIB, &digest, 1, false);
        store.mng.setAttribUnsave(user, false, 5, Binary16(), 3, std::wstring(L"anna"), false);
        // The group index that holds the digest goes into digestGroup. WithheldAttrib needs this
        // index to recognise the digest inside a group dump as well as in a whole-object dump.
        ObjManager::getGroupPropID(user, DIGEST_ATTRIB, digestGroup);
        // Props are read last, after both attributes are set.
        store.mng.getObjProperties(user, props);
    }
    // The destructor body runs before the members are destroyed, so both releases happen while
    // m_Lock is still held.
    ~ObjMsgLayoutTest() override {
        store.release(user);
        store.release(other);
    }

    // The withheld ranges of the message, each holding the digest's bytes.
    std::vector<FrameRange> withheldIn(const DDIMsg& msg) {
        // Each range is checked for two things: it ends inside the frame, and its first
        // Binary16::SIZE bytes are the digest. Only then is the count returned by this helper
        // taken as a count of real digest hits.
        std::vector<FrameRange> ranges;
        findWithheldValues(msg, WithheldAttrib{Types::USER, DIGEST_ATTRIB, digestGroup}, ranges);
        for (const FrameRange& r : ranges) {
            EXPECT_LE(r.first + r.second, msg.getFrameLength());
            EXPECT_EQ(0, std::memcmp(msg.getFrame() + r.first, digest.data(), Binary16::SIZE));
        }
        return ranges;
    }

    TestStore store;
    // m_Lock is declared after store so that it is built from an existing store.mng and released
    // before the store is destroyed.
    KessTools::CriticalSection::Lock m_Lock{store.mng.getLock()};
    ObjHandle* user = nullptr;
    ObjHandle* other = nullptr;
    std::uint8_t digestGroup = 0;
    ObjProps props;
    // These are the bytes the search has to find; they stand for nothing more.
    const Binary16 digest{std::uint64_t(0xD16E57)};
};

TEST_F(ObjMsgLayoutTest, TheDigestIsFoundInEveryMessageThatCarriesIt) {
    const Binary16 consumer(std::uint64_t(0x99));
    // This one-element array is the value that the "the digest alone" case publishes as a single
    // attribute.
    KessTypes::KVAArray value(KessTypes::EDataType_BINARY16);
    value.add(digest);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<DDIMsg>()> build;
        std::size_t found;
    };
    // A writer that returns nonzero fails the test here, yet the message is still returned, so the
    // loop goes on to the remaining cases.
    auto publication = [&](const std::function<std::int32_t(PublishMsg&)>& write) {
        auto msg = std::make_unique<PublishMsg>();
        EXPECT_EQ(0, write(*msg));
        return msg;
    };
    // Shared by "change request" and "its answer", so the answer converts exactly the request
    // bytes counted in the case above it.
    auto changeRequest = [&] {
        auto msg = std::make_unique<RequestMsg>();
        ObjectRequest payload(ERequestObjType_Change);
        EXPECT_EQ(0, ObjMsgReaderWriter::writeObjRequest(payload, &store.mng, user, props, *msg, false));
        return msg;
    };
    const Case cases[] = {
        {"whole object", [&] { return publication([&](PublishMsg& m) {
             ObjectPublish p;
             return ObjMsgReaderWriter::writeObjPublish(p, &store.mng, user, props, m, nullptr, false);
         }); }, 1},
        {"whole object behind a consumer list", [&] { return publication([&](PublishMsg& m) {
             ObjectPublish p;
             return ObjMsgReaderWriter::writeObjPublish(p, &store.mng, user, props, m, &consumer, false);
         }); }, 1},
        {"the digest's group", [&] { return publication([&](PublishMsg& m) {
             ObjectPublish p;
             p.m_ObjHeader.assignFromProps(props);
             return ObjMsgReaderWriter::writeGrpPublish(p, &store.mng, user, m, digestGroup, nullptr);
         }); }, 1},
        {"another group", [&] { return publication([&](PublishMsg& m) {
             ObjectPublish p;
             p.m_ObjHeader.assignFromProps(props);
             // The expected count of 0 holds only while attribute 3 lies in a group other than
             // digestGroup.
             std::uint8_t nameGroup = 0;
             ObjManager::getGroupPropID(user, 3, nameGroup);
             return ObjMsgReaderWriter::writeGrpPublish(p, &store.mng, user, m, nameGroup, nullptr);
         }); }, 0},
        {"the digest alone", [&] { return publication([&](PublishMsg& m) {
             ObjectPublish p;
             return ObjMsgReaderWriter::writeAttrPublish(p, &store.mng, user, m, DIGEST_ATTRIB, value, nullptr);
         }); }, 1},
        {"synchronisation", [&] { return publication([&](PublishMsg& m) {
             SyncPublishObj p;
             return ObjMsgReaderWriter::writeSyncObjPublish(p, &store.mng, user, m, nullptr);
         }); }, 1},
        {"transaction", [&] { return publication([&](PublishMsg& m) {
             TransPublishObj p;
             p.m_ObjHeader.assignFromProps(props);
             // The transaction frame is assembled by hand: the head, then the object header, then
             // the object dump. If either of the first two writes fails, the case returns -1.
             if (!p.write(m) || !writeObjHeader(p.m_ObjHeader, m)) return -1;
             return ObjMsgReaderWriter::writeObj(props, &store.mng, user, m, false);
         }); }, 1},
        {"change request", [&] { return changeRequest(); }, 1},
        {"its answer", [&]() -> std::unique_ptr<DDIMsg> {
             std::unique_ptr<RequestMsg> request = changeRequest();
             ObjectRequest asked;
             // Reading the head and the object header leaves the read position at the dump. The
             // conversion then copies the dump into the answer from that point.
             EXPECT_TRUE(asked.read(*request) && readObjHeader(asked.m_ObjHeader, *request));
             auto answer = std::make_unique<ResponseMsg>();
             ObjectResponse payload(asked);
             EXPECT_TRUE(payload.write(*answer));
             EXPECT_EQ(0, ObjMsgReaderWriter::convertObjRequestToResponse(*answer, *request, payload));
             return answer;
         }, 1},
        {"an object of another type", [&] { return publication([&](PublishMsg& m) {
             ObjectPublish p;
             ObjProps otherProps;
             store.mng.getObjProperties(other, otherProps);
             return ObjMsgReaderWriter::writeObjPublish(p, &store.mng, other, otherProps, m, nullptr, false);
         }); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DDIMsg> msg = c.build();
        EXPECT_EQ(c.found, withheldIn(*msg).size());
        ObjMsgLayout layout;
        ASSERT_TRUE(readObjMsgLayout(*msg, layout));
        // PLAIN is expected only for "an object of another type". The case "another group" also
        // finds 0 ranges but is still a USER message, which is why it is singled out by name.
        EXPECT_EQ(c.found == 0 && std::string(c.what) != "another group" ? Types::PLAIN : Types::USER, layout.typeId);
        EXPECT_FALSE(layout.parts.empty());
    }
}

// A frame cut short inside its dump: what lies before the cut is found, nothing past the frame is
// named, and the layout reports the frame as not holding together.
TEST_F(ObjMsgLayoutTest, AFrameCutShortNamesNothingBeyondIt) {
    PublishMsg whole;
    ObjectPublish payload;
    ASSERT_EQ(0, ObjMsgReaderWriter::writeObjPublish(payload, &store.mng, user, props, whole, nullptr, false));
    std::vector<FrameRange> full = withheldIn(whole);
    ASSERT_EQ(1u, full.size());
    // digestEnd is the offset just past the digest's last byte.
    const std::uint32_t digestEnd = full[0].first + static_cast<std::uint32_t>(Binary16::SIZE);
    // There are three cuts: 8 bytes into the digest, one byte past it, and one byte short of the
    // frame's end. The first leaves no whole digest, so 0 ranges are expected; the other two
    // expect 1.
    for (std::uint32_t cut : {full[0].first + 8, digestEnd + 1, whole.getFrameLength() - 1}) {
        SCOPED_TRACE(cut);
        // The shorter message holds only the first cut bytes of the whole frame.
        PublishMsg shorter(whole.getFrame(), cut);
        std::vector<FrameRange> ranges;
        findWithheldValues(shorter, WithheldAttrib{Types::USER, DIGEST_ATTRIB, digestGroup}, ranges);
        for (const FrameRange& r : ranges) EXPECT_LE(r.first + r.second, cut);
        EXPECT_EQ(cut > digestEnd ? 1u : 0u, ranges.size());
        ObjMsgLayout layout;
        // Every one of the cuts lands inside the dump, so the layout never holds together.
        EXPECT_FALSE(readObjMsgLayout(shorter, layout));
    }
}

}  // namespace
