// The file manager on a disk that runs full and gets space back: what a write reported as done is
// in the file, what it reported as failed leaves no trace, and writing works again by itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BinFileMngTestUtil.h"
#include "files/SnapshotReader.h"
#include "objstore/DataTypes.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"

using namespace KessVaro;
using FilesTest::FileStore;
using FilesTest::MetadataDir;
using KessVaroTest::LogCapture;
using KessVaroTest::SmallDisk;
namespace Types = KessVaroTest::Types;
namespace Plain = KessVaroTest::Types::Plain;

namespace {

using FilesTest::id;
using FilesTest::kChanger;

// A store whose public snapshot lies in `folder`, its types from `meta`, loaded from what the
// folder holds; load() gives the load's result.
struct Store {
    Store(const MetadataDir& meta, const std::string& folder) : store(folder) {
        EXPECT_EQ(0, store.files.readMetadata(meta.path, true));
        EXPECT_EQ(0, store.files.createPublicSnapshot(folder));
        loaded = store.files.loadPublicSnapshot(folder, false);
    }
    FileStore store;
    std::int32_t loaded = 0;
};

// Object n's content: a count and a container of `values` elements (more values outgrow the page).
void setContent(FileStore& s, ObjHandle* h, int n, int values) {
    KessTools::CriticalSection::Lock lock(s.mng.getLock());
    const int count = n;
    ASSERT_LE(0, s.mng.setAttribUnsave<DT::Int32>(h, false, 2000 + n, kChanger, Plain::COUNT, &count, 1, false));
    std::vector<int> list(static_cast<std::size_t>(values));
    for (int i = 0; i < values; ++i) list[static_cast<std::size_t>(i)] = (n * 7 + i) % 1000;
    ASSERT_LE(0, s.mng.setAttribUnsave<DT::Int32>(h, false, 2000 + n, kChanger, Plain::VALUES, list.data(),
                                                  static_cast<std::uint16_t>(values), false));
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    }

    // Writes object n (creating it when it is new) with the content; the file should hold what
    // the store held at every write that answered success.
    std::int32_t write(FileStore& s, int n, int values) {
        ObjHandle* h = s.find(Types::PLAIN, id(n));
        if (!h) h = FilesTest::create(s, Types::PLAIN, id(n));
        setContent(s, h, n, values);
        const std::int32_t rc = s.files.writeObject(h);
        if (rc == 0) acknowledged[n] = FilesTest::groupsText(s.mng, h);
        s.release(h);
        return rc;
    }

    SmallDisk disk{512 * 1024};
    MetadataDir meta;
    std::map<int, std::string> acknowledged;
    int last = 0;  // the last new object written while the disk was full
};

TEST_F(FullDisk, FailedWritesLeaveNoTraceAndWritingResumesWhenSpaceReturns) {
    LogCapture log(KessTools::ELogLevel_INFO);
    {
        Store first(meta, disk.path());
        FileStore& s = first.store;
        const std::string snapshot = disk / "public.osd";
        const std::uintmax_t empty = std::filesystem::file_size(snapshot);
        for (int n = 1; n <= 20; ++n) ASSERT_EQ(0, write(s, n, 4));
        const std::uintmax_t perObject = (std::filesystem::file_size(snapshot) - empty) / 20;

        ASSERT_TRUE(disk.fill());
        // New objects, objects whose container outgrows its page, and small changes in place. The
        // rest of the snapshot's last page takes a few new objects still: 40 more are refused.
        last = 60 + static_cast<int>(SmallDisk::slack(snapshot) / perObject);
        int failed = 0;
        for (int n = 21; n <= last; ++n) failed += write(s, n, 4) < 0;
        for (int n = 1; n <= 10; ++n) failed += write(s, n, 200) < 0;
        for (int n = 11; n <= 20; ++n) EXPECT_EQ(0, write(s, n, 3)) << n;
        ASSERT_GT(failed, 40) << "the disk did not refuse the writes";
        EXPECT_EQ(1u, log.count("No space left on device", KessTools::ELogLevel_ERROR));

        disk.release();
        // The next writes go through without a new start: new objects, moved groups, the objects
        // that failed before.
        for (int n = last + 1; n <= last + 10; ++n) EXPECT_EQ(0, write(s, n, 4)) << n;
        for (int n = 1; n <= 5; ++n) EXPECT_EQ(0, write(s, n, 200)) << n;
        for (int n = 21; n <= 25; ++n) EXPECT_EQ(0, write(s, n, 6)) << n;
        EXPECT_EQ(1u, log.count("works again"));
    }

    // Read back: no damage reported, what was acknowledged is there as it was, nothing else.
    Store second(meta, disk.path());
    EXPECT_EQ(0, second.loaded);
    EXPECT_FALSE(log.contains("reading snapshot stopped"));
    for (int n = 1; n <= last + 10; ++n) {
        ObjHandle* h = second.store.find(Types::PLAIN, id(n));
        const auto known = acknowledged.find(n);
        if (known == acknowledged.end()) {
            EXPECT_EQ(nullptr, h) << n << " was never acknowledged";
        } else {
            ASSERT_NE(nullptr, h) << n;
            EXPECT_EQ(known->second, FilesTest::groupsText(second.store.mng, h)) << n;
        }
        second.store.release(h);
    }
}

}  // namespace
