// The snapshot's read-write stream against std::fstream: the same calls leave the same bytes and
// read the same values, whatever mix of seeks, small and large reads, writes and single characters.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/PositionedFile.h"
#include "support/TempFolder.h"

using KessVaro::PositionedFileStream;
using KessVaroTest::TempFolder;

namespace {

std::string bytesOf(const std::string& path) { return TempFolder::read(path); }

// One random sequence of operations applied to both streams; every read and position compared.
template <class Stream>
std::vector<long long> run(Stream& s, std::uint32_t seed) {
    std::mt19937 rnd(seed);
    std::vector<long long> seen;
    std::vector<char> buf(10000);
    for (int step = 0; step < 400; ++step) {
        s.clear();
        switch (rnd() % 6) {
        case 0: {  // seek somewhere inside or just past the end
            s.seekp(0, std::ios::end);
            const long long end = s.tellp();
            s.seekg(static_cast<std::streamoff>(rnd() % static_cast<std::uint32_t>(end + 10)));
            break;
        }
        case 1: case 2: {  // a small or large read
            const std::size_t n = rnd() % 2 ? rnd() % 64 : rnd() % buf.size();
            s.read(buf.data(), static_cast<std::streamsize>(n));
            seen.push_back(s.gcount());
            for (std::streamsize i = 0; i < s.gcount(); ++i) seen.push_back(buf[static_cast<std::size_t>(i)]);
            break;
        }
        case 3: {  // a write, flushed as the page writer does
            const std::size_t n = rnd() % 300;
            for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(rnd());
            s.write(buf.data(), static_cast<std::streamsize>(n));
            s.flush();
            break;
        }
        case 4:  // single characters
            seen.push_back(s.get());
            seen.push_back(s.peek());
            break;
        default:
            seen.push_back(static_cast<long long>(s.tellg()));
            break;
        }
        seen.push_back(s.rdstate());
    }
    return seen;
}

}  // namespace

TEST(PositionedFile, BehavesAsAFileStreamAndWritesTheSameBytes) {
    TempFolder dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    std::string start(5000, '\0');
    for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<char>(i * 7);
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        TempFolder::write(a, start);
        TempFolder::write(b, start);
        std::fstream reference(a, std::ios::in | std::ios::out | std::ios::binary);
        PositionedFileStream tested(b, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(tested.is_open());
        EXPECT_EQ(run(reference, seed), run(tested, seed)) << seed;
        reference.close();
        tested.close();
        EXPECT_EQ(bytesOf(a), bytesOf(b)) << seed;
    }
}

TEST(PositionedFile, OpensAndClosesAsAFileStream) {
    TempFolder dir;
    const std::string missing = dir.file("missing");
    struct Case {
        std::ios::openmode mode;
        bool opens;
    } cases[] = {{std::ios::in | std::ios::out, false},
                 {std::ios::in, false},
                 {std::ios::in | std::ios::out | std::ios::trunc, true},
                 {std::ios::out, true}};
    for (const Case& c : cases) {
        std::filesystem::remove(missing);
        PositionedFileStream s(missing, c.mode | std::ios::binary);
        std::fstream reference(dir.file("other"), c.mode | std::ios::binary);
        EXPECT_EQ(c.opens, s.is_open());
        EXPECT_EQ(!c.opens, s.fail());
        std::filesystem::remove(dir.file("other"));
    }
    // Closing what is not open fails, as it does for std::fstream.
    PositionedFileStream closed;
    closed.close();
    EXPECT_TRUE(closed.fail());
    // Writes opened to append land at the end whatever the position.
    TempFolder::write(missing, "abc");
    PositionedFileStream app(missing, std::ios::out | std::ios::app | std::ios::binary);
    app.seekp(0);
    app.write("de", 2);
    EXPECT_EQ(5, app.tellp());
    app.close();
    EXPECT_EQ("abcde", bytesOf(missing));
}
