#include <gtest/gtest.h>

#include "objstore/CallbackList.h"

using KessVaro::CallbackCursor;
using KessVaro::CallbackList;

namespace {
void cbA() {}
void cbB() {}
int contextA, contextB;
}  // namespace

TEST(CallbackList, DuplicatesAreIgnoredAndReleaseOfNullDoesNothing) {
    CallbackList::Slot list{nullptr};
    CallbackList::release(list);
    CallbackList::addCallback(list, cbA, &contextA);
    CallbackList::addCallback(list, cbA, &contextA);
    CallbackList::addCallback(list, cbA, &contextB);
    ASSERT_NE(nullptr, list.load());
    EXPECT_EQ(2u, list.load()->size());
    CallbackList::release(list);
    EXPECT_EQ(nullptr, list.load());
}

TEST(CallbackList, ReleasedDuringAWalkLivesUntilTheLastCursorEnds) {
    CallbackList::Slot list{nullptr};
    CallbackList::addCallback(list, cbA, &contextA);
    CallbackList::addCallback(list, cbB, &contextB);
    CallbackList* walked = list.load();
    {
        CallbackCursor cursor(walked);
        CallbackList::Entry entry;
        ASSERT_TRUE(cursor.next(entry));
        EXPECT_EQ(&contextA, entry.context);
        // The running callback removes itself and the rest, then the owner lets the list go.
        EXPECT_FALSE(walked->remove(cbA, &contextA));
        EXPECT_TRUE(walked->remove(cbB, &contextB));
        CallbackList::release(list);
        EXPECT_EQ(nullptr, list.load());
        EXPECT_TRUE(walked->isClosed());
        EXPECT_FALSE(cursor.next(entry));
    }  // the cursor deletes the closed list (ASan would report a leak or a double free)
}

TEST(CallbackList, RemovingTheCurrentEntrySkipsNothing) {
    CallbackList::Slot list{nullptr};
    CallbackList::addCallback(list, cbA, &contextA);
    CallbackList::addCallback(list, cbB, &contextB);
    CallbackCursor cursor(list.load());
    CallbackList::Entry entry;
    ASSERT_TRUE(cursor.next(entry));
    list.load()->remove(cbA, &contextA);
    ASSERT_TRUE(cursor.next(entry));
    EXPECT_EQ(&contextB, entry.context);
    EXPECT_FALSE(cursor.next(entry));
    CallbackList::release(list);
}

// A walk of one callback takes its entry when it starts: the entry comes out once, and a list released
// meanwhile goes at once (the cursor holds nothing of it; ASan would report a leak or a use after free).
TEST(CallbackList, AWalkOfOneEntryHandsItOutOnceAlsoWhenTheListIsReleasedMeanwhile) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release);
        CallbackList::Slot list{nullptr};
        CallbackList::addCallback(list, cbA, &contextA);
        CallbackCursor cursor(&list);
        if (release) CallbackList::release(list);
        CallbackList::Entry entry;
        ASSERT_TRUE(cursor.next(entry));
        EXPECT_EQ(&contextA, entry.context);
        EXPECT_FALSE(cursor.next(entry));
        CallbackList::release(list);
    }
}

// Taking away the last entry releases the owner's list in the same step; another entry keeps it.
TEST(CallbackList, RemovingTheLastEntryReleasesTheList) {
    CallbackList::Slot list{nullptr};
    CallbackList::removeCallback(list, cbA, &contextA);
    EXPECT_EQ(nullptr, list.load());
    CallbackList::addCallback(list, cbA, &contextA);
    CallbackList::addCallback(list, cbB, &contextB);
    CallbackList::removeCallback(list, cbA, &contextA);
    ASSERT_NE(nullptr, list.load());
    EXPECT_EQ(1u, list.load()->size());
    CallbackList::removeCallback(list, cbB, &contextB);
    EXPECT_EQ(nullptr, list.load());
}
