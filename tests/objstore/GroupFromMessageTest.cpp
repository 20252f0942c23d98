// Group contents received in messages pass the rights and size checks of every other write.
#include <gtest/gtest.h>

#include <cstring>

#include "KessVaro/Results.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
namespace P = KessVaroTest::Types::Plain;

// Feeds content to an object's group through setGroupUnsaveUniqueCheck, the way a received message
// delivers it. Each refused case gets its own result code, and the object keeps no own group for
// that index: a read-only object, a const group, a byte count other than one 18-byte row, and two
// rows of a non-container. A final accepted call writes Count 77 into group 3 and stamps it with
// the time 3000 passed in the call.
TEST(GroupFromMessage, RefusedContentLeavesTheGroupDefault) {
    LogCapture log;
    TestStore store;
    ObjHandle* handle = store.create(Types::PLAIN, Binary16(std::uint32_t{1}));
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    // Group 3 holds one row of 18 bytes: Count, Level, Ratio, Until.
    unsigned char message[8 + 19] = {};
    const int count = 77;
    // The content starts 8 bytes into the message, so Count, the first 4 bytes of group 3, sits at
    // offset 8.
    std::memcpy(message + 8, &count, 4);
    // Passes the whole length 8 + bytes with the content offset 8, so bytes is the content size;
    // the 27-byte buffer covers up to 19.
    auto receive = [&](std::uint8_t group, std::uint16_t dim, std::uint32_t bytes) {
        return store.mng.setGroupUnsaveUniqueCheck(handle, false, 3000, Binary16::EMPTY, group, dim, false, message,
                                                   8 + bytes, 8);
    };
    struct Case {
        const char* what;
        bool readOnly;
        std::uint8_t group;
        std::uint16_t dim;
        std::uint32_t bytes;
        std::int32_t expected;
    };
    for (const Case& c : {Case{"read-only object", true, 3, 1, 18, KessVaro::Result::CONST_OBJ_REGISTERED},
                          Case{"const group", false, 6, 1, 0, KessVaro::Result::CONST_GROUP},
                          Case{"short content", false, 3, 1, 17, KessVaro::Result::INVALID_DIM},
                          Case{"long content", false, 3, 1, 19, KessVaro::Result::INVALID_DIM},
                          Case{"rows of a non-container", false, 3, 2, 18, KessVaro::Result::INVALID_DIM}}) {
        // setReadOnly runs for every case, so only the first case works on a read-only object and
        // the later ones on a writable one.
        store.mng.setReadOnly(handle, c.readOnly);
        EXPECT_EQ(c.expected, receive(c.group, c.dim, c.bytes)) << c.what;
        EXPECT_EQ(nullptr, handle->getObj()->getOwnGroup(c.group)) << c.what;
    }
    EXPECT_TRUE(log.contains("setGroupUnsaveUniqueCheck failed, overwrite of an const Object("));
    EXPECT_TRUE(log.contains("invalid dump size (17 <-> 18)", KessTools::ELogLevel_FATAL));

    store.mng.setReadOnly(handle, false);
    ASSERT_EQ(0, receive(3, 1, 18));
    int read = 0;
    EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(handle, P::COUNT, &read, 0));
    EXPECT_EQ(77, read);
    EXPECT_EQ(3000u, handle->getObj()->getOwnGroup(3)->getChangeTime());
    store.release(handle);
}
