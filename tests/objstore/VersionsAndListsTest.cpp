/*
 * Checks how type versions are judged compatible, both from raw version and mask numbers and
 * through a service whose getObjTypeVersion is answered by a test store's registry, and how
 * ObjList holds handles. The list tests walk an ObjVector over a caller's vector with Iterator,
 * and create a list through createList, add one handle twice and delete it without releasing, to
 * see the references dropped and an error logged.
 */
#include <gtest/gtest.h>

#include "KessVaro/ObjList.h"
#include "KessVaro/ObjStoreService.h"
#include "KessVaro/ObjTypeVersion.h"
#include "KessVaro/Results.h"
#include "objstore/ObjHandle.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using KessTypes::Binary16;

TEST(ObjTypeVersion, CompatibilityRule) {
    struct Case {
        std::uint16_t a, maskA, b, maskB;
        std::int32_t expected;
    };
    const std::int32_t dev = KessVaro::Result::TYPE_DEVELOPMENT_DIFFERS, no = KessVaro::Result::TYPE_NOT_COMPATIBLE;
    // As these cases show, bit i of a mask admits the version i + 1 below: 7 with mask 2 (bit 1)
    // accepts 5, either way round; 7 with mask 1 only reaches 6; 26 with bit 15 reaches 10; 30 and
    // 10 are 20 apart, past all 16 bits. A development number (0x8005) against 4 gives the
    // development result.
    for (const Case& c : {Case{5, 0, 5, 0, 0}, Case{0x8005, 0xFFFF, 4, 0xFFFF, dev}, Case{7, 2, 5, 0, 0},
                          Case{5, 0, 7, 2, 0}, Case{7, 1, 5, 0, no}, Case{30, 0xFFFF, 10, 0xFFFF, no},
                          Case{26, 0x8000, 10, 0, 0}})
        EXPECT_EQ(c.expected, ObjTypeVersion::isCompatible(c.a, c.maskA, c.b, c.maskB)) << c.a << " " << c.b;

    // For 10, the 9 sets bit 0 and the 3 sets bit 6, giving 0x0041; 10 itself and the newer 12 set
    // nothing.
    EXPECT_EQ(0x0041, ObjTypeVersion::getCompBitMask(10, {9, 3, 10, 12}));
    std::vector<std::uint16_t> versions;
    ObjTypeVersion::getCompatibleVersions(10, 0x0041, versions);
    EXPECT_EQ((std::vector<std::uint16_t>{9, 3}), versions);
    // 0x8003 with bit 0 gives 0x8002, still a development number.
    ObjTypeVersion::getCompatibleVersions(0x8003, 0x0001, versions);
    EXPECT_EQ((std::vector<std::uint16_t>{0x8002}), versions);
    // Versions below zero wrap in 16 bits: 1 minus 2 and 1 minus 3 give 65535 and 65534.
    ObjTypeVersion::getCompatibleVersions(1, 0x0006, versions);
    EXPECT_EQ((std::vector<std::uint16_t>{65535, 65534}), versions);
    EXPECT_TRUE(ObjTypeVersion::isDevelopmentVersion(0x8001));
    EXPECT_EQ(1, ObjTypeVersion::getVersionMajorNumber(0x8001));
}

TEST(ObjTypeVersion, AgainstTheServiceStore) {
    // Stand-in for the service API, answered from a store's type registry.
    struct Service : ObjStoreService {
        KessVaroTest::TestStore store;
        std::int32_t getObjTypeVersion(std::uint32_t typeID, std::uint16_t& major, std::uint16_t& comp) override {
            return store.mng.getObjTypeVersion(typeID, major, comp);
        }
        std::int32_t releaseObjContainer(ObjList*&) override { return 0; }
    } service;
    ObjProps props;
    props.m_TypeID = KessVaroTest::Types::PLAIN;  // version 3, mask 0x0003
    props.m_VersMajor = 1;
    // Major 1 is two below 3 and so needs bit 1, which the mask has; major 0 would need bit 2.
    EXPECT_EQ(0, ObjTypeVersion::isCompatible(&service, props));
    props.m_VersMajor = 0;
    EXPECT_EQ(KessVaro::Result::TYPE_NOT_COMPATIBLE, ObjTypeVersion::isCompatible(&service, props));
    // An unregistered type ID returns this code instead of either compatibility result.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B1), ObjTypeVersion::isCompatible(&service, 4242, 1, 0));
}

TEST(ObjList, IteratorsWalkAndCopy) {
    std::vector<ObjList::Handle> handles{11, 22, 33};
    ObjVector list(&handles);
    ObjList::Iterator it = list.begin();
    std::vector<ObjList::Handle> seen;
    for (; !it.end(); ++it) seen.push_back(*it);
    EXPECT_EQ(handles, seen);
    EXPECT_EQ(0, *it);

    ObjList::Iterator second = list.begin();
    ++second;
    ObjList::Iterator copy(second);
    EXPECT_EQ(22, *copy);
    ObjList::Iterator assigned;
    assigned = second;
    EXPECT_EQ(11, *assigned);
    --assigned;
    EXPECT_TRUE(assigned.end());
    EXPECT_TRUE(ObjList::Iterator().end());
    handles.clear();  // nothing to release
}

TEST(ObjList, UnreleasedListReleasesItsHandlesAndSaysSo) {
    KessVaroTest::LogCapture log;
    KessVaroTest::TestStore store;
    ObjHandle* handle = store.create(KessVaroTest::Types::COUNTER, Binary16(std::uint32_t{1}));
    ObjList* list = nullptr;
    ObjList::createList(list);
    EXPECT_TRUE(list->empty());
    list->add(reinterpret_cast<ObjList::Handle>(handle));
    list->add(reinterpret_cast<ObjList::Handle>(handle));
    // The store's own reference plus one for each add: the same handle added twice counts twice.
    EXPECT_EQ(3u, handle->getRefCount());
    EXPECT_EQ(2u, list->size());
    auto* vector = static_cast<ObjVector*>(list);
    std::vector<ObjList::Handle>* handles = vector->getVector();
    delete vector;
    delete handles;
    // Deleting the list unreleased drops both of its references, back to the store's one, and logs
    // the error once; the std::vector is freed on its own since the test treats it as not owned by
    // the ObjVector.
    EXPECT_EQ(1u, handle->getRefCount());
    EXPECT_EQ(1u, log.count("'Releasing the list was missing", KessTools::ELogLevel_ERROR));
    store.release(handle);
}
