// An object request read once: the publication and the answer framed from the view carry the
// bytes of those framed by reading the request again, the processing time lands in every dump
// header, and a request cut short is told apart by where the cut lies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjRequestView.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

class ObjRequestViewTest : public ::testing::Test {
protected:
    ObjRequestViewTest() {
        obj = store.create(Types::PLAIN, Binary16(std::uint64_t(0x51)));
        const std::int32_t count = 17;
        store.mng.setAttribUnsave<DT::Int32>(obj, false, 5, Binary16(), Types::Plain::COUNT, &count, 1, false);
        store.mng.setAttribUnsave(obj, false, 5, Binary16(), Types::Plain::DESCRIPTION, std::wstring(L"barn 4"),
                                  false);
        store.mng.getObjProperties(obj, props);
        ObjManager::getGroupPropID(obj, Types::Plain::COUNT, countGroup);
    }
    ~ObjRequestViewTest() override { store.release(obj); }

    // The requests a service sends, one per content type.
    struct Case {
        const char* what;
        EObjContentType content;
        std::size_t parts;
        std::function<std::int32_t(RequestMsg&)> write;
    };
    std::vector<Case> cases() {
        return {
            {"attribute", EObjContentType_Attrib, 1,
             [&](RequestMsg& m) {
                 KessTypes::KVAArray value(KessTypes::EDataType_INT32);
                 value.addInt32(-3);
                 ObjectRequest p(ERequestObjType_Change);
                 return ObjMsgReaderWriter::writeAttrRequest(p, &store.mng, obj, m, Types::Plain::COUNT, value);
             }},
            {"group", EObjContentType_Group, 1,
             [&](RequestMsg& m) {
                 ObjectRequest p(ERequestObjType_Change);
                 p.m_ObjHeader.assignFromProps(props);
                 return ObjMsgReaderWriter::writeGrpRequest(p, &store.mng, obj, m, countGroup);
             }},
            {"object", EObjContentType_Object, 0,
             [&](RequestMsg& m) {
                 ObjectRequest p(ERequestObjType_Change);
                 return ObjMsgReaderWriter::writeObjRequest(p, &store.mng, obj, props, m, false);
             }},
            {"array attribute", EObjContentType_Attrib, 1,
             [&](RequestMsg& m) {
                 KessTypes::KVAArray values(KessTypes::EDataType_INT32);
                 for (std::int32_t v : {4, 400, 40}) values.addInt32(v);
                 ObjectRequest p(ERequestObjType_Delete);
                 return ObjMsgReaderWriter::writeAttrRequest(p, &store.mng, obj, m, Types::Plain::VALUES, values);
             }},
        };
    }

    static void expectSameFrame(const CustomMsg& expected, const CustomMsg& actual) {
        ASSERT_EQ(expected.getFrameLength(), actual.getFrameLength());
        EXPECT_EQ(0, std::memcmp(expected.getFrame(), actual.getFrame(), expected.getFrameLength()));
    }

    TestStore store;
    KessTools::CriticalSection::Lock m_Lock{store.mng.getLock()};
    ObjHandle* obj = nullptr;
    ObjProps props;
    std::uint8_t countGroup = 0;
};

TEST_F(ObjRequestViewTest, PublicationAndAnswerFromTheViewHaveTheBytesOfTheRequestReadAgain) {
    const std::uint64_t now = 0x0102030405060708ull;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        RequestMsg request;
        ASSERT_EQ(0, c.write(request));
        ObjRequestView view;
        ASSERT_EQ(0, readObjRequestView(request, view));
        EXPECT_EQ(0, view.bodyResult);
        EXPECT_TRUE(view.whole);
        EXPECT_EQ(c.content, view.payload.m_ObjContentType);
        EXPECT_EQ(props.m_ObjectID, view.payload.m_ObjHeader.ID);
        if (c.parts) {
            EXPECT_EQ(c.parts, view.parts.size());
        }
        EXPECT_FALSE(view.parts.empty());
        EXPECT_EQ(view.bodyStart, request.getReadPos());
        // The time travels in the view; the request read again is one its sender stamped itself.
        RequestMsg asSent;
        ASSERT_EQ(0, c.write(asSent));
        view.changeTime = now;
        for (const ObjRequestPart& part : view.parts)
            for (int i = 0; i < 8; ++i) request.getFrame()[part.timeOffset + i] = static_cast<std::uint8_t>(now >> (8 * i));

        // Every dump header now carries the time, read the way the store's readers read it.
        request.setReadPos(view.bodyStart);
        for (const ObjRequestPart& part : view.parts) {
            std::uint64_t time = 0;
            if (c.content == EObjContentType_Attrib) {
                ObjAttrHeader header;
                ASSERT_TRUE(readObjAttrHeader(header, request));
                time = header.Time;
            } else {
                ObjGrpHeader header;
                ASSERT_TRUE(readObjGrpHeader(header, request));
                EXPECT_EQ(part.groupIndex, header.GrpIdx);
                time = header.Time;
            }
            EXPECT_EQ(now, time);
            EXPECT_EQ(request.getPayloadBase() + request.getReadPos(), part.offset);
            request.setReadPos(request.getReadPos() + part.size);
        }
        EXPECT_EQ(view.bodyEnd, request.getReadPos());

        // The head, then the body of the request read again, or the view's.
        const auto sameFrames = [&](auto&& readAgain, auto&& fromView, auto head, auto convert) {
            ASSERT_TRUE(head.write(readAgain));
            ASSERT_EQ(0, convert(readAgain, request, head));
            ASSERT_TRUE(head.write(fromView));
            ASSERT_TRUE(appendObjRequestDump(fromView, asSent, view));
            expectSameFrame(readAgain, fromView);
        };
        sameFrames(PublishMsg(), PublishMsg(), ObjectPublish(view.payload),
                   &ObjMsgReaderWriter::convertObjRequestToPublish);
        sameFrames(ResponseMsg(), ResponseMsg(), ObjectResponse(view.payload),
                   &ObjMsgReaderWriter::convertObjRequestToResponse);
    }
}

// Cut at every length: head and ObjHeader fail with their codes, a cut in a dump header is the
// body's failure, a cut in a dump leaves its header found but the body not whole. Nothing found
// lies past the cut, and what is passed on stays inside it.
TEST_F(ObjRequestViewTest, ARequestCutShortIsToldApartByWhereTheCutLies) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        RequestMsg whole;
        ASSERT_EQ(0, c.write(whole));
        ObjRequestView full;
        ASSERT_EQ(0, readObjRequestView(whole, full));
        const std::uint32_t headLength = 3;
        for (std::uint32_t cut = 0; cut < whole.getPayloadLength(); ++cut) {
            SCOPED_TRACE(cut);
            RequestMsg shorter(whole.getFrame(), whole.getFrameLength());
            ASSERT_TRUE(shorter.resizePayload(cut, true));
            ObjRequestView view;
            const std::int32_t rc = readObjRequestView(shorter, view);
            if (cut < headLength) {
                EXPECT_EQ(Result::OBJ_REQUEST_HEAD_READ, rc);
                continue;
            }
            if (cut < full.bodyStart) {
                EXPECT_EQ(Result::OBJ_REQUEST_HEADER_READ, rc);
                continue;
            }
            ASSERT_EQ(0, rc);
            EXPECT_EQ(cut, view.bodyEnd);
            // The dumps found are the full request's, as far as their headers lie before the cut.
            ASSERT_LE(view.parts.size(), full.parts.size());
            for (std::size_t i = 0; i < view.parts.size(); ++i) {
                EXPECT_EQ(full.parts[i].offset, view.parts[i].offset);
                EXPECT_LE(view.parts[i].timeOffset + 8, shorter.getPayloadBase() + cut);
            }
            if (c.content == EObjContentType_Object) {
                // An object's dump carries no count of its groups: one cut between two groups
                // reads as a smaller whole object, as it always has.
                std::size_t before = 0;
                bool between = cut == full.bodyStart;
                for (const ObjRequestPart& part : full.parts) {
                    const std::uint32_t end = part.offset + part.size - whole.getPayloadBase();
                    if (end <= cut) ++before;
                    between = between || end == cut;
                }
                EXPECT_EQ(between, view.whole);
                EXPECT_EQ(between ? 0 : Result::GRP_HEADER_READ, view.bodyResult);
                if (between) {
                    EXPECT_EQ(before, view.parts.size());
                }
            } else {
                EXPECT_FALSE(view.whole);
                const std::int32_t headerFailure =
                    c.content == EObjContentType_Attrib ? Result::ATTR_HEADER_READ : Result::GRP_HEADER_READ;
                EXPECT_EQ(view.parts.empty() ? headerFailure : 0, view.bodyResult);
            }

            PublishMsg publication;
            ObjectPublish publish(view.payload);
            ASSERT_TRUE(publish.write(publication));
            ASSERT_TRUE(appendObjRequestDump(publication, shorter, view));
            EXPECT_EQ(0, std::memcmp(publication.getFrame() + publication.getFrameLength() - (cut - view.bodyStart),
                                     whole.getPayload() + view.bodyStart, cut - view.bodyStart));
        }
    }
}

}  // namespace
