// A user's rights: group masks, UserRightFilters and their modes, and the unrestricted cases.

#include <gtest/gtest.h>

#include "KessTools/CriticalSection.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ClassTree.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"
#include "support/TypeFixtures.h"
#include "sync/Session.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

constexpr std::uint32_t RIGHTS_TYPE = 6000;   // group 0 writable for rights 1
constexpr std::uint32_t LOCKED_TYPE = 6001;   // group 0 not writable for rights 1, group 5 writable
constexpr std::uint32_t HIDDEN_TYPE = 6002;   // no group readable with rights 1
// Group numbers used by rightsType; READ2's group always has access byte 0x02.
constexpr std::uint8_t READ3 = 3, READ2 = 4, OPEN = 5;
constexpr std::uint8_t TAG = 6;  // ID in the OPEN group, what the filters select by

// access byte: read mask, write mask in its high nibble
TypeDef rightsType(std::uint32_t id, std::uint8_t group0, std::uint8_t read3, std::uint8_t open) {
    // Groups 0, 1 and 2 all share the group0 access byte, and group 1 is also a container. Each
    // attribute sits in one group, so the rights on that group decide access to it. For example,
    // RIGHTS_TYPE uses 0x11, which rights 1 can both read and write.
    TypeDef def(id, "rights" + std::to_string(id));
    def.group(0, GroupOption::PUBLIC, group0).group(1, GroupOption::PUBLIC | GroupOption::CONTAINER, group0);
    def.group(2, GroupOption::PUBLIC, group0).group(READ3, GroupOption::PUBLIC, read3);
    def.group(READ2, GroupOption::PUBLIC, 0x02).group(OPEN, GroupOption::PUBLIC, open);
    def.attrib<bool>(0, "Valid", 0, EDataType_BOOL, true, false, true);
    def.attrib(1, "Location", 1, EDataType_ID, Binary16::EMPTY);
    def.attrib(2, "Context", 2, EDataType_ID, Binary16::EMPTY);
    def.attrib<std::int32_t>(3, "A", READ3, EDataType_INT32, 0);
    def.attrib<std::int32_t>(4, "B", READ2, EDataType_INT32, 0);
    def.attrib(TAG, "Tag", OPEN, EDataType_ID, Binary16::EMPTY);
    return def;
}

class SessionRights : public ::testing::Test {
protected:
    // inside carries tagIn and so matches tagFilter, while outside carries 99 and does not. Both
    // are RIGHTS_TYPE objects.
    void SetUp() override {
        store.loader.add(rightsType(RIGHTS_TYPE, 0x11, 0x03, 0x11));
        store.loader.add(rightsType(LOCKED_TYPE, 0x01, 0x03, 0x11));
        store.loader.add(rightsType(HIDDEN_TYPE, 0x00, 0x00, 0x00));
        inside = object(Binary16(1), tagIn);
        outside = object(Binary16(2), Binary16(99));
        session.init(&pStore, &conf);
    }
    void TearDown() override {
        // The session is reset before the handles in held are released.
        session.reset();
        for (ObjHandle*& h : held) store.release(h);
    }

    // The tag is written under the store's lock. The handle goes into held so that TearDown
    // releases it.
    ObjHandle* object(const Binary16& id, const Binary16& tag, std::uint32_t type = RIGHTS_TYPE) {
        ObjHandle* h = store.create(type, id);
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        EXPECT_LE(0, store.mng.setAttribUnsave<DT::ID>(h, false, 1, Binary16::EMPTY, TAG, &tag, 1, false));
        held.push_back(h);
        return h;
    }
    // A registered statement selecting the objects whose tag is tagIn.
    Binary16 tagFilter() {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ObjHandle* h = nullptr;
        // Registering the statement gives it an ID, which a user's FILTER_IDS can then name.
        EXPECT_EQ(0, Statement::attribute(store.mng, TAG, EOperator_EQ, tagIn, h, 1, Binary16::EMPTY));
        EXPECT_EQ(0, store.mng.registerObj(h, Binary16::EMPTY, false));
        Binary16 id;
        store.mng.getObjPropID(h, id);
        held.push_back(h);
        return id;
    }
    // A user with that rights byte and filters, loaded into the session.
    void loadUser(std::uint8_t rights, const std::vector<Binary16>& filters, const std::vector<std::uint8_t>& modes) {
        // The ID 500 plus the count of held handles differs for every user made in one test.
        ObjHandle* user = store.create(Types::USER, Binary16(500 + static_cast<int>(held.size())));
        held.push_back(user);
        {
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            // FILTER_IDS and FILTER_MODES are parallel arrays: the mode at index i applies to the
            // filter at index i.
            ASSERT_LE(0, store.mng.setAttribUnsave<DT::Byte>(user, false, 1, Binary16::EMPTY, Types::User::RIGHTS,
                                                             &rights, 1, false));
            KessTypes::KVAArray ids(EDataType_ID), modeValues(EDataType_BYTE);
            for (const Binary16& id : filters) ids.add(id);
            for (std::uint8_t m : modes) modeValues.add(m);
            ASSERT_LE(0, store.mng.setAttribUnsave(user, false, 1, Binary16::EMPTY, Types::User::FILTER_IDS, ids, false));
            ASSERT_LE(0, store.mng.setAttribUnsave(user, false, 1, Binary16::EMPTY, Types::User::FILTER_MODES,
                                                   modeValues, false));
        }
        Binary16 id;
        store.mng.getObjPropID(user, id);
        // startForHMI selects the user, and prepare loads its rights and filters into the session.
        ASSERT_EQ(0, session.startForHMI(id));
        ASSERT_EQ(0, session.prepare(session.getUserHandle()));
    }

    TestStore store;
    ObjManager* pStore = &store.mng;
    SelectConf conf;
    UserSession session;
    std::vector<ObjHandle*> held;
    const Binary16 tagIn{7};
    ObjHandle* inside = nullptr;
    ObjHandle* outside = nullptr;
};

// Rights 1 against READ3's byte 0x03: the read mask has bit 1, so reading passes. Against READ2's
// 0x02 the bit is missing, so reading is refused. READ3's write nibble is 0, so writing there
// fails, while OPEN's 0x11 allows writing.
TEST_F(SessionRights, GroupMasksDecideReadAndWrite) {
    loadUser(1, {}, {});
    EXPECT_EQ(0, session.readAccess(inside, READ3));
    EXPECT_EQ(KessVaro::Result::NO_READ_ACCESS, session.readAccess(inside, READ2));
    EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, session.writeAccess(inside, READ3));  // write mask 0
    EXPECT_EQ(0, session.writeAccess(inside, OPEN));
    // A group the type does not define gives this code rather than NO_READ_ACCESS.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA3C), session.readAccess(inside, 77));

    // createAccess looks at group 0's write mask only.
    EXPECT_EQ(0, session.createAccess(RIGHTS_TYPE));
    // LOCKED_TYPE's group 0 byte is 0x01, with a write nibble of 0.
    EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, session.createAccess(LOCKED_TYPE));

    // Rights 16 pass everything, even with a filter that would refuse.
    session.reset();
    // Mode 0 on this filter would refuse outside, as the next test shows.
    loadUser(16, {tagFilter()}, {0});
    EXPECT_EQ(0, session.readAccess(outside, READ2));
    EXPECT_EQ(0, session.writeAccess(outside, READ3));
    EXPECT_EQ(0, session.createAccess(LOCKED_TYPE));
}

TEST_F(SessionRights, FilterModesNarrowReadingAndWriting) {
    const Binary16 filter = tagFilter();
    struct Case {
        std::uint8_t mode;
        bool readIn, readOut, writeIn, writeOut;
    };
    // Each row gives, for one filter mode, whether inside and outside may be read and written.
    // Mode 2 is the inverse of mode 0, and mode 7 imposes nothing.
    const Case cases[] = {
        {0, true, false, true, false},
        {1, true, true, true, false},
        {2, false, true, false, true},
        {3, true, true, false, true},
        {7, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // The session is reset before each user is loaded, so no rights or filters of the previous
        // case remain.
        session.reset();
        loadUser(1, {filter}, {c.mode});
        EXPECT_EQ(c.readIn ? 0 : KessVaro::Result::NO_READ_ACCESS, session.readAccess(inside, OPEN));
        EXPECT_EQ(c.readOut ? 0 : KessVaro::Result::NO_READ_ACCESS, session.readAccess(outside, OPEN));
        EXPECT_EQ(c.writeIn ? 0 : KessVaro::Result::NO_WRITE_ACCESS, session.writeAccess(inside, OPEN));
        EXPECT_EQ(c.writeOut ? 0 : KessVaro::Result::NO_WRITE_ACCESS, session.writeAccess(outside, OPEN));
    }
}

TEST_F(SessionRights, TypeReadAccessIgnoresFiltersWhileRemoveUnreadableApplies) {
    loadUser(1, {tagFilter()}, {0});
    ObjHandle* hidden = object(Binary16(3), tagIn, HIDDEN_TYPE);
    // typeReadAccess checks the type's group masks alone, so outside passes despite the mode 0
    // filter. HIDDEN_TYPE's bytes are all 0, so it fails.
    EXPECT_EQ(0, session.typeReadAccess(outside));
    EXPECT_EQ(KessVaro::Result::NO_READ_ACCESS, session.typeReadAccess(hidden));

    // Each handle gets its own reference, which freeObjHandles drops for whatever removeUnreadable
    // leaves in the list.
    std::vector<ObjHandle*> list = {addObjHandleRef(&store.mng, outside), addObjHandleRef(&store.mng, inside),
                                    addObjHandleRef(&store.mng, hidden)};
    // outside is dropped by the filter and hidden by its group masks, so only inside is left.
    EXPECT_EQ(0, session.removeUnreadable(list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(inside, list[0]);
    freeObjHandles(&store.mng, list);
}

TEST_F(SessionRights, FiltersThatCannotBeHonouredRefuseEverything) {
    const Binary16 filter = tagFilter();
    Binary16 notAFilter;
    store.mng.getObjPropID(outside, notAFilter);
    // A missing filter, and an object that is no filter, each beside a filter that imposes nothing.
    const std::vector<std::vector<Binary16>> lists = {{filter, Binary16(4242)}, {notAFilter, filter}};
    const std::vector<std::vector<std::uint8_t>> modes = {{7, 7}, {7, 7}};
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        session.reset();
        loadUser(1, lists[i], modes[i]);
        EXPECT_EQ(KessVaro::Result::NO_READ_ACCESS, session.readAccess(inside, OPEN));
        EXPECT_EQ(KessVaro::Result::NO_WRITE_ACCESS, session.writeAccess(inside, OPEN));
    }
}

// own is a background session: with a null handle readAccess still returns 0, it can start for a
// background service, and it refuses startForHMI. The fixture's HMI session likewise refuses
// startForBackgroundService.
TEST_F(SessionRights, BackgroundSessionsAndInvalidHandles) {
    UserSession own;
    own.init(&pStore, &conf);
    own.setHMI(false);
    EXPECT_EQ(0, own.readAccess(nullptr, 0));
    EXPECT_EQ(0, own.startForBackgroundService(Binary16(9)));
    EXPECT_EQ(KessVaro::Result::HMI_SESSION, own.startForHMI(Binary16(9)));
    EXPECT_EQ(KessVaro::Result::HMI_SESSION, session.startForBackgroundService(Binary16(9)));

    loadUser(16, {}, {});
    // In an HMI session with a user loaded, a null handle is reported as INVALID_HANDLE.
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, session.readAccess(nullptr, 0));
    // The current user again keeps the session as it is.
    const Binary16 user = session.getUserID();
    ObjHandle* handle = session.getUserHandle();
    // Starting again for the same user keeps the same user handle and the same rights.
    EXPECT_EQ(0, session.startForHMI(user));
    EXPECT_EQ(handle, session.getUserHandle());
    EXPECT_EQ(16, session.getRights());
}

}  // namespace
