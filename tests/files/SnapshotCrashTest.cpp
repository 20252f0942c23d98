// A process killed in the middle of a snapshot write: every write of the file layer is cut after
// a byte count, the file reloaded, and every object must be as before or (for the one written)
// wholly as after, group by group.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "BinFileMngTestUtil.h"
#include "files/PageFile.h"
#include "objstore/DataTypes.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::FileStore;
using FilesTest::SystemEnv;
using FilesTest::id;
using FilesTest::kChanger;
using KessTypes::Binary16;
namespace Types = KessVaroTest::Types;
namespace Plain = KessVaroTest::Types::Plain;

namespace {

// The base file holds 300 objects; number 150 is the one the rewrite, relocation and deletion
// operations change, and every other object must survive every cut untouched.
constexpr int kObjects = 300;
constexpr int kTarget = 150;

// Content, dimension and stamps of each group, by group index.
using GroupTexts = std::map<unsigned, std::string>;

// Renders each group slot as "size/dim=content", adding "@time/changer" when the group is not at
// its default. Two states therefore compare equal only if content, dimension and stamps all match.
// Slots whose getGroup fails are left out, and the manager lock is held for the whole walk.
GroupTexts groupTexts(ObjManager& mng, ObjHandle* handle) {
    KessTools::CriticalSection::Lock lock(mng.getLock());
    GroupTexts texts;
    std::uint8_t slots = 0;
    mng.getGroupPropSpace(handle, slots);
    for (unsigned g = 0; g < slots; ++g) {
        const auto index = static_cast<std::uint8_t>(g);
        std::ostringstream content;
        std::uint32_t size = 0;
        std::uint16_t dim = 0;
        if (mng.getGroup(size, handle, index, dim, content) != 0) continue;
        std::ostringstream text;
        text << size << '/' << dim << '=' << content.str();
        bool isDefault = true;
        mng.isDefault(handle, index, isDefault);
        if (!isDefault) {
            std::uint64_t time = 0;
            std::uint16_t changer = 0;
            mng.getVersion(handle, index, time, changer);
            text << '@' << time << '/' << changer;
        }
        texts[g] = text.str();
    }
    return texts;
}

using Snapshot = std::map<int, GroupTexts>;  // object number -> groups; absent objects missing

// Each setter here takes the manager lock and sets one attribute with change time `time` and
// changer kChanger.
void setInt(FileStore& store, ObjHandle* h, std::uint8_t attrib, int value, std::uint64_t time) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(h, false, time, kChanger, attrib, &value, 1, false));
}

void setValues(FileStore& store, ObjHandle* h, int count, int base, std::uint64_t time) {
    std::vector<int> values(static_cast<std::size_t>(count));
    // Values run base, base + 1, … modulo 1000; for example, count 3 and base 150 give 150, 151,
    // 152.
    for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = (base + i) % 1000;
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(h, false, time, kChanger, Plain::VALUES, values.data(),
                                                     static_cast<std::uint16_t>(count), false));
}

void setText(FileStore& store, ObjHandle* h, const std::string& text, std::uint64_t time) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ASSERT_EQ(0, store.mng.setAttribUnsave(h, false, time, kChanger, Plain::DESCRIPTION, text, false));
}

// Builds the base file once: a snapshot of 300 objects, each written and released in turn, then
// copied to ".base" so every run starts from identical bytes.
struct CrashEnv {
    SystemEnv env;
    std::string baseFile;

    CrashEnv() {
        env.createSnapshot();
        FileStore& store = *env.store;
        for (int n = 1; n <= kObjects; ++n) {
            ObjHandle* h = FilesTest::create(store, Types::PLAIN, id(n), 1000 + static_cast<std::uint64_t>(n));
            setInt(store, h, Plain::COUNT, n, 2000 + static_cast<std::uint64_t>(n));
            // Sizes vary with n, with 3 + n % 5 values and a text of 5 + n % 30 letters, so pages
            // of several sizes surround the target.
            setValues(store, h, 3 + n % 5, n, 2100);
            setText(store, h, std::string(static_cast<std::size_t>(5 + n % 30), static_cast<char>('a' + n % 26)),
                    2200);
            EXPECT_EQ(0, store.files.writeObject(h));
            store.release(h);
        }
        baseFile = env.snapshot() + ".base";
        FilesTest::writeAll(baseFile, FilesTest::readAll(env.snapshot()));
    }

    // A store on the base file, loaded.
    FileStore& restart() {
        // Overwrites the snapshot with the base bytes before loading, discarding whatever the
        // previous run wrote.
        FilesTest::writeAll(env.snapshot(), FilesTest::readAll(baseFile));
        return load();
    }
    FileStore& load() {
        FileStore& store = env.reopen();
        EXPECT_EQ(0, store.files.loadPublicSnapshot(env.sys.path(), false));
        return store;
    }
    // Collects the objects 1..last that the store can find; numbers with no object get no entry,
    // which is how a deleted or never-written object shows.
    Snapshot objects(FileStore& store, int last) {
        Snapshot all;
        for (int n = 1; n <= last; ++n) {
            ObjHandle* h = store.find(Types::PLAIN, id(n));
            if (h == nullptr) continue;
            all[n] = groupTexts(store.mng, h);
            store.release(h);
        }
        return all;
    }
};

// Counts the bytes of the file layer's writes; from `cut` on, every write that does not fit wholly
// is lost, and so is every write after it (the process is gone).
struct WriteCutter {
    // Byte counts of the writes let through, in order; the uncut run uses them to derive the cut
    // points.
    std::vector<std::size_t> writes;
    std::uint64_t passed = 0;
    std::optional<std::uint64_t> cut;
    bool dead = false;

    WriteCutter() {
        // Example: with cut 22 and writes of 44 then 63 bytes, the first write is refused (0 + 44
        // > 22) and the second never lands. With cut 44 the first passes and the second is refused
        // (44 + 63 > 44).
        setPageWriteHook([this](std::uint64_t, std::size_t count) {
            if (dead || (cut && passed + count > *cut)) {
                dead = true;
                return false;
            }
            passed += count;
            writes.push_back(count);
            return true;
        });
    }
    // Clears the hook so that writes after this object is gone are not cut.
    ~WriteCutter() { setPageWriteHook({}); }
};

struct Operation {
    const char* name;
    int objectNumber;
    std::function<std::int32_t(FileStore&)> run;  // the write's result
};

}  // namespace

// For each operation, an uncut run records the objects before and after, along with the sizes of
// its writes. The operation is then replayed from the base file once per cut, the store is dropped
// as a crash would drop it, and the file is reloaded. Every other object must be unchanged, and
// the target must be absent only where allowed or otherwise match its old or new state group by
// group.
TEST(SnapshotCrash, EveryCutLeavesEachObjectOldOrNewAndTheRestUntouched) {
    KessVaroTest::LogCapture quiet;
    CrashEnv crash;
    const std::vector<Operation> operations = {
        {"rewrite", kTarget,
         [](FileStore& store) -> std::int32_t {
             ObjHandle* h = store.find(Types::PLAIN, id(kTarget));
             setInt(store, h, Plain::COUNT, -7, 9000);
             // Same value count (3 + 150 % 5 = 3) and text length (5 + 150 % 30 = 5) as in the
             // base file, so the new groups are as large as the old.
             setValues(store, h, 3 + kTarget % 5, 500, 9100);
             setText(store, h, std::string(5 + kTarget % 30, 'Q'), 9200);
             const std::int32_t result = store.files.writeObject(h);
             store.release(h);
             return result;
         }},
        {"relocation", kTarget,
         [](FileStore& store) -> std::int32_t {
             ObjHandle* h = store.find(Types::PLAIN, id(kTarget));
             setInt(store, h, Plain::COUNT, 17, 9000);
             // 40 values instead of the base's 3, a far larger group than the one already on disk.
             setValues(store, h, 40, 700, 9100);
             const std::int32_t result = store.files.writeObject(h);
             store.release(h);
             return result;
         }},
        {"append", kObjects + 1,
         [](FileStore& store) -> std::int32_t {
             // Object 301 does not exist before, so after a cut it may be missing or wholly new.
             ObjHandle* h = FilesTest::create(store, Types::PLAIN, id(kObjects + 1), 5000);
             setInt(store, h, Plain::COUNT, 301, 9000);
             setValues(store, h, 6, 1, 9100);
             const std::int32_t result = store.files.writeObject(h);
             store.release(h);
             return result;
         }},
        {"deletion", kTarget,
         [](FileStore& store) -> std::int32_t {
             ObjHandle* h = store.find(Types::PLAIN, id(kTarget));
             const std::int32_t result = store.files.deleteObject(h);
             store.release(h);
             return result;
         }},
    };

    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // Each operation starts from the base bytes; objects 1..301 are read so that the appended
        // object's absence is recorded too.
        const Snapshot before = crash.objects(crash.restart(), kObjects + 1);
        std::vector<std::size_t> writes;
        {
            WriteCutter recorder;
            ASSERT_EQ(0, op.run(*crash.env.store));
            // Copied while the recorder still exists, because its destructor clears the hook.
            writes = recorder.writes;
        }
        const Snapshot after = crash.objects(crash.load(), kObjects + 1);
        ASSERT_FALSE(writes.empty());
        // The operation must change something visible, or the cut checks would prove nothing.
        ASSERT_NE(before, after);

        // Every write boundary, and a byte inside every write.
        std::vector<std::uint64_t> cuts;
        std::uint64_t boundary = 0;
        for (std::size_t count : writes) {
            cuts.push_back(boundary);
            if (count > 1) cuts.push_back(boundary + count / 2);
            boundary += count;
        }
        for (std::uint64_t cut : cuts) {
            SCOPED_TRACE(cut);
            FileStore& store = crash.restart();
            {
                WriteCutter cutter;
                cutter.cut = cut;
                op.run(store);
                // The cutter is still installed here, so once the cut has been reached, any write
                // made while the old store is torn down is refused too.
                crash.env.reopen();  // the killed process's store is gone before anything else runs
            }
            const Snapshot found = crash.objects(crash.load(), kObjects + 1);
            for (int n = 1; n <= kObjects + 1; ++n) {
                const auto old = before.find(n);
                const auto now = found.find(n);
                // Objects other than the target must keep both their presence and every group text
                // exactly.
                if (n != op.objectNumber) {
                    ASSERT_EQ(old != before.end(), now != found.end()) << n;
                    if (now != found.end()) {
                        ASSERT_EQ(old->second, now->second) << n;
                    }
                    continue;
                }
                const auto fresh = after.find(n);
                if (now == found.end()) {
                    // Gone: allowed only where it was gone before or after.
                    EXPECT_TRUE(old == before.end() || fresh == after.end());
                    continue;
                }
                // Either state may be missing, since an appended object has no old state and a
                // deleted one no new state.
                const GroupTexts* wholeOld = old != before.end() ? &old->second : nullptr;
                const GroupTexts* wholeNew = fresh != after.end() ? &fresh->second : nullptr;
                ASSERT_TRUE(wholeOld || wholeNew);
                // Each group is judged on its own, so a reload that mixes old and new groups
                // passes, while a group matching neither fails.
                for (const auto& [g, text] : now->second) {
                    const bool isOld = wholeOld && wholeOld->count(g) && wholeOld->at(g) == text;
                    const bool isNew = wholeNew && wholeNew->count(g) && wholeNew->at(g) == text;
                    EXPECT_TRUE(isOld || isNew) << "group " << g;
                }
            }
        }
    }
}
