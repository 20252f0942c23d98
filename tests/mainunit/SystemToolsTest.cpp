// The offline tools: the system tools of MUInstanceMng and MUToolkit called as functions with the
// console captured, and as subcommands of the MainUnit program started as a process.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/MUToolkit.h"
#include "files/BinFileMng.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotRecords.h"
#include "files/SyncFile.h"
#include "mainunit/HostProgram.h"
#include "mainunit/MUInstanceMngFixture.h"
#include "mainunit/MUSystemChange.h"
#include "support/FileCutter.h"
#include "support/Terminal.h"

namespace KessVaroTest {
namespace {

using KessTypes::Binary16;
using KessVaro::MUInstanceMng;
using KessVaro::MUToolkit;

// What the captured call returned and what it printed on each stream.
struct Console {
    std::int32_t rc = 0;
    std::string out;
    std::string err;
};

// Runs the call with standard output and error captured.
template <class F>
Console captured(F call) {
    // Both streams are captured around the call, so a test can compare each of them in full.
    Console c;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    c.rc = call();
    c.out = ::testing::internal::GetCapturedStdout();
    c.err = ::testing::internal::GetCapturedStderr();
    return c;
}

// The live object records of a snapshot file.
std::vector<KessVaro::ObjDump> records(const std::string& path) {
    std::vector<KessVaro::ObjDump> found;
    std::ifstream in(path, std::ios::binary);
    KessVaro::ObjDump record;
    // Scanning starts at byte 64, the size of a freshly created snapshot in
    // CreateAndRemoveASystem; at is set to the position where a record was found.
    std::uint64_t at = 0, scan = 64;
    while (KessVaro::findNextValidObject(in, scan, record, at)) {
        found.push_back(record);
        // The next scan starts 44 bytes past the found record's position, so the same record is
        // not found twice.
        scan = at + 44;
    }
    return found;
}

class SystemTools : public HostConfFixture {
protected:
    // The data folder exists from the start. current is the configured system, and other is a
    // second ID that the tests copy, move and switch to.
    void SetUp() override {
        HostConfFixture::SetUp();
        std::filesystem::create_directories(dataDir());
        current = conf.getSystemID();
        other = testId(0x6C, 0x34);
    }

    std::wstring cfg() const { return KessTypes::Convert::toWString(cfgDir()); }
    std::string systemDir(const Binary16& id) const { return dataDir() + "/System_" + id.toString(); }
    // A system folder with a snapshot and one more file, as a MainUnit leaves it.
    void makeSystem(const Binary16& id) {
        ASSERT_EQ(0, captured([&] { return MUInstanceMng::createSystem(dataDir(), id.toString()); }).rc);
        // apps.props holding "kept" lets a test see that files besides the snapshot travel with a
        // copy or a move.
        TempFolder::write(systemDir(id) + "/apps.props", "kept");
    }
    Binary16 savedSystem() {
        KessVaro::MUConf saved;
        EXPECT_TRUE(KessVaro::MUConfSerializer::loadFile(saved, cfgDir(), false));
        return saved.getSystemID();
    }

    Binary16 current, other;
};

TEST_F(SystemTools, CopyMoveAndSwitchRefuseWithoutAReadableConfiguration) {
    const std::string a = current.toString(), b = other.toString();
    // There is no writeConf here, so there is no mu.ini: each tool prints its starting line on
    // stdout and this line on stderr, then returns the code.
    const std::string unreadable = "ERROR: Can not read MainUnit configuration file 'mu.ini'. Error code: -1044996\n";
    struct Case {
        const char* name;
        std::function<std::int32_t()> run;
        std::string start;
    };
    const Case cases[] = {
        {"copy", [&] { return MUInstanceMng::cpSystem(cfg(), a, b); }, "Starting to copy System " + a + " to " + b + ".\n"},
        {"move", [&] { return MUInstanceMng::mvSystem(cfg(), a, b); }, "Starting to move System " + a + " to " + b + ".\n"},
        {"switch", [&] { return MUInstanceMng::switchSystem(cfg(), b); }, "Starting to switch MainUnit to System " + b + ".\n"},
    };
    for (const Case& c : cases) {
        const Console console = captured(c.run);
        EXPECT_EQ(code(0xFFF00DFC), console.rc) << c.name;
        EXPECT_EQ(c.start, console.out) << c.name;
        EXPECT_EQ(unreadable, console.err) << c.name;
    }
}

TEST_F(SystemTools, RefusalsOfTheChecksAndOfTheCommands) {
    writeConf();
    makeSystem(current);
    makeSystem(other);
    const Binary16 fresh = testId(0x6D, 0x35);
    const std::string a = current.toString(), b = other.toString(), c = fresh.toString();
    struct Case {
        const char* name;
        std::function<std::int32_t()> run;
        std::int32_t expected;
        std::string error;
    };
    // The switch refuses the system mu.ini already names and a system without a folder. The move
    // refuses a destination that has a folder, and the copy refuses a source other than the
    // configured system.
    const Case cases[] = {
        {"switch to the system of mu.ini", [&] { return MUInstanceMng::switchSystem(cfg(), a); }, code(0xFFF02BA9),
         "ERROR: Switch System to " + a + " failed. Error code: -1037399\n"},
        {"switch to a missing system", [&] { return MUInstanceMng::switchSystem(cfg(), c); }, code(0xFFF00E08),
         "ERROR: Switch System to " + c + " failed. Error code: " + std::to_string(code(0xFFF00E08)) + "\n"},
        {"move onto an existing system", [&] { return MUInstanceMng::mvSystem(cfg(), a, b); }, code(0xFFF00E07),
         "ERROR: Move System " + a + " to " + b + " failed. Error code: " + std::to_string(code(0xFFF00E07)) + "\n"},
        {"copy of another than the current system", [&] { return MUInstanceMng::cpSystem(cfg(), b, c); },
         code(0xFFF00E0C),
         "ERROR: Copy System " + b + " to " + c + " failed. Error code: " + std::to_string(code(0xFFF00E0C)) + "\n"},
    };
    for (const Case& k : cases) {
        const Console console = captured(k.run);
        EXPECT_EQ(k.expected, console.rc) << k.name;
        EXPECT_EQ(k.error, console.err) << k.name;
    }
    // No refusal made the fresh folder or changed the system that mu.ini names.
    EXPECT_FALSE(std::filesystem::exists(systemDir(fresh)));
    EXPECT_EQ(current, savedSystem());
}

TEST_F(SystemTools, CopyMoveAndSwitchChangeFoldersAndConfiguration) {
    writeConf();
    makeSystem(current);
    const Binary16 third = testId(0x6E, 0x36);
    const std::string a = current.toString(), b = other.toString(), c = third.toString();

    // The copy becomes the configured system: mu.ini names other afterwards, current keeps its
    // folder, and apps.props is copied along.
    Console console = captured([&] { return MUInstanceMng::cpSystem(cfg(), a, b); });
    EXPECT_EQ(0, console.rc) << console.err;
    EXPECT_EQ("Starting to copy System " + a + " to " + b + ".\nINFO: System " + a + " copied to " + b + ".\n",
              console.out);
    EXPECT_EQ("kept", TempFolder::read(systemDir(other) + "/apps.props"));
    EXPECT_TRUE(std::filesystem::exists(systemDir(current) + "/public.osd"));
    EXPECT_EQ(other, savedSystem());

    // The move starts from other, the system mu.ini now names; afterwards other's folder is gone
    // and third is configured.
    console = captured([&] { return MUInstanceMng::mvSystem(cfg(), b, c); });
    EXPECT_EQ(0, console.rc) << console.err;
    EXPECT_EQ("Starting to move System " + b + " to " + c + ".\nINFO: System " + b + " moved to " + c + ".\n",
              console.out);
    EXPECT_FALSE(std::filesystem::exists(systemDir(other)));
    EXPECT_EQ("kept", TempFolder::read(systemDir(third) + "/apps.props"));
    EXPECT_EQ(third, savedSystem());

    // Switching back to current, which still has its folder, rewrites mu.ini and prints only its
    // starting line.
    console = captured([&] { return MUInstanceMng::switchSystem(cfg(), a); });
    EXPECT_EQ(0, console.rc) << console.err;
    EXPECT_EQ("Starting to switch MainUnit to System " + a + ".\n", console.out);
    EXPECT_EQ("", console.err);
    EXPECT_EQ(current, savedSystem());
}

TEST_F(SystemTools, AFailedFolderCopySavesNothingAndLeavesNoCopy) {
    writeConf();
    makeSystem(current);
    // The copy's folder cannot be made: a dangling link holds its name.
    std::filesystem::create_symlink(m_Dir / "nowhere/deeper", systemDir(other));
    const Console console =
        captured([&] { return MUInstanceMng::cpSystem(cfg(), current.toString(), other.toString()); });
    // The copy fails with the code of the folder that cannot be made, and its error line carries
    // that code.
    EXPECT_EQ(code(0xFFF06FB1), console.rc);
    EXPECT_NE(std::string::npos, console.err.find("failed. Error code: " + std::to_string(code(0xFFF06FB1))));
    EXPECT_FALSE(std::filesystem::exists(systemDir(other)));
    // mu.ini still names current: a failed copy saves nothing.
    EXPECT_EQ(current, savedSystem());
}

// A copy or a move cut short at any step, then a MainUnit start: the configuration names a whole
// system folder, a copy is there whole or not at all, a move left one folder, and no note of it.
TEST_F(SystemTools, ACopyOrMoveCutShortAnywhereLeavesWholeSystems) {
    struct Case {
        const char* name;
        std::function<std::int32_t(const std::wstring&, const std::string&, const std::string&)> run;
        bool keepsSource;
    } cases[] = {{"copy", MUInstanceMng::cpSystem, true}, {"move", MUInstanceMng::mvSystem, false}};
    for (const Case& c : cases) {
        std::size_t cuts = 0;
        // The first pass (cut 0, cuts 0) runs uncut and counts the file steps; later passes cut
        // after 1 to cuts steps. With 5 steps the passes are: uncut, then cut after 1, 2, 3, 4 and
        // 5 steps.
        for (std::size_t cut = 0; cut == 0 || cut <= cuts; ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut after " + std::to_string(cut) + " steps");
            // Each pass rebuilds the data folder, mu.ini and the source system, so every cut
            // starts from the same state.
            std::filesystem::remove_all(dataDir());
            std::filesystem::create_directories(dataDir());
            writeConf();
            makeSystem(current);
            // The source's snapshot as it was written, to compare with whichever system is named
            // afterwards.
            const std::string snapshot = TempFolder::read(systemDir(current) + "/public.osd");
            {
                // The cutter lives only in this block, so the start and the checks below run
                // without cuts.
                FileCutter cutter(cuts == 0 ? std::nullopt : std::optional<std::size_t>(cut));
                captured([&] { return c.run(cfg(), current.toString(), other.toString()); });
                if (cuts == 0) cuts = cutter.steps().size();
            }
            // A start on the data path, on the system the configuration names.
            const Binary16 configured = savedSystem();
            KessVaro::MUSystemChange::finishInterruptedMove(dataDir(), configured);
            EXPECT_EQ(snapshot, TempFolder::read(systemDir(configured) + "/public.osd"));
            EXPECT_EQ("kept", TempFolder::read(systemDir(configured) + "/apps.props"));
            // unnamed is whichever of current and other mu.ini does not name; if it exists it must
            // be a whole copy, and only a copy may leave one.
            const Binary16 unnamed = configured == current ? other : current;
            if (std::filesystem::exists(systemDir(unnamed))) {
                EXPECT_TRUE(c.keepsSource);
                EXPECT_EQ(snapshot, TempFolder::read(systemDir(unnamed) + "/public.osd"));
                EXPECT_EQ("kept", TempFolder::read(systemDir(unnamed) + "/apps.props"));
            }
            if (c.keepsSource) {
                EXPECT_TRUE(std::filesystem::exists(systemDir(current)));
            } else {
                EXPECT_FALSE(std::filesystem::exists(systemDir(unnamed)));
            }
            // The move's note in the data folder must be gone after the start.
            EXPECT_FALSE(std::filesystem::exists(dataDir() + "/.mvSystem~"));
            // There must be more than two steps for the cuts to fall between the tool's start and
            // its end.
            ASSERT_GT(cuts, 2u);
        }
        // A copy cut short is no obstacle to the next one.
        EXPECT_EQ(0, captured([&] { return MUInstanceMng::cpSystem(cfg(), savedSystem().toString(),
                                                                   testId(0x6F, 0x37).toString()); })
                         .rc);
    }
}

// Each malformed ID is refused by createSystem, rmSystem, cpSystem and switchSystem with the same
// code.
TEST_F(SystemTools, MalformedOrEmptySystemIDsTouchNoFolder) {
    writeConf();
    makeSystem(current);
    const std::string empty = Binary16::EMPTY.toString();
    // This value has the length of an ID, but as a folder name it would point out of the data
    // folder.
    const std::string escape = "../" + current.toString().substr(3);  // 36 characters
    // The IDs are: too short, the empty ID, the escaping one, and the empty string.
    for (const std::string& id : {std::string("abc"), empty, escape, std::string()}) {
        const std::string error = std::to_string(code(0xFFF0AA39));
        Console c = captured([&] { return MUInstanceMng::createSystem(dataDir(), id); });
        EXPECT_EQ(code(0xFFF0AA39), c.rc) << id;
        EXPECT_EQ("ERROR: creating System " + id + " in path " + dataDir() + " failed, error code " + error + "\n",
                  c.err);
        c = captured([&] { return MUInstanceMng::rmSystem(dataDir(), id); });
        EXPECT_EQ(code(0xFFF0AA39), c.rc) << id;
        EXPECT_EQ("ERROR: removing System " + id + " in path " + dataDir() + " failed, error code " + error + "\n",
                  c.err);
        EXPECT_EQ(code(0xFFF0AA39), captured([&] { return MUInstanceMng::cpSystem(cfg(), current.toString(), id); }).rc);
        EXPECT_EQ(code(0xFFF0AA39), captured([&] { return MUInstanceMng::switchSystem(cfg(), id); }).rc);
    }
    // Only the current system's folder is left, so none of the malformed IDs made or removed a
    // folder.
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dataDir())) entries.push_back(e.path().filename());
    EXPECT_EQ(std::vector<std::string>{"System_" + current.toString()}, entries);
    EXPECT_EQ(current, savedSystem());
}

TEST_F(SystemTools, CreateAndRemoveASystem) {
    const std::string id = other.toString();
    Console c = captured([&] { return MUInstanceMng::createSystem(dataDir(), id); });
    EXPECT_EQ(0, c.rc);
    EXPECT_EQ("", c.out + c.err);
    // A created system holds a 64-byte public.osd.
    EXPECT_EQ(64u, std::filesystem::file_size(systemDir(other) + "/public.osd"));
    c = captured([&] { return MUInstanceMng::rmSystem(dataDir(), id); });
    EXPECT_EQ(0, c.rc);
    EXPECT_FALSE(std::filesystem::exists(systemDir(other)));
    // A second remove finds no folder and is refused with its own code and error line.
    c = captured([&] { return MUInstanceMng::rmSystem(dataDir(), id); });
    EXPECT_EQ(code(0xFFF06FB2), c.rc);
    EXPECT_EQ("ERROR: removing System " + id + " in path " + dataDir() + " failed, error code " +
                  std::to_string(code(0xFFF06FB2)) + "\n",
              c.err);
}

TEST_F(SystemTools, DumpsOfStoredFiles) {
    const std::string text = m_Dir / "notes.txt", sync = m_Dir / ".osync", base = m_Dir / "out";
    // A text file is no page file, so writeDump refuses it and writes no .dump file.
    TempFolder::write(text, "not a page file");
    Console c = captured([&] { return MUToolkit::writeDump(text, base); });
    EXPECT_EQ(code(0xFFF06FB7), c.rc);
    EXPECT_EQ("ERROR: writing dump of file '" + text + "' failed, Error code: -1019977\n", c.err);
    EXPECT_FALSE(std::filesystem::exists(base + ".dump"));

    {
        // A sync file created and closed here, which writeDump does dump, with a [SyncFileHeader]
        // section.
        KessVaro::SyncFile file;
        ASSERT_EQ(0, file.create(sync, testId(0x71)));
        file.close();
    }
    c = captured([&] { return MUToolkit::writeDump(sync, base); });
    EXPECT_EQ(0, c.rc) << c.err;
    EXPECT_EQ("INFO: dump of file '" + sync + "' created (" + base + ".dump)\n", c.out);
    EXPECT_NE(std::string::npos, TempFolder::read(base + ".dump").find("[SyncFileHeader]"));

    // setTimeStamps refuses the sync file and defragment refuses the text file, each with the same
    // code writeDump gave the text file.
    c = captured([&] { return MUToolkit::setTimeStamps(sync, base); });
    EXPECT_EQ(code(0xFFF06FB7), c.rc);
    EXPECT_EQ("ERROR: setting time stamps of snapshot '" + sync + "' failed, Error code: -1019977\n", c.err);
    c = captured([&] { return MUToolkit::defragment(text, base, ""); });
    EXPECT_EQ("ERROR: defragment snapshot '" + text + "' failed, Error code: -1019977\n", c.err);
}

TEST_F(SystemTools, CopiesOfASnapshot) {
    makeFrame();
    {
        // An application object besides the MainUnit and System objects.
        KessVaro::ObjManager& store = *frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        KessVaro::ObjHandle* h = nullptr;
        // An object of type 23 is written so that the snapshot still holds a type after defragment
        // drops 433 and 1000500.
        ASSERT_EQ(0, store.newObj(h, 23, testId(0x72), 1, Binary16::EMPTY));
        ASSERT_EQ(0, store.registerObj(h, Binary16::EMPTY, false));
        EXPECT_EQ(0, frame->getBinFileMng()->writeObject(h));
        KessVaro::freeObjHandle(&store, h);
    }
    const std::string snapshot = frame->getBinFileMng()->getPublicSnapshotPath();
    // The frame ends before the tools read its snapshot file.
    frame.reset();
    const std::string base = m_Dir / "copy";

    // The third argument lists the types to drop: the .defrag file must hold exactly the
    // snapshot's other types.
    Console c = captured([&] { return MUToolkit::defragment(snapshot, base, "433,1000500"); });
    EXPECT_EQ(0, c.rc) << c.err;
    EXPECT_EQ("INFO: snapshot '" + snapshot + "' defragmented \n", c.out);
    const auto typesOf = [](const std::string& path) {
        std::set<std::uint32_t> types;
        for (const auto& r : records(path)) types.insert(r.getObjTypeID());
        return types;
    };
    std::set<std::uint32_t> expected = typesOf(snapshot);
    // Each dropped type must have been in the snapshot; otherwise the comparison would show
    // nothing dropped.
    ASSERT_EQ(1u, expected.erase(433));
    ASSERT_EQ(1u, expected.erase(1000500));
    ASSERT_FALSE(expected.empty()) << "the snapshot needs objects of a third type";
    EXPECT_EQ(expected, typesOf(base + ".defrag"));

    c = captured([&] { return MUToolkit::setTimeStamps(snapshot, base); });
    EXPECT_EQ(0, c.rc) << c.err;
    // The INFO line starts the output and names the .timestamps file at its end.
    EXPECT_EQ(0u, c.out.find("INFO: time stamps of snapshot '" + snapshot + "' set to "));
    EXPECT_NE(std::string::npos, c.out.find("(" + base + ".timestamps)\n"));
    const auto stamped = records(base + ".timestamps");
    ASSERT_FALSE(stamped.empty());
    // setTimeStamps gives every record the same create time.
    for (const auto& r : stamped) EXPECT_EQ(stamped.front().getCreateTime(), r.getCreateTime());
}

TEST_F(SystemTools, SnapshotConvertedToSingletonObjects) {
    makeFrame();
    const std::string snapshot = frame->getBinFileMng()->getPublicSnapshotPath();
    frame.reset();
    // The converting store is that of another system, so the snapshot's objects are new to it.
    conf.setSystemID(other);
    writeConf();

    // A configuration folder that does not exist fails the tool with no output at all.
    Console c = captured([&] { return MUToolkit::convertToSingleton(snapshot, L"/nonexistent/kva-cfg"); });
    EXPECT_EQ(code(0xFFF06FA3), c.rc);
    EXPECT_EQ("", c.out + c.err);

    c = captured([&] { return MUToolkit::convertToSingleton(snapshot, cfg()); });
    EXPECT_EQ(0, c.rc) << c.err;
    EXPECT_EQ("INFO: Objects of snapshot '" + snapshot + "' converted to singleton Objects (" + snapshot +
                  ".singleton)\n",
              c.out);
    const auto converted = records(snapshot + ".singleton");
    ASSERT_FALSE(converted.empty());
    // Every object ID except the location UUIDs comes out as a version 7 UUID.
    for (const auto& r : converted)
        if (!KessTools::UUIDGen::isLocationUuid(r.getObjID())) {
            EXPECT_EQ(7, KessTools::UUIDGen::getVersion(r.getObjID())) << r.getObjID();
        }
}

// ------------------------------------------------------------------ the program's subcommands

class ToolProgram : public SystemTools {
protected:
    struct Run {
        int status = -1;
        std::string out, err;
    };

    // The program with the arguments, run to its end; `env` as spawnHostProgram takes it. Its
    // standard error goes to `errFile` when one is named (r.err stays empty then).
    Run run(std::vector<std::string> args, std::vector<std::string> env = {}, std::string errFile = {}) {
        // Every run in a test reuses tool.out and tool.err, so only the latest run's text is read
        // back.
        const std::string out = m_Dir / "tool.out", err = errFile.empty() ? m_Dir / "tool.err" : errFile;
        Run r;
        const pid_t pid = spawnHostProgram(std::move(args), out, err, std::move(env));
        // A failed spawn leaves status at -1 and both texts empty.
        if (pid < 0) return r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A program ended by a signal also gives -1.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = TempFolder::read(out);
        if (errFile.empty()) r.err = TempFolder::read(err);
        return r;
    }
};

TEST_F(ToolProgram, EachToolIsASubcommand) {
    writeConf();
    const std::string a = current.toString(), b = other.toString();

    // createSystem makes the current system's folder with its snapshot, which the later
    // subcommands work on.
    Run r = run({"createSystem", dataDir(), a});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(std::filesystem::exists(systemDir(current) + "/public.osd"));

    // Switching to the system mu.ini already names is refused with exit status 1.
    r = run({"switchSystem", cfgDir(), a});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Starting to switch MainUnit to System " + a + ".\n", r.out);
    // The tool's own line with the code, then why in words, the code's name and the arguments it was given.
    EXPECT_EQ("ERROR: Switch System to " + a + " failed. Error code: -1037399\n"
              "switchSystem failed: the SystemID is empty or names the current system (SYSTEMID_REFUSED); "
              "configuration folder '" + cfgDir() + "', destination SystemID '" + a + "'\n",
              r.err);

    // The copy, run as a subcommand, also makes b the configured system.
    r = run({"cpSystem", cfgDir(), a, b});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("INFO: System " + a + " copied to " + b + "."));
    EXPECT_EQ(other, savedSystem());

    r = run({"createGuid"});
    EXPECT_EQ(0, r.status);
    Binary16 made;
    // createGuid prints the 36-character ID and a newline, 37 characters in all.
    ASSERT_EQ(37u, r.out.size()) << r.out;
    EXPECT_TRUE(Binary16::parse(r.out.substr(0, 36), made));
    EXPECT_NE(Binary16::EMPTY, made);

    r = run({"writeDump", systemDir(current) + "/public.osd", m_Dir / "dump"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "dump.dump"));

    // defragment with no list of types writes the .defrag file at the given base.
    r = run({"defragment", systemDir(current) + "/public.osd", m_Dir / "d"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "d.defrag"));

    r = run({"rmSystem", dataDir(), b});
    EXPECT_EQ(0, r.status) << r.err;
    // The second remove finds no folder: exit status 1, with the error line first on stderr.
    r = run({"rmSystem", dataDir(), b});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.err.find("ERROR: removing System " + b));

    // A tool with the wrong number of arguments runs nothing and exits as a wrong option does.
    r = run({"rmSystem", dataDir()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("KessVaroMainUnit: rmSystem takes <data folder> <SystemID>\n"
              "usage: KessVaroMainUnit rmSystem <data folder> <SystemID>\n",
              r.err);
    // Arguments given to a tool that takes none are refused in the same way, with exit status 2.
    r = run({"createGuid", "extra"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("KessVaroMainUnit: createGuid takes no arguments\nusage: KessVaroMainUnit createGuid\n", r.err);
}

// A tool that fails prints its own line with the code, then one line that says why in words, with the
// code's name (not its number again) and the arguments.
TEST_F(ToolProgram, AFailureSaysWhyInWordsAndItsCodeOnce) {
    writeConf();
    const std::string a = current.toString();
    const std::string guid = "is no GUID: a SystemID is a GUID of 36 characters, hexadecimal digits and dashes, such "
                             "as 00112233-4455-6677-8899-aabbccddeeff (the tool createGuid makes one)";
    // A mu.ini whose [Logging] Level is not one of the allowed values, for the CONF_UNREADABLE
    // case and its reason.
    const std::string badConf = m_Dir / "bad";
    std::filesystem::create_directories(badConf);
    TempFolder::write(badConf + "/mu.ini", "[Logging]\nLevel=loud\n");
    struct Case {
        std::vector<std::string> args;
        std::string code;  // as the tool's own line prints it
        std::string why;   // the program's line
    } cases[] = {
        {{"rmSystem", dataDir(), a}, "-1019982",
         "rmSystem failed: no such system folder '" + dataDir() + "/System_" + a +
             "' (FILE_REMOVE_FAILED); data folder '" + dataDir() + "', SystemID '" + a + "'"},
        {{"createSystem", dataDir(), "not-a-guid"}, "-1004999",
         "createSystem failed: SystemID 'not-a-guid' " + guid + " (INVALID_ARGUMENT); data folder '" + dataDir() +
             "', SystemID 'not-a-guid'"},
        {{"createSystem", dataDir(), Binary16::EMPTY.toString()}, "-1004999",
         "createSystem failed: SystemID '" + Binary16::EMPTY.toString() +
             "' is the empty GUID, which names no system (INVALID_ARGUMENT); data folder '" + dataDir() +
             "', SystemID '" + Binary16::EMPTY.toString() + "'"},
        {{"cpSystem", cfgDir(), a, "x"}, "-1004999",
         "cpSystem failed: destination SystemID 'x' " + guid + " (INVALID_ARGUMENT); configuration folder '" +
             cfgDir() + "', source SystemID '" + a + "', destination SystemID 'x'"},
        {{"switchSystem", m_Dir / "none", a}, "-1044996",
         "switchSystem failed: no MainUnit configuration file '" + (m_Dir / "none/mu.ini") +
             "' (CONF_UNREADABLE); configuration folder '" + (m_Dir / "none") + "', destination SystemID '" + a + "'"},
        {{"switchSystem", badConf, a}, "-1044996",
         "switchSystem failed: '" + badConf + "/mu.ini' [Logging] Level=loud: allowed is 10 (DEBUG), 20 (INFO), 30 "
             "(WARN), 40 (ERROR) or 50 (FATAL) (CONF_UNREADABLE); configuration folder '" + badConf +
             "', destination SystemID '" + a + "'"},
    };
    for (const Case& c : cases) {
        const Run r = run(c.args);
        EXPECT_EQ(1, r.status) << c.why;
        // own is the end of the tool's own line. The code must end that line, the rest of stderr
        // must be the why line, and the code must not appear again.
        const std::size_t own = r.err.find('\n');
        ASSERT_NE(std::string::npos, own) << r.err;
        // For "-1019982" (8 characters) and a first newline at 60, find must return 52.
        EXPECT_EQ(own - c.code.size(), r.err.find(c.code)) << r.err;  // the own line ends with it
        EXPECT_EQ(c.why + "\n", r.err.substr(own + 1));
        EXPECT_EQ(std::string::npos, r.err.find(c.code, own)) << "the code printed twice: " << r.err;
    }
}

// A copy, a defragmentation and a dump show how far they are on stderr when that is a terminal, and
// wipe that line before their own lines come; on a file stderr stays empty.
TEST_F(ToolProgram, LongToolsShowHowFarTheyAreOnATerminalOnly) {
    makeFrame();
    const std::string snapshot = frame->getBinFileMng()->getPublicSnapshotPath();
    frame.reset();
    writeConf();
    const std::string a = current.toString(), b = other.toString(), c = testId(0x6C, 0x35).toString();
    const std::string dump = m_Dir / "dump", defrag = m_Dir / "d";
    struct Case {
        std::vector<std::string> args;
        bool onTerminal;
        std::string shown;  // the progress line without its share
        std::string said;   // the tool's own lines on stdout
    };
    const Case cases[] = {
        {{"defragment", snapshot, defrag}, true, "defragmenting snapshot '" + snapshot + "': ",
         "INFO: snapshot '" + snapshot + "' defragmented \n"},
        {{"defragment", snapshot, defrag}, false, "", "INFO: snapshot '" + snapshot + "' defragmented \n"},
        {{"writeDump", snapshot, dump}, true, "writing dump of file '" + snapshot + "': ",
         "INFO: dump of file '" + snapshot + "' created (" + dump + ".dump)\n"},
        {{"writeDump", snapshot, dump}, false, "", "INFO: dump of file '" + snapshot + "' created (" + dump + ".dump)\n"},
        {{"cpSystem", cfgDir(), a, b}, true, "copying System " + a + ": ",
         "Starting to copy System " + a + " to " + b + ".\nINFO: System " + a + " copied to " + b + ".\n"},
        {{"cpSystem", cfgDir(), b, c}, false, "",
         "Starting to copy System " + b + " to " + c + ".\nINFO: System " + b + " copied to " + c + ".\n"},
    };
    for (const Case& t : cases) {
        const std::string what = t.args[0] + (t.onTerminal ? " on a terminal" : " on a file");
        // Each case gets a new terminal, so it reads only its own tool's text.
        Terminal terminal;
        ASSERT_TRUE(terminal.isOpen());
        terminal.end();  // held open here too: what the tool wrote stays readable once it ended
        const std::string errFile = m_Dir / "tool.err";
        // In a terminal case stderr goes to the terminal by its name; otherwise it goes to
        // tool.err, which must stay empty.
        const Run r = run(t.args, {}, t.onTerminal ? terminal.name() : errFile);
        EXPECT_EQ(0, r.status) << what;
        EXPECT_EQ(t.said, r.out) << what;
        if (!t.onTerminal) {
            EXPECT_EQ("", TempFolder::read(errFile)) << what;
            continue;
        }
        // What the tool wrote on the terminal, read with 5000 as the limit.
        const std::string shown = terminal.read(5000);
        // The text begins with a carriage return and the progress text without its share.
        EXPECT_EQ(0u, shown.find("\r" + t.shown)) << what << ": " << shown;
        // The last '%' ends the last update; everything after it is the wipe.
        const std::size_t last = shown.rfind('%');
        ASSERT_NE(std::string::npos, last) << what << ": " << shown;
        const std::string wipe = shown.substr(last + 1);
        // The wipe is a carriage return, spaces, and another carriage return, so it holds
        // wipe.size() - 2 spaces.
        EXPECT_EQ("\r" + std::string(wipe.size() - 2, ' ') + "\r", wipe) << what;
        // With the last update's \r at 40 and its % at 75, the line is 35 characters long and the
        // wipe needs at least 35 spaces.
        EXPECT_GE(wipe.size() - 2, last - shown.rfind('\r', last)) << what << ": the wipe covers the line";
    }
}

// The system a MainUnit on the data folder starts with is kept: removed, the next start would make an
// empty one. Its "mu.ini" lies in the data folder or in the default MainUnit folder.
TEST_F(ToolProgram, TheSystemMuIniRunsIsNotRemoved) {
    const std::string a = current.toString(), b = other.toString();
    // noDefault points KVA_MU_DATA_DIR at a folder without mu.ini, and cfgDefault points it at the
    // configuration folder.
    const std::string noDefault = "KVA_MU_DATA_DIR=" + (m_Dir / "none"), cfgDefault = "KVA_MU_DATA_DIR=" + cfgDir();
    // Removes mu.ini from both folders, then saves conf with the given data path in dir alone, so
    // each case has exactly one mu.ini.
    const auto confIn = [&](const std::string& dir, const std::string& data) {
        for (const std::string& d : {dataDir(), cfgDir()}) std::filesystem::remove(d + "/mu.ini");
        KessVaro::MUConf written = conf;
        written.setDataPath(data);
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(KessVaro::MUConfSerializer::saveFile(written, KessTypes::Convert::toWString(dir), false));
    };
    struct Case {
        const char* name;
        std::string confDir;
        std::string env;
        std::string shown;  // the folder as the line names it
    };
    const Case cases[] = {
        {"mu.ini in the data folder", dataDir(), noDefault, dataDir()},
        {"mu.ini in the default MainUnit folder", cfgDir(), cfgDefault, cfgDir() + "/"},
    };
    makeSystem(current);
    for (const Case& c : cases) {
        // In both cases mu.ini runs on dataDir, so removing current there is refused whichever
        // folder holds mu.ini.
        confIn(c.confDir, dataDir() + "/");
        // The env entry sets KVA_MU_DATA_DIR for the started program alone.
        const Run r = run({"rmSystem", dataDir(), a}, {c.env});
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_EQ("ERROR: removing System " + a + " in path " + dataDir() +
                      " failed, it is the System that the MainUnit of mu.ini in '" + c.shown +
                      "' runs, error code -1037399\n"
                      "rmSystem failed: the SystemID is empty or names the current system (SYSTEMID_REFUSED); data "
                      "folder '" + dataDir() + "', SystemID '" + a + "'\n",
                  r.err)
            << c.name;
        // The refused remove left the system's files in place.
        EXPECT_EQ("kept", TempFolder::read(systemDir(current) + "/apps.props")) << c.name;
    }

    // Another system of the folder goes; so does that system where the configuration runs on another folder.
    makeSystem(other);
    // With mu.ini in cfgDir naming current, other is not the running system, so its remove goes
    // through.
    Run r = run({"rmSystem", dataDir(), b}, {cfgDefault});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(std::filesystem::exists(systemDir(other)));
    // mu.ini now runs on elsewhere, so current in dataDir is not a system it runs and may be
    // removed.
    confIn(cfgDir(), m_Dir / "elsewhere/");
    std::filesystem::create_directories(m_Dir / "elsewhere");
    r = run({"rmSystem", dataDir(), a}, {cfgDefault});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(std::filesystem::exists(systemDir(current)));
}

}  // namespace
}  // namespace KessVaroTest
