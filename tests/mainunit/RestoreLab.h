#pragma once
// A MainUnit's data as a restore finds and leaves it, for the tests that cut a restore short: the
// system folder and history root in state A (what the node runs on, a sync file beside), and a
// backup set made by the backup's own code from a state B of other objects, other changers in
// another order of the origin table, and other history periods. The node's steps are those of the
// MainUnit's restore thread, its start those of the MainUnit's initialisation; a fingerprint of
// what a start shows - every object with its groups and the identifiers of their changers, the
// history root's files, the system folder's names - tells state A from the restored state.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KessTools/File.h"
#include "KessTypes/Convert.h"
#include "files/BinFileMngTestUtil.h"
#include "files/DataPaths.h"
#include "files/HistoryFile.h"
#include "history/ObjHistMng.h"
#include "node/BackupSet.h"
#include "mainunit/MURestore.h"
#include "objstore/DataTypes.h"

namespace KessVaroTest {

// The MainUnit restore's steps, without its frame.
class RestoreSteps : public KessVaro::Restore {
public:
    using Restore::keepPreviousData;
    using Restore::prepare;
    using Restore::swapFiles;
    void run() override {}
};

struct RestoreLab {
    static constexpr std::uint64_t kHour = 3600000;
    static constexpr std::uint64_t kPeriod = 1780272000000ULL;  // 2026-06-01 00:00 UTC

    FilesTest::MetadataDir meta;
    // In memory where the system has such a folder: a kill leaves there what it leaves on a disk,
    // and the many runs do not wait for the disk's syncs.
    TempFolder root{std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm")
                                                               : std::filesystem::temp_directory_path().string()};
    const KessTypes::Binary16 systemID{std::int32_t{0x5A5A}};
    const KessTypes::Binary16 mainUnitID{std::int32_t{0x4A4A}};
    const std::string data = root / "data";
    const std::string hist = root / "hist";
    const std::string setDir = root / "sets/BK_20260601_000000_000";
    const int objects;

    // The node as it runs on its data: its store, file manager and history.
    struct Node {
        std::unique_ptr<FilesTest::FileStore> store;
        std::unique_ptr<KessVaro::ObjHistMng> history;
        Node() = default;
        Node(Node&& other) noexcept : store(std::move(other.store)), history(std::move(other.history)) {}
        Node& operator=(Node&& other) noexcept {
            stop();
            store = std::move(other.store);
            history = std::move(other.history);
            return *this;
        }
        ~Node() { stop(); }
        // The history goes before the store it records.
        void stop() {
            history.reset();
            store.reset();
        }
    };

    explicit RestoreLab(int objectCount = 24) : objects(objectCount) {
        // State B first, in a data folder of its own, backed up into the set.
        const std::string dataB = root / "dataB";
        build(dataB, root / "histB", 7, {changer(3), changer(1), changer(2)});
        TempFolder::write(KessVaro::makeHistDirPath(root / "histB/", kPeriod) + "extra.ohd", "");
        {
            Node b = start(dataB, root / "histB");
            const std::string node = setDir + "/" + KessVaro::BackupSet::mainUnitDirName(mainUnitID);
            std::filesystem::create_directories(node);
            EXPECT_EQ(0, b.store->files.backupSnapshot(node));
            EXPECT_EQ(0, b.history->backupHistFiles(node));
            EXPECT_TRUE(KessVaro::BackupSet::writeBackupInfo(node, dataB, "B", mainUnitID, systemID));
        }
        build(data, hist, 0, {changer(1), changer(2)});
        TempFolder::write(systemDir() + ".osync", "sync of A");
        keep(systemDir(), root / "pristine/system");
        keep(hist, root / "pristine/hist");
    }

    std::string systemDir() const { return KessVaro::getSystemDirPath(data, systemID) + "/"; }

    // Back to state A, as before the restore.
    void reset() const {
        keep(root / "pristine/system", systemDir());
        keep(root / "pristine/hist", hist);
    }

    // A start of the node on its folders, with the recovery steps of the MainUnit's initialisation.
    Node start(const std::string& dataPath, const std::string& histRoot) const {
        Node node;
        // The origin table is read once the selection has put back what a change left.
        node.store = std::make_unique<FilesTest::FileStore>(root / "no-table");
        FilesTest::FileStore& s = *node.store;
        EXPECT_EQ(0, s.files.readMetadata(meta.path, true));
        if (KessVaro::BinFileMng::checkSystemDir(dataPath, systemID) >= 0)
            s.files.recoverSystemSnapshot(dataPath, systemID);
        else
            EXPECT_EQ(0, s.files.createSystemDir(dataPath, systemID, 0));
        s.mng.loadOriginIdMap(s.files.getSystemDir());
        EXPECT_LE(0, s.files.loadPublicSnapshot(s.files.getSystemDir(), false));
        node.history = std::make_unique<KessVaro::ObjHistMng>(0, true);
        // Inside the last period: a start writes nothing to the history.
        node.history->setClock([] { return kPeriod + 25 * kHour; });
        KessVaro::HistoryConf conf;
        conf.HistEnabled = true;
        conf.HistPath = KessTypes::Convert::toWString(histRoot + "/");
        conf.FilterIDs.clear(KessTypes::EDataType_ID);
        const std::int32_t options =
            s.files.safety().foundSnapshotCopy() ? 0 : KessVaro::MUHistoryManager::INIT_TRANS_COPIES_COMMITTED;
        node.history->init(&s.mng, nullptr, s.files.getSystemDir(), conf, options);
        s.files.safety().finishRecovery();
        return node;
    }
    Node start() const { return start(data, hist); }

    // The MainUnit restore thread's steps on the running node: the copies it keeps, the node
    // stopping, the set's files put in place, and the node starting again.
    void restore(Node& node, bool newTimeStamps) const {
        RestoreSteps steps;
        ASSERT_EQ(0, steps.prepare(root / "sets/BK_20260601_000000_000",
                                   KessVaro::BackupSet::mainUnitDirName(mainUnitID), systemDir(), newTimeStamps));
        std::vector<std::string> histFiles;
        std::string histRoot;
        std::int32_t kept = 0;
        {
            KessTools::CriticalSection::Lock lock(node.store->mng.getLock());
            kept = steps.keepPreviousData(node.store->files, node.history.get(), histFiles, histRoot);
        }
        if (kept < 0) return;
        node = Node();
        steps.swapFiles(histFiles, histRoot);
        node = start();
    }

    // What a start shows.
    std::string fingerprint() const {
        Node node = start();
        std::ostringstream out;
        FilesTest::FileStore& s = *node.store;
        for (int n = 1; n <= objects + 7; ++n) {
            KessVaro::ObjHandle* h = s.find(KessVaroTest::Types::PLAIN, FilesTest::id(n));
            if (h == nullptr) continue;
            // Without times: a restore may renew them.
            out << "object " << n << ": " << FilesTest::groupsText(s.mng, h, false) << "\n";
            s.release(h);
        }
        std::map<std::string, std::size_t> history;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(hist))
            if (entry.is_regular_file())
                history[std::filesystem::relative(entry.path(), hist).string()] =
                    std::hash<std::string>()(TempFolder::read(entry.path().string()));
        for (const auto& [path, content] : history) out << "history " << path << " " << content << "\n";
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(systemDir()))
            names.insert(entry.path().filename().string());
        for (const std::string& name : names) out << "system " << name << "\n";
        out << "sync " << TempFolder::read(systemDir() + ".osync") << "\n";
        return out.str();
    }

private:
    static KessTypes::Binary16 changer(int n) { return KessTypes::Binary16(std::int32_t{0x7000 + n}); }

    // A system of objects shift+1 .. shift+objects whose groups the changers wrote in turn, and a
    // history root of two periods, each with a snapshot and a file.
    void build(const std::string& dataPath, const std::string& histRoot, int shift,
               const std::vector<KessTypes::Binary16>& changers) const {
        std::filesystem::create_directories(dataPath);
        std::filesystem::create_directories(histRoot);
        for (std::uint64_t start : {kPeriod, kPeriod + 24 * kHour}) {
            const std::string period = KessVaro::makeHistDirPath(histRoot + "/", start);
            std::filesystem::create_directories(period);
            TempFolder::write(period + "public.osd", std::string(64 + shift, 'h'));
            KessVaro::HistHeader header;
            header.setTimes(start + kHour + static_cast<std::uint64_t>(shift), 0);
            std::fstream file(period + KessTools::File::tickToName(start + kHour) + ".ohd",
                              std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
            header.write(file);
        }
        Node node = start(dataPath, histRoot);
        FilesTest::FileStore& s = *node.store;
        for (int n = shift + 1; n <= shift + objects; ++n) {
            KessVaro::ObjHandle* h = FilesTest::create(s, KessVaroTest::Types::PLAIN, FilesTest::id(n));
            {
                KessTools::CriticalSection::Lock lock(s.mng.getLock());
                const std::int32_t count = (n * 3 + shift) % 1000;
                const KessTypes::Binary16& first = changers[static_cast<std::size_t>(n) % changers.size()];
                const KessTypes::Binary16& second = changers[static_cast<std::size_t>(n + 1) % changers.size()];
                EXPECT_LE(0, s.mng.setAttribUnsave<KessVaro::DT::Int32>(h, false, 2000, first,
                                                                        KessVaroTest::Types::Plain::COUNT, &count, 1,
                                                                        false));
                EXPECT_LE(0, s.mng.setAttribUnsave(h, false, 2100, second, KessVaroTest::Types::Plain::DESCRIPTION,
                                                   std::string(static_cast<std::size_t>(5 + n % 40), 'a' + n % 26),
                                                   false));
            }
            EXPECT_LE(0, s.files.writeObject(h));
            s.release(h);
        }
    }

    static void keep(const std::string& from, const std::string& to) {
        std::error_code ec;
        std::filesystem::remove_all(to, ec);
        std::filesystem::create_directories(to);
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
};

}  // namespace KessVaroTest
