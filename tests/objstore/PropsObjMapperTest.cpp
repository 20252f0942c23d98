/*
 * Checks that PropsObjMapper::map writes "Type.Attribute" properties into objects while the store
 * lock is held. Entries it cannot use are logged and skipped: a key that names an unknown type or
 * attribute, or text the attribute refuses.
 */
#include <gtest/gtest.h>

#include "objstore/DataTypes.h"
#include "objstore/PropsObjMapper.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

TEST(PropsObjMapper, SetsAttributesOfTheFirstObjectOfTheNamedType) {
    LogCapture log;
    TestStore store;
    std::vector<ObjHandle*> objects = {store.create(Types::COUNTER, Binary16(std::uint32_t{1})),
                                       store.create(Types::PLAIN, Binary16(std::uint32_t{2})),
                                       store.create(Types::PLAIN, Binary16(std::uint32_t{3}))};
    KessTools::Properties props;
    props.setProperty("Plain.Count", "12");
    props.setProperty("Plain.Description", "text");
    props.setProperty("Plain.Flag", "1");
    // A key without a dot is passed over silently, as the empty log checked below shows.
    props.setProperty("NoDot", "7");
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    // A return of zero means every usable entry was applied.
    EXPECT_EQ(0, PropsObjMapper::map(store.mng, props, objects, Binary16(std::uint32_t{9})));
    int count = 0;
    store.mng.getAttrib<DT::Int32>(objects[1], Types::Plain::COUNT, &count, 0);
    EXPECT_EQ(12, count);
    // The second PLAIN object keeps its earlier value, because only the first object of a named
    // type is written.
    store.mng.getAttrib<DT::Int32>(objects[2], Types::Plain::COUNT, &count, 0);
    EXPECT_EQ(5, count);  // only the first object of the type
    std::string text;
    store.mng.getAttribUnsave(objects[1], Types::Plain::DESCRIPTION, text, 0);
    EXPECT_EQ("text", text);
    bool flag = false;
    store.mng.getAttrib<DT::Bool>(objects[1], Types::Plain::FLAG, &flag, 0);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(log.lines().empty());

    KessTools::Properties bad;
    bad.setProperty("Plain.Ref", "x");
    bad.setProperty("Plain.Missing", "1");
    bad.setProperty("Nobody.Count", "1");
    // The return code is not checked here: each bad entry writes its own log line, and the later
    // entries are still processed.
    PropsObjMapper::map(store.mng, bad, objects, Binary16::EMPTY);
    EXPECT_TRUE(log.contains("setAttrib by string failed, Plain.Ref=x. Error code: -1004998"));
    EXPECT_TRUE(log.contains("processing property failed, unknown Attribute Plain.Missing=1. Error code: -1009998"));
    EXPECT_TRUE(log.contains("processing property failed, unknown Object Nobody.Count=1."));
    for (ObjHandle*& h : objects) store.release(h);
}
