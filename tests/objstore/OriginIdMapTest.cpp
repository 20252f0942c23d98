#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "KessTools/CriticalSection.h"
#include "KessVaro/Results.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"
#include "support/TempFolder.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using KessTypes::Binary16;
using KessVaro::ObjManager;
namespace fs = std::filesystem;

namespace {

class OriginIdMap : public ::testing::Test {
protected:
    std::string file() const { return dir + "/OriginZip.props"; }
    std::string content() const {
        std::ifstream in(file());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ino_t inode() const {
        struct stat st {};
        ::stat(file().c_str(), &st);
        return st.st_ino;
    }

    KessVaroTest::TempFolder folder;
    const std::string dir = folder.path();
    // Sorted order differs from the order of first use.
    const Binary16 a = Binary16::MAX, b{std::uint32_t{2}}, c{std::uint32_t{1}};
};

}  // namespace

TEST_F(OriginIdMap, IndicesInOrderOfFirstUseWithoutAFile) {
    ObjManager mng;
    EXPECT_EQ(0, mng.m_OriginIdMap.getOriginIndex(Binary16::EMPTY));
    EXPECT_EQ(1, mng.m_OriginIdMap.getOriginIndex(a));
    EXPECT_EQ(2, mng.m_OriginIdMap.getOriginIndex(b));
    EXPECT_EQ(3, mng.m_OriginIdMap.getOriginIndex(c));
    EXPECT_EQ(2, mng.m_OriginIdMap.getOriginIndex(b));
    EXPECT_EQ(3, mng.m_OriginIdMap.getCount());
    EXPECT_EQ(c, mng.getOriginId(3));
    EXPECT_EQ(Binary16::EMPTY, mng.getOriginId(0));
    EXPECT_EQ(Binary16::EMPTY, mng.getOriginId(4));
    EXPECT_TRUE(mng.m_OriginIdMap.getPath().empty());
}

TEST_F(OriginIdMap, FileKeepsIndicesAcrossManagersAndIsReplacedWhole) {
    {
        ObjManager mng;
        mng.loadOriginIdMap(dir);
        EXPECT_FALSE(fs::exists(file()));
        mng.m_OriginIdMap.getOriginIndex(a);
        mng.m_OriginIdMap.getOriginIndex(b);
        const ino_t before = inode();
        mng.m_OriginIdMap.getOriginIndex(c);
        EXPECT_NE(before, inode());  // a new file renamed over the old one, not rewritten in place
        const ino_t after = inode();
        mng.m_OriginIdMap.getOriginIndex(a);
        EXPECT_EQ(after, inode());  // a known origin does not rewrite the file
    }
    const std::string text = content();
    EXPECT_NE(std::string::npos, text.find("Origin: Index <-> GUID"));
    EXPECT_NE(std::string::npos, text.find("3=" + c.toString()));
    EXPECT_NE(std::string::npos, text.find("1=ffffffff-ffff-ffff-ffff-ffffffffffff"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(1u, files);

    ObjManager fresh;
    fresh.loadOriginIdMap(dir);
    EXPECT_EQ(3, fresh.m_OriginIdMap.getCount());
    EXPECT_EQ(3, fresh.m_OriginIdMap.getOriginIndex(c));
    EXPECT_EQ(1, fresh.m_OriginIdMap.getOriginIndex(a));
    EXPECT_EQ(4, fresh.m_OriginIdMap.getOriginIndex(Binary16(std::uint32_t{4})));
}

TEST_F(OriginIdMap, CopiesShareTheTableAndNeverWriteAnOlderOne) {
    ObjManager mng;
    mng.loadOriginIdMap(dir);
    mng.m_OriginIdMap.getOriginIndex(a);
    ObjManager copy(mng);
    EXPECT_EQ(2, copy.m_OriginIdMap.getOriginIndex(b));
    EXPECT_EQ(3, mng.m_OriginIdMap.getOriginIndex(c));
    EXPECT_EQ(b, mng.getOriginId(2));
    EXPECT_EQ(c, copy.getOriginId(3));

    // A second store on the same folder while the first lives shares the same table as well.
    ObjManager other;
    other.loadOriginIdMap(dir);
    EXPECT_EQ(4, other.m_OriginIdMap.getOriginIndex(Binary16(std::uint32_t{4})));
    EXPECT_EQ(4, mng.m_OriginIdMap.getCount());

    ObjManager respelled;
    respelled.m_OriginIdMap.setDirectory(dir + "/./");
    EXPECT_EQ(5, respelled.m_OriginIdMap.getOriginIndex(Binary16(std::uint32_t{5})));
    EXPECT_EQ(5, mng.m_OriginIdMap.getCount());
}

TEST_F(OriginIdMap, ABatchWritesTheFileOnceForAllItsNewOrigins) {
    ObjManager mng;
    mng.loadOriginIdMap(dir);
    mng.m_OriginIdMap.getOriginIndex(a);
    const ino_t before = inode();
    {
        KessVaro::OriginIdMap::Batch outer(mng.m_OriginIdMap);
        ObjManager copy(mng);
        KessVaro::OriginIdMap::Batch inner(copy.m_OriginIdMap);
        for (std::uint32_t n = 10; n < 110; ++n) mng.m_OriginIdMap.getOriginIndex(Binary16(n));
        copy.m_OriginIdMap.getOriginIndex(b);
        EXPECT_EQ(before, inode());
    }
    EXPECT_NE(before, inode());
    ObjManager reread;
    reread.loadOriginIdMap(dir + "/.");
    EXPECT_EQ(102, reread.m_OriginIdMap.getCount());
    EXPECT_EQ(b, reread.getOriginId(102));
}

TEST_F(OriginIdMap, AFullTableRefusesChangesByNewChangers) {
    KessVaroTest::TestStore store;
    KessVaro::ObjHandle* h = store.create(KessVaroTest::Types::PLAIN, Binary16(std::uint32_t{1}));
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    for (std::uint32_t n = 1; store.mng.m_OriginIdMap.getCount() < 0xFFFF; ++n)
        store.mng.m_OriginIdMap.getOriginIndex(Binary16(n));
    const Binary16 known(std::uint32_t{7}), stranger = Binary16::MAX;
    KessVaroTest::LogCapture log;
    int value = 9;
    EXPECT_EQ(KessVaro::Result::ORIGIN_TABLE_FULL,
              store.mng.setAttribUnsave<KessVaro::DT::Int32>(h, false, 5000, stranger,
                                                           KessVaroTest::Types::Plain::COUNT, &value, 1, false));
    EXPECT_TRUE(log.contains("is full (65535 origins)", KessTools::ELogLevel_ERROR));
    int read = 0;
    ASSERT_EQ(0, store.mng.getAttrib<KessVaro::DT::Int32>(h, KessVaroTest::Types::Plain::COUNT, &read, 0));
    EXPECT_NE(9, read);
    EXPECT_EQ(0, store.mng.setAttribUnsave<KessVaro::DT::Int32>(h, false, 5000, known,
                                                              KessVaroTest::Types::Plain::COUNT, &value, 1, false));
    ASSERT_EQ(0, store.mng.getAttrib<KessVaro::DT::Int32>(h, KessVaroTest::Types::Plain::COUNT, &read, 0));
    EXPECT_EQ(9, read);
    store.release(h);
}

// The holder of the store lock answers known origins without the table: its answers must follow the
// table wherever the table moves on (other maps adding origins, the map pointed at another file, the
// file read anew with other indices), and a thread without the lock must get the same answers.
TEST_F(OriginIdMap, AnswersUnderTheStoreLockFollowTheTable) {
    KessVaroTest::TempFolder otherFolder;
    const std::string otherDir = otherFolder.path();
    const Binary16 d{std::uint32_t{7}};
    {
        // Another file in which the same origins came in another order: c 1, b 2, a 3.
        ObjManager other;
        other.loadOriginIdMap(otherDir);
        for (const Binary16& id : {c, b, a}) other.m_OriginIdMap.getOriginIndex(id);
    }
    ObjManager mng;
    mng.loadOriginIdMap(dir);
    ObjManager copy(mng);
    KessTools::CriticalSection::Lock lock(mng.getLock());
    auto index = [&](const Binary16& id) { return mng.m_OriginIdMap.getOriginIndex(id); };
    auto unlocked = [&](const Binary16& id) {
        std::uint16_t answer = 0;
        std::thread([&] { answer = mng.m_OriginIdMap.getOriginIndex(id); }).join();
        return answer;
    };

    auto id = [&](std::uint16_t i) { return mng.m_OriginIdMap.getOriginId(i); };
    // Asked in both directions, twice round, so that the second answers come from what the first kept.
    auto expectAnswers = [&](std::initializer_list<std::pair<Binary16, std::uint16_t>> answers) {
        for (int round = 0; round < 2; ++round) {
            for (const auto& [origin, i] : answers) {
                EXPECT_EQ(i, index(origin)) << i;
                EXPECT_EQ(origin, id(i)) << i;
            }
        }
    };
    EXPECT_EQ(0, index(Binary16::EMPTY));
    EXPECT_EQ(Binary16::EMPTY, id(0));
    expectAnswers({{a, 1}, {b, 2}});
    EXPECT_EQ(Binary16::EMPTY, id(3));
    // A copy shares the table: what it adds, the original knows under the same index.
    EXPECT_EQ(3, copy.m_OriginIdMap.getOriginIndex(d));
    EXPECT_EQ(3, index(d));
    EXPECT_EQ(d, id(3));
    EXPECT_EQ(3, unlocked(d));
    EXPECT_EQ(1, unlocked(a));

    // Pointed at the other file: its indices, not the ones answered before.
    mng.loadOriginIdMap(otherDir);
    EXPECT_EQ(c, id(1));
    expectAnswers({{a, 3}, {b, 2}, {c, 1}});

    // The file replaced by the first one and read anew: a is 1 again, d 3, c new.
    fs::copy_file(file(), otherDir + "/OriginZip.props", fs::copy_options::overwrite_existing);
    mng.m_OriginIdMap.read();
    EXPECT_EQ(d, id(3));
    expectAnswers({{a, 1}, {d, 3}, {b, 2}});
    EXPECT_EQ(4, index(c));
    EXPECT_EQ(4, unlocked(c));

    // A file that lists an origin twice: asking by index must not teach the map another answer by
    // identifier than the table gives.
    {
        std::ofstream out(otherDir + "/OriginZip.props", std::ios::trunc);
        out << "1=" << b.toString() << "\n2=" << b.toString() << "\n3=" << a.toString() << "\n";
    }
    mng.m_OriginIdMap.read();
    const std::uint16_t tableAnswer = unlocked(b);
    ASSERT_NE(0, tableAnswer);
    EXPECT_EQ(b, id(3 - tableAnswer));
    EXPECT_EQ(tableAnswer, index(b));
    EXPECT_EQ(3, index(a));
}
