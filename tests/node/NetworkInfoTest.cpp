/*
 * Checks how NetworkInfo recognises a system folder and reads the local system from a MainUnit
 * store. checkSystemPath accepts the store's system folder, and returns one and the same error
 * code for the data path and for a path that does not exist. getLocalSystemInfo fills in the
 * system's ID and a path that contains that ID.
 */
#include <gtest/gtest.h>

#include "KessTypes/Convert.h"
#include "KessVaro/SystemLocalhost.h"
#include "mainunit/MainUnitStore.h"
#include "node/NetworkInfo.h"
#include "objstore/ClassTree.h"

using namespace KessVaro;
using namespace MainUnitTest;

TEST(NetworkInfo, SystemFoldersAreCheckedForAReadableSystem) {
    MainUnitStore env;
    SelectConf selectConf;
    NetworkInfo info(env.mng(), env.files(), selectConf, env.conf.getDataPath());
    EXPECT_EQ(env.conf.getDataPath(), info.getDataPath());

    EXPECT_EQ(0, NetworkInfo::checkSystemPath(env.files(), env.systemDir()));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FCC), NetworkInfo::checkSystemPath(env.files(), env.dataPath));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FCC), NetworkInfo::checkSystemPath(env.files(), env.root.file("none")));

    SystemLocalhost system;
    ASSERT_EQ(0, info.getLocalSystemInfo(system));
    EXPECT_EQ(env.systemID, system.SystemID);
    EXPECT_NE(std::wstring::npos, system.Path.find(KessTypes::Convert::toWString(env.systemID.toString())));

    // Without the snapshot file, getLocalSystemInfo fails with a code of its own.
    std::filesystem::remove(env.files().getSnapshotPath());
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FCB), info.getLocalSystemInfo(system));
}
