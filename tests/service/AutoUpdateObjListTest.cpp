/*
 * Checks that an AutoUpdateObjList filled from a filter object tells its callbacks only about
 * changes that matter for its selection. Two registered sample objects have their attributes
 * changed, and each callback appends a line to g_Told, so the test can compare the order of what
 * was told with the member count read through getState. A fill from an object that is no filter
 * leaves the list with no state.
 */
#include <gtest/gtest.h>

#include "KessVaro/AutoUpdateObjList.h"
#include "ObjAccessFixture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using KessTypes::KVAArray;

// What the list told, in order.
std::vector<std::string> g_Told;

void onModified(AutoUpdateObjList&, ServiceHandle, const ChangesMap&, short attrib, unsigned int, EEventOrigin) {
    // The attribute number makes up the message, so a change to S_LEVEL (5) is recorded as
    // "modified 5".
    g_Told.push_back("modified " + std::to_string(attrib));
}
void onInsertedRemoved(AutoUpdateObjList&, const ServiceHandle&, bool inserted) {
    g_Told.push_back(inserted ? "inserted" : "removed");
}

// This lets each filter part be built inside a single expression within the brace list of part.
template <class F>
KVAArray array(F fill) {
    KVAArray a;
    fill(a);
    return a;
}

// A null state counts as zero members, and the snapshot from getState is always handed back
// through the api.
std::uint32_t members(AutoUpdateObjList& list, ServiceAPI& api) {
    ObjList* state = nullptr;
    EXPECT_EQ(0, list.getState(state));
    const std::uint32_t n = state ? state->size() : 0;
    api.releaseObjList(state);
    return n;
}

TEST(AutoUpdateObjList, FollowsOnlyChangesThatCanAlterTheSelection) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    ServiceAPI& api = f.api();
    Session*& none = f.m_pNoSession;
    unsigned int req = 0;

    // Sample objects whose Level (attribute 5) is above 0.
    ServiceHandle& filter = f.hold(0);
    const std::uint32_t type = SAMPLE_TYPE;
    ASSERT_EQ(0, api.createFilterObj(filter, 2, &type, nullptr, none));
    const std::vector<KVAArray> part = {
        array([](KVAArray& a) { a.addByte(0); }), array([](KVAArray& a) { a.addByte(7); }),
        array([](KVAArray& a) { a.addByte(S_LEVEL); }), array([](KVAArray& a) { a.addByte(3); }),
        array([](KVAArray& a) { a.addBin16(Binary16(std::int32_t{0})); }),
        array([](KVAArray& a) { a.addString(L""); })};
    ASSERT_EQ(0, api.setGroup(filter, 4, part, req, false, none));

    // Object a gets Level 1 and so is in the list after fill, while b keeps the type's default
    // Level 0 and stays out.
    ServiceHandle& a = f.registered(AccessFixture::ownId());
    ASSERT_EQ(0, api.setAttrib(a, S_LEVEL, std::int32_t{1}, req, false, none));
    ServiceHandle& b = f.registered(AccessFixture::ownId());

    AutoUpdateObjList* list = api.createAutoUpdateObjList();
    ASSERT_NE(list, nullptr);
    ObjList* state = nullptr;
    EXPECT_EQ(static_cast<int>(0xFFF02C46), list->getState(state));
    list->setOnObjectModified(&onModified);
    list->setOnObjectInsertedRemoved(&onInsertedRemoved);
    // g_Told is global to the process, so it is emptied before fill to compare only this list's
    // messages.
    g_Told.clear();
    ASSERT_EQ(0, list->fill(filter, 0));
    EXPECT_EQ(members(*list, api), 1u);

    // Note is not the filtered attribute, so changing it tells nothing.
    EXPECT_EQ(0, api.setAttrib(a, S_NOTE, KessTypes::ResString(Binary16(), std::u16string(u"other")), req, false, none));
    EXPECT_TRUE(g_Told.empty());
    EXPECT_EQ(0, api.setAttrib(a, S_LEVEL, std::int32_t{2}, req, false, none));
    EXPECT_EQ(g_Told, std::vector<std::string>{"modified 5"});
    EXPECT_EQ(0, api.setAttrib(a, S_LEVEL, std::int32_t{0}, req, false, none));
    EXPECT_EQ(g_Told.back(), "removed");
    EXPECT_EQ(members(*list, api), 0u);
    EXPECT_EQ(0, api.setAttrib(b, S_LEVEL, std::int32_t{9}, req, false, none));
    EXPECT_EQ(g_Told.back(), "inserted");
    EXPECT_EQ(members(*list, api), 1u);

    // A "filter" whose attribute 6 is no Byte array leaves the list unfilled.
    EXPECT_EQ(static_cast<int>(0xFFF0AA3B), list->fill(a, 0));
    // After the failed fill, getState answers as it did before the first fill.
    EXPECT_EQ(static_cast<int>(0xFFF02C46), list->getState(state));
    EXPECT_EQ(state, nullptr);
    delete list;
}

}  // namespace
