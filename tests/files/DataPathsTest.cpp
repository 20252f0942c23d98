/*
 * Checks how the data folder paths are found and built: the defaults come from the KVA_MU_DATA_DIR
 * and KVA_SERVICE_DATA_DIR environment variables or else from a fixed common folder, the current
 * paths are set from them once, and setters change them only to folders that exist. Folder names
 * are then built from a base, a system id or an HMI name, and a system id is read back out of a
 * folder name. The environment and the current paths are shared by the whole process, so the first
 * test clears both variables again when it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "FilesTestUtil.h"
#include "files/DataPaths.h"

using namespace KessVaro;
using KessTypes::Binary16;

namespace {
// A 36-character identifier text; folder names built from the parsed id are compared with this
// same text.
const char* const kIdText = "00112233-4455-6677-8899-aabbccddeeff";
Binary16 systemId() {
    Binary16 id;
    Binary16::parse(std::string(kIdText), id);
    return id;
}
}  // namespace

// Both variables are cleared first so that the getters fall back to the common folder.
TEST(DataPaths, DefaultsFromEnvironmentOrTheCommonDataFolderAndInitialisedOnce) {
    ::unsetenv("KVA_MU_DATA_DIR");
    ::unsetenv("KVA_SERVICE_DATA_DIR");
    EXPECT_EQ("/var/local/KessVaro/MainUnit/", getDefaultMUDataDir());
    EXPECT_EQ("/var/local/KessVaro/", getDefaultServiceDataDir());
    EXPECT_EQ("/var/local/KessVaro/data/", getDefaultDataDir());

    ::setenv("KVA_MU_DATA_DIR", "/x/y", 1);
    ::setenv("KVA_SERVICE_DATA_DIR", "/s/", 1);
    // "/x/y" gets a trailing separator, so the MU getters return "/x/y/".
    EXPECT_EQ("/x/y/", getDefaultMUDataDir());
    EXPECT_EQ("/s//", getDefaultServiceDataDir());  // a separator is appended even after one

    // Copies the current defaults into the paths the plain getters return.
    initDataPaths();
    EXPECT_EQ("/x/y/", getMUDataDir());
    EXPECT_EQ("/s//", getServiceDataDir());
    ::setenv("KVA_MU_DATA_DIR", "/other", 1);
    // A second call after the environment changed keeps the first value, so the paths are set up
    // only once.
    initDataPaths();
    EXPECT_EQ("/x/y/", getMUDataDir());
    ::unsetenv("KVA_MU_DATA_DIR");
    ::unsetenv("KVA_SERVICE_DATA_DIR");
}

// A missing folder makes a setter return a nonzero code and leaves the old path unchanged. An
// existing one returns 0 and is stored exactly as given, with or without a trailing slash.
TEST(DataPaths, SettersAcceptOnlyExistingFolders) {
    FilesTest::TempDir dir;
    const std::string before = getServiceDataDir();
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA4), setServiceDataDir(dir.file("missing")));
    EXPECT_EQ(before, getServiceDataDir());
    EXPECT_EQ(0, setServiceDataDir(dir.path() + "/"));
    EXPECT_EQ(dir.path() + "/", getServiceDataDir());
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA4), setMUDataDir(dir.file("missing")));
    EXPECT_EQ(0, setMUDataDir(dir.path()));
    EXPECT_EQ(dir.path(), getMUDataDir());

    // getServiceDirPath joins the service data folder with both names. An empty first name leaves
    // only the second.
    EXPECT_EQ(dir.path() + "/HMI_Panel/System_x", getServiceDirPath(L"HMI_Panel", L"System_x"));
    EXPECT_EQ(dir.path() + "/Panel", getServiceDirPath(L"", L"Panel"));
    // A ".." name, or a second name that climbs out with "/../", gives an empty string and no
    // path.
    EXPECT_EQ("", getServiceDirPath(L"..", L"System_x"));
    EXPECT_EQ("", getServiceDirPath(L"HMI_a", L"b/../../c"));
    // The global resource folder is read back the same through the narrow and the wide getter.
    setGlobalResDir("/res/");
    EXPECT_EQ("/res/", getGlobalResDir());
    EXPECT_EQ(L"/res/", getGlobalResDirW());
}

TEST(DataPaths, FolderNamesBelowABase) {
    const Binary16 id = systemId();
    const std::string sys = std::string("/base/System_") + kIdText;
    EXPECT_EQ(sys, getSystemDirPath("/base", id));
    // Any number of trailing separators on the base collapses to one.
    EXPECT_EQ(sys, getSystemDirPath("/base///", id));
    EXPECT_EQ(sys, getSystemDirPathW(L"/base/", id));
    EXPECT_EQ(sys, getServiceSystemDirPathW(L"/base", id));
    EXPECT_EQ(std::string("/base/BGService_") + kIdText, getBGServiceDirPath("/base/", id));
    EXPECT_EQ("/base/HMI_Stall 1", getHMIDirPath("/base/", L"Stall 1"));
    // Names with either separator or ".." are refused with an empty string.
    for (const wchar_t* bad : {L"../x", L"a/b", L"a\\b", L".."}) EXPECT_EQ("", getHMIDirPath("/base", bad));

    const std::wstring sysW(sys.begin(), sys.end());
    EXPECT_EQ(sysW + L"/log/", getDefaultLogDir(L"/base/", id, false));
    // With the enterprise flag the id is not used: the log goes to base/enterprise/log/, and at 78
    // Binary16::MAX is passed as the id.
    EXPECT_EQ(L"/base/enterprise/log/", getDefaultLogDir(L"/base", id, true));
    EXPECT_EQ(sysW, getDefaultHistPath(L"/base//", id, false));
    EXPECT_EQ(L"/base/enterprise", getDefaultHistBackupPath(L"/base", Binary16::MAX, true));
    EXPECT_EQ("/f/service-conf.osd", getServiceConfPath("/f"));
}

TEST(DataPaths, SystemIdFromFolderName) {
    Binary16 id = Binary16::MAX;
    // The trailing slashes are dropped before the last 36 characters are parsed as the id.
    EXPECT_TRUE(getSystemIDFromDirPath(std::string("/data/System_") + kIdText + "//", id));
    EXPECT_EQ(systemId(), id);
    // The prefix is not compared, only the length.
    EXPECT_TRUE(getSystemIDFromDirPath(std::string("Other__") + kIdText, id));
    id = Binary16::MAX;
    // "System" is one character short of the expected length, so the call fails and the id is
    // reset to EMPTY.
    EXPECT_FALSE(getSystemIDFromDirPath(std::string("System") + kIdText, id));
    EXPECT_EQ(Binary16::EMPTY, id);
    EXPECT_FALSE(getSystemIDFromDirPath("/data/System_not-an-identifier-of-36-characters", id));
}
