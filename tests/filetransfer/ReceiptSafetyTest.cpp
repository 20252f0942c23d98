// What a peer's push may not do to the receiving MainUnit: replace the files the running system
// lives on, write through a symbolic link, fill the disk, or leave its part file behind when it goes.
// The peers are raw sockets on the frame's own MainUnit link.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "filetransfer/AgentFixture.h"
#include "mainunit/MUInstanceMngCore.h"
#include "support/LogCapture.h"

using namespace KessVaroTest;

namespace {

// Builds on AgentFixture. Each test links a raw socket as a peer MainUnit and sends it starts. The
// helpers read the error an answer carries, take its text or size parameters, and drive a start
// that must be refused. For each refusal they check the acknowledgement, the WARN line, and that
// data sent afterwards meets no session.
class ReceiptSafety : public AgentFixture {
protected:
    // The error an acknowledgement or error message carries.
    static KVAError::Holder chainOf(const FileFrame& frame) {
        KVAError::Holder chain;
        // The reader starts past FILE_MSG_HEAD, where the error follows. If the read fails,
        // EXPECT_TRUE records it and the holder comes back as it was made.
        FileMessageReader reader(*frame.msg, FILE_MSG_HEAD);
        EXPECT_TRUE(reader.error(chain));
        return chain;
    }
    // Index 0 picks param 0, index 1 picks param 1, and any other index picks param 2. A missing
    // parameter gives an empty string, so a comparison against it fails instead of dereferencing
    // null.
    static std::wstring textAt(const KVAError& error, int index) {
        const KVAError::Param* p = index == 0 ? error.getParam0() : index == 1 ? error.getParam1() : error.getParam2();
        std::wstring text;
        if (p) p->getValue(text);
        return text;
    }
    // The tests read param 1 as the refused size and param 2 as the limit or the free bytes. Any
    // index but 1 selects param 2, and a missing parameter reads as 0.
    static std::uint64_t sizeAt(const KVAError& error, int index) {
        const KVAError::Param* p = index == 1 ? error.getParam1() : error.getParam2();
        std::uint64_t value = 0;
        if (p) p->getValue(value);
        return value;
    }
    // Inode and content: a file replaced by a rename has a new inode even with the same bytes.
    static std::pair<ino_t, std::string> identity(const std::string& path) {
        struct stat info {};
        // A file that cannot be stat'ed reads as {0, ""}. A file still missing after the start
        // therefore matches, while one that appeared, or was replaced by a rename, does not.
        if (::stat(path.c_str(), &info) != 0) return {0, std::string()};
        return {info.st_ino, readFile(path)};
    }
    // A start on the peer's link; its answer.
    FileFrame start(KessTools::Socket& peer, const Binary16& from, const Binary16& session, const std::wstring& root,
                    const std::vector<Listed>& files) {
        // The next file message on the same socket is taken as the reply to this start.
        sendOn(peer, startMsg(session, from, root, files));
        return nextFile(peer);
    }
    // A start the receiver refuses: its acknowledgement carries code and names the file, a WARN names
    // the peer, the file and why, and data sent after it find no session. The error, for a closer look.
    KVAError::Holder refusedStart(KessTools::Socket& peer, const Binary16& from, const Binary16& session,
                                  const std::wstring& root, const std::vector<Listed>& files, std::int32_t code,
                                  const std::wstring& name, const std::string& why) {
        // The capture is installed before the start so the refusal's warning is caught. It stops
        // when the helper returns.
        LogCapture log(KessTools::ELogLevel_WARN);
        const FileFrame answer = start(peer, from, session, root, files);
        KVAError::Holder chain;
        EXPECT_EQ(EFileMessageType_StartAck, answer.type);
        // Any answer other than a StartAck leaves the holder empty and skips the checks below.
        // Callers that need the error assert that getError is not null.
        if (answer.type != EFileMessageType_StartAck) return chain;
        EXPECT_EQ(session, answer.session);
        chain = chainOf(answer);
        EXPECT_EQ(code, chain.getCode());
        if (chain.getError()) {
            EXPECT_EQ(name, textAt(*chain.getError(), 0));
        }
        // The expected line reads: from MainUnit <id> refused: "<name>", followed by the reason.
        // For example, the reason " is the live file" comes straight after the closing quote.
        EXPECT_TRUE(log.contains("from MainUnit " + from.toString() + " refused: \"" +
                                 KessTypes::Convert::toAString(name) + "\"" + why))
            << why;
        // The refused session must not exist, so data sent under its id must leave no file message
        // pending on the peer.
        sendOn(peer, dataMsg(session, from, "data"));
        EXPECT_FALSE(hasPendingFileMessage(peer, session));
        return chain;
    }
};

// With history recorded, pushes aimed at the snapshot, its safety copy, the origin table, the
// configuration and its copy, and the history file being written are refused. This holds also for
// roots that climb back with ".." and names with a "." folder. An ordinary name in the same folder
// is still accepted.
TEST_F(ReceiptSafety, LiveFilesOfTheRunningSystemAreNoPushTarget) {
    MUFeatureSet features;
    // Only the history maker is taken from the frame's features, so the agent records history and
    // at least one history file exists to aim at.
    features.makeHistory = getMUFrameFeatures().makeHistory;
    conf.History.HistEnabled = true;
    startAgent(std::move(features));
    std::vector<std::string> history;
    {
        // The history manager's file list is read under the object manager's lock.
        KessTools::CriticalSection::Lock lock(frame->getObjMng()->getLock());
        frame->getHistoryManager()->getAllHistFiles(history);
    }
    ASSERT_FALSE(history.empty());
    const std::string systemDir = frame->getBinFileMng()->getSystemDir();
    const std::string confDir = KessTypes::Convert::toAString(frame->getConf().getCfgPath());
    ASSERT_TRUE(std::filesystem::exists(confDir + "/mu.ini"));
    ASSERT_TRUE(std::filesystem::exists(frame->getBinFileMng()->getPublicSnapshotPath()));
    // The first file in the list is taken as the one currently being written.
    const std::filesystem::path current(history.front());
    const Binary16 x = testId(0x31);
    KessTools::Socket& peer = linkPeer(x, "127.0.0.5");
    struct Case {
        const char* what;
        std::string root;
        std::wstring name;
        std::string path;  // the live file
    } cases[] = {
        {"snapshot", "$MU:SysDir$", L"public.osd", systemDir + "/public.osd"},
        {"snapshot by a root that climbs back", "$MU:SysDir$/file_temp/..", L"public.osd", systemDir + "/public.osd"},
        {"snapshot by a name with a dot folder", "$MU:SysDir$", L".//public.osd", systemDir + "/public.osd"},
        {"snapshot's safety copy", "$MU:SysDir$", L"public.os~", systemDir + "/public.os~"},
        {"origin table", "$MU:SysDir$", L"OriginZip.props", systemDir + "/OriginZip.props"},
        {"configuration", confDir, L"mu.ini", confDir + "/mu.ini"},
        {"configuration's copy", confDir, L"mu.ini.bak", confDir + "/mu.ini.bak"},
        {"history file being written", current.parent_path().string(), KessTypes::Convert::toWString(current.filename().string()),
         current.string()},
    };
    // Each case gets its own session id, testId(lead, 0x61), so two refusals never share a
    // session.
    std::uint8_t lead = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = identity(c.path);
        // Forced past the skip check, as the peer may ask.
        refusedStart(peer, x, testId(lead++, 0x61), KessTypes::Convert::toWString(c.root), {{c.name, 8, 1000, 1}},
                     KessVaro::Result::TRANSFER_FILE_ACCESS, c.name, " is the live file");
        // Inode and bytes must both be unchanged: neither an in-place write nor a replacement by
        // rename may have happened.
        EXPECT_EQ(before, identity(c.path));
    }
    // Each of the eight cases must end exactly one receipt with TRANSFER_FILE_ACCESS. A case that
    // ended twice, or not at all, changes the list.
    EXPECT_TRUE(waitFor([&] { return receiptEnds() == std::vector<std::int32_t>(std::size(cases), KessVaro::Result::TRANSFER_FILE_ACCESS); }));

    // Any other file in the same folders is taken.
    const Binary16 other = testId(0x7F, 0x61);
    // notes.txt is not a live file, so the same "$MU:SysDir$" root takes it with code 0.
    const FileFrame taken = start(peer, x, other, L"$MU:SysDir$", {{L"notes.txt", 8, 1000, 1}});
    ASSERT_EQ(EFileMessageType_StartAck, taken.type);
    EXPECT_EQ(0, taken.code);
    // Exactly the 8 listed bytes are sent, so the receipt completes and a FinalAck comes back.
    sendOn(peer, dataMsg(other, x, "8 bytes!"));
    EXPECT_EQ(EFileMessageType_FinalAck, nextFile(peer).type);
    EXPECT_EQ("8 bytes!", readFile(systemDir + "/notes.txt"));
}

// Inside dst the test places a link to a folder, a link to a file, and a link where the part file
// of "evil" would go, each pointing outside dst. Every push through them is refused, and nothing
// outside changes.
TEST_F(ReceiptSafety, SymbolicLinksInARootAreNeverFollowed) {
    startAgent();
    const std::string dst = folder("dst"), outside = m_Dir / "outside";
    std::filesystem::create_directories(dst);
    std::filesystem::create_directories(outside);
    writeFile(outside + "/victim", "precious");
    std::filesystem::create_directory_symlink(outside, dst + "/link");
    std::filesystem::create_symlink(outside + "/victim", dst + "/victim");
    // The target outside/stolen does not exist, so writing evil's part file through this link
    // would create a file outside the root.
    std::filesystem::create_symlink(outside + "/stolen", dst + "/evil.part");
    const Binary16 x = testId(0x31);
    KessTools::Socket& peer = linkPeer(x, "127.0.0.5");
    struct Case {
        const char* what;
        std::wstring name;
    } cases[] = {
        {"a linked folder on the way", L"link/evil"},
        {"a linked folder, backslash separators", L"link\\evil"},
        {"the file itself a link", L"victim"},
        {"its part file a link", L"evil"},
    };
    std::uint8_t lead = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        refusedStart(peer, x, testId(lead++, 0x62), KessTypes::Convert::toWString(dst), {{c.name, 4, 1000, 0}},
                     KessVaro::Result::TRANSFER_FILE_ACCESS, c.name, " leads through a symbolic link");
    }
    // The outside folder must still hold victim alone. Neither "stolen" nor "evil" may have been
    // created there.
    EXPECT_EQ((std::vector<std::string>{"victim"}), [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(outside)) names.push_back(e.path().filename());
        return names;
    }());
    EXPECT_EQ("precious", readFile(outside + "/victim"));
    // Each link must still be a link, not replaced by a regular file.
    for (const char* link : {"/link", "/victim", "/evil.part"})
        EXPECT_TRUE(std::filesystem::is_symlink(dst + link)) << link;

    // Beside the links the root takes files, its folders made beneath it.
    const Binary16 fine = testId(0x7F, 0x62);
    // The missing folders sub/dir are created beneath dst.
    const FileFrame taken = start(peer, x, fine, KessTypes::Convert::toWString(dst), {{L"sub/dir/fine", 4, 1000, 0}});
    ASSERT_EQ(EFileMessageType_StartAck, taken.type);
    EXPECT_EQ(0, taken.code);
    sendOn(peer, dataMsg(fine, x, "good"));
    EXPECT_EQ(EFileMessageType_FinalAck, nextFile(peer).type);
    EXPECT_EQ("good", readFile(dst + "/sub/dir/fine"));
    // The modification time comes from the listed time of the start, 1000.
    EXPECT_EQ(1000u, mtimeOf(dst + "/sub/dir/fine"));
}

TEST_F(ReceiptSafety, FilesOverTheSizeLimitOrTheFreeSpaceAreRefused) {
    startAgent();
    // The default limit is 4 << 30 = 4294967296 bytes, the figure the first case's WARN names.
    EXPECT_EQ(std::uint64_t(4) << 30, agent->getMaxFileSize());
    const std::string dst = folder("dst");
    const Binary16 x = testId(0x31);
    KessTools::Socket& peer = linkPeer(x, "127.0.0.5");
    struct Case {
        const char* what;
        std::uint64_t limit;
        std::uint64_t size;
        bool taken;
        const char* why;  // of the WARN
    } cases[] = {
        {"2^62 bytes", Agent::MAX_FILE_SIZE, std::uint64_t(1) << 62, false, " bytes is over the limit of 4294967296 bytes"},
        {"the limit itself", 8, 8, true, ""},
        {"one byte over the limit", 8, 9, false, " bytes is over the limit of 8 bytes"},
        {"more than the disk has free", ~std::uint64_t(0), std::uint64_t(1) << 50, false, " bytes does not fit, "},
    };
    std::uint8_t lead = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        agent->setMaxFileSize(c.limit);
        const Binary16 session = testId(lead, 0x63);
        // The names use lead before it is incremented, so the first case lists "s1" and "f1".
        const std::wstring small = L"s" + std::to_wstring(lead), name = L"f" + std::to_wstring(lead++);
        const std::string file = dst + "/" + KessTypes::Convert::toAString(name);
        // A small file first: the refusal names the one that does not fit, and nothing is written.
        const std::vector<Listed> files = {{small, 1, 1000, 0}, {name, c.size, 1000, 0}};
        if (c.taken) {
            const FileFrame answer = start(peer, x, session, KessTypes::Convert::toWString(dst), files);
            ASSERT_EQ(EFileMessageType_StartAck, answer.type);
            EXPECT_EQ(0, answer.code);
            // Data runs in listed order: 1 byte for the small file, then 8 bytes for the other.
            // That second file sits exactly at the limit of 8, so it is taken.
            sendOn(peer, dataMsg(session, x, "s12345678"));
            EXPECT_EQ(EFileMessageType_FinalAck, nextFile(peer).type);
            EXPECT_EQ("12345678", readFile(file));
            continue;
        }
        // The expected WARN continues as " of <size>" plus the reason. For example, with limit 8
        // and size 9 it reads " of 9 bytes is over the limit of 8 bytes".
        const KVAError::Holder chain = refusedStart(peer, x, session, KessTypes::Convert::toWString(dst), files, KessVaro::Result::TRANSFER_LIMIT,
                                                    name, " of " + std::to_string(c.size) + c.why);
        ASSERT_NE(nullptr, chain.getError());
        EXPECT_EQ(c.size, sizeAt(*chain.getError(), 1));
        // The limit, or the bytes free.
        const std::uint64_t bound = sizeAt(*chain.getError(), 2);
        // With the limit at all ones, the bound is the disk's free space. That value is not known
        // here, so it is only checked to be below the size.
        if (c.limit != ~std::uint64_t(0)) {
            EXPECT_EQ(c.limit, bound);
        }
        EXPECT_LT(bound, c.size);
        EXPECT_FALSE(std::filesystem::exists(file + ".part"));
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(dst + "/" + KessTypes::Convert::toAString(small)));
    }

    // A push of this MainUnit's own meets the same limit and hears the refusal in the acknowledgement.
    agent->setMaxFileSize(8);
    writeFile(folder("src") + "/nine", "123456789");
    // A 9-byte file is pushed from this MainUnit to itself against a limit of 8.
    auto end = pushOk(config({L"nine"}, folder("src"), folder("in"), muId()));
    ASSERT_TRUE(finished(end));
    // The push ends with a start-acknowledgement error whose preceding error is TRANSFER_LIMIT,
    // and the file never appears at the target.
    EXPECT_EQ(KessVaro::Result::TRANSFER_START_ACK_ERROR, end->code);
    ASSERT_NE(nullptr, end->error->getPrecedingError());
    EXPECT_EQ(KessVaro::Result::TRANSFER_LIMIT, end->error->getPrecedingError()->getCode());
    EXPECT_FALSE(std::filesystem::exists(folder("in") + "/nine"));
}

// However its peer goes (its link closed, fallen silent with the link still open, or its link replaced
// by a new one), the receipt ends with the peer lost and its part file is removed.
TEST_F(ReceiptSafety, PartFileOfAVanishedPeerIsRemovedWhenTheLossIsNoticed) {
    // The heartbeat consumer time is kept short so that a peer which falls silent is dropped
    // within the 20000 wait below.
    m_nHeartbeatConsumerTime = 3000;
    startAgent();
    const std::string dst = folder("dst");
    const std::uint16_t heartbeatPort = conf.ExternalCommunication.BroadcastPort;
    struct Case {
        const char* what;
        const char* address;
        int vanish;  // 0 closes its link, 1 falls silent, 2 links again
    } cases[] = {
        {"closes its link", "127.0.0.5", 0},
        {"falls silent", "127.0.0.6", 1},
        {"links again", "127.0.0.7", 2},
    };
    std::uint8_t lead = 1;
    std::vector<std::int32_t> ends;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own peer id (0x31 to 0x33) and its own address.
        const Binary16 x = testId(0x30 + lead);
        KessTools::Socket& peer = linkPeer(x, c.address);
        // Its heartbeat, as a MainUnit's reaches the frame.
        KessTools::Socket beat;
        // A UDP socket bound to the peer's address sends one heartbeat to the frame on 127.0.0.2.
        // The heartbeat names x and the peer's TCP port, so the frame tracks x as a MainUnit.
        ASSERT_EQ(0, beat.init(KessTools::Socket::EType_UDP));
        ASSERT_EQ(0, beat.bind(c.address, 0));
        HeartbeatMsg hb;
        hb.setSystemID(conf.getSystemID());
        hb.setSender(EDDIEndpointType_MainUnit, x);
        hb.setDataPort(peer.getLocalPort());
        ASSERT_EQ(0, beat.sendTo(hb.getFrame(), DDI_HEARTBEAT_SIZE, "127.0.0.2", heartbeatPort));
        // The wait lasts until the frame's entry for x carries a nonzero last-heartbeat time.
        ASSERT_TRUE(waitFor([&] {
            MUEntry* entry = frame->getDDI()->getMU(x);
            const bool heard = entry && entry->m_nTimeLastHB.load() != 0;
            frame->getDDI()->releaseMU(entry);
            return heard;
        }));
        const Binary16 session = testId(lead++, 0x64);
        // The name uses lead after it was incremented, so the cases write f2, f3 and f4.
        const std::wstring name = L"f" + std::to_wstring(lead);
        const std::string part = dst + "/" + KessTypes::Convert::toAString(name) + ".part";
        ASSERT_EQ(EFileMessageType_StartAck,
                  start(peer, x, session, KessTypes::Convert::toWString(dst), {{name, 8, 1000, 0}}).type);
        // Only 4 of the 8 listed bytes are sent, so the receipt stays open and its part file stays
        // on disk.
        sendOn(peer, dataMsg(session, x, "half"));
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(part); }));
        LogCapture log(KessTools::ELogLevel_WARN);
        // In the silent case nothing is done: the link stays open, and the missing heartbeats
        // alone must reveal the loss. In the "links again" case a new link under the same id
        // replaces the old one.
        if (c.vanish == 0) peer.close();
        if (c.vanish == 2) linkPeer(x, c.address);
        EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(part); }, 20000));
        // Ends accumulate across cases, and receiptEnds is compared as the whole list.
        ends.push_back(KessVaro::Result::TRANSFER_PEER_LOST);
        EXPECT_TRUE(waitFor([&] { return receiptEnds() == ends; }));
        // When the peer closes its link, no check is made for a line naming its peer.
        if (c.vanish != 0) {
            EXPECT_TRUE(log.contains("its peer " + x.toString()));
        }
        EXPECT_FALSE(std::filesystem::exists(dst + "/" + KessTypes::Convert::toAString(name)));
    }
    EXPECT_EQ(0u, agent->sessionCount(false));
}

}  // namespace
