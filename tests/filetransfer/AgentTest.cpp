// The file-transfer agent on a real frame's transport: pushes to the own MainUnit run both ends in one
// agent; a remote MainUnit is a raw socket whose frames the tests read and answer.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "KessVaro/Results.h"
#include "filetransfer/AgentFixture.h"
#include "filetransfer/FilePush.h"
#include "support/LogCapture.h"

using namespace KessVaroTest;

namespace {

using AgentTest = AgentFixture;

// Returns 0 and fills text when the chosen parameter exists and reads as a string, -1 when the
// error has no such parameter, and -2 when it exists but getValue fails. Any index other than 0 or
// 1 picks parameter 2. Callers assert 0, so a failing test shows which of the two causes applied.
std::int32_t paramCode(const KVAError& e, int index, std::wstring& text) {
    const KVAError::Param* p = index == 0 ? e.getParam0() : index == 1 ? e.getParam1() : e.getParam2();
    if (!p) return -1;
    return p->getValue(text) ? 0 : -2;
}

}  // namespace

TEST_F(AgentTest, PushToOwnMainUnitWritesEachFileWithItsTimeAndReportsIt) {
    startAgent();
    const std::string src = folder("src"), dst = folder("dst");
    // Times are in milliseconds and are all distinct, so the mtime checks below show that each
    // file got its own time and not a shared one.
    writeFile(src + "/a.txt", std::string(1536, 'a'), 1600000000000ull);
    writeFile(src + "/sub/dir/name", "nested", 1600000001000ull);
    writeFile(src + "/empty", "", 1600000002000ull);
    writeFile(src + "/big.bin", std::string(200000, 'b'), 1600000003000ull);  // over several data messages
    const std::vector<std::wstring> names = {L"a.txt", L"sub/dir/name", L"empty", L"big.bin"};
    auto end = pushOk(config(names, src, dst, muId()));
    ASSERT_TRUE(finished(end));
    EXPECT_EQ(0, end->code);
    EXPECT_EQ(KessTypes::Convert::toWString(dst), end->root);
    for (const char* name : {"a.txt", "sub/dir/name", "empty", "big.bin"}) {
        EXPECT_EQ(readFile(src + "/" + name), readFile(dst + "/" + name)) << name;
        EXPECT_EQ(mtimeOf(src + "/" + name), mtimeOf(dst + "/" + name)) << name;
        // No leftover ".part" name may remain beside any delivered file, the empty one included.
        EXPECT_FALSE(std::filesystem::exists(dst + "/" + name + ".part")) << name;
    }
    // Each file reported in list order under its listed name (the slash kept), the empty one too.
    const auto files = receivedFiles();
    ASSERT_EQ(4u, files.size());
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(names[i], files[i].name);
    EXPECT_EQ(KessTypes::Convert::toWString(dst + "/sub/dir/name"), files[1].fullPath);
    EXPECT_EQ(0u, files[2].size);
    // One entry with code 0 means the whole list was received in a single receipt, not one receipt
    // per file.
    EXPECT_EQ((std::vector<std::int32_t>{0}), receiptEnds());
    EXPECT_EQ(4, agent->getReceiveFilesStatistics().get().files);
    // The pushed byte count is the sum of the four sizes: 1536 + 6 + 0 + 200000 = 201542.
    EXPECT_EQ(201542, agent->getFilePushStatistics().get().bytes);
    // Sessions on both ends go away after the push has reported, so this polls rather than
    // checking once.
    EXPECT_TRUE(waitFor([&] { return agent->sessionCount(true) + agent->sessionCount(false) == 0; }));
}

// A file present in the target is kept only when its size equals the listed size and its time
// falls in the same second as the listed time. Every source is "data" (4 bytes) at 1000999 ms,
// which is second 1000.
TEST_F(AgentTest, SkipCheckKeepsFilesOfTheListedSizeAndSecond) {
    startAgent();
    const std::string src = folder("src"), dst = folder("dst");
    struct Case {
        const char* name;
        std::string target;       // present in the target root before the push ("" for none)
        std::uint64_t targetTime;
        const char* verdict;
    } cases[] = {
        {"same", "xxxx", 1000000, "  => SKIP"},       // listed 1000999 ms: the same second
        {"longer", "xxxxx", 1000000, "  => TRANS"},   // other size, same time
        {"later", "xxxx", 2000000, "  => TRANS"},     // same size, other second
        {"new", "", 0, "Target file does not exist  => TRANS"},
    };
    std::vector<std::wstring> names;
    for (const Case& c : cases) {
        writeFile(src + "/" + c.name, "data", 1000999);
        // The "new" case has an empty target, so nothing is written for it and the receiver finds
        // no file.
        if (!c.target.empty()) writeFile(dst + "/" + c.name, c.target, c.targetTime);
        names.push_back(KessTypes::Convert::toWString(c.name));
    }
    LogCapture log;
    auto end = pushOk(config(names, src, dst, muId()));
    ASSERT_TRUE(finished(end));
    EXPECT_EQ(0, end->code);
    for (const Case& c : cases) {
        EXPECT_TRUE(log.contains(std::string("Skip check for \"") + c.name + "\": "));
        // The expected content follows from the verdict: a skipped file keeps its old target
        // bytes, and every other file now holds "data".
        const bool skipped = std::string(c.verdict) == "  => SKIP";
        EXPECT_EQ(skipped ? c.target : "data", readFile(dst + "/" + c.name)) << c.name;
    }
    // The exact layout of the log line is pinned, spaces included, for one SKIP verdict and one
    // TRANS verdict.
    EXPECT_TRUE(log.contains("\"same\": SSize: 4 - TSize: 4     SMTime: 1000999 - TMTime: 1000000  => SKIP"));
    EXPECT_TRUE(log.contains("\"longer\": SSize: 4 - TSize: 5     SMTime: 1000999 - TMTime: 1000000  => TRANS"));
    // Three files arrive, all but "same".
    EXPECT_EQ(3u, receivedFiles().size());
    const Statistics::Counters pushed = agent->getFilePushStatistics().get();
    EXPECT_EQ(1, pushed.skippedFiles);
    EXPECT_EQ(3, pushed.files);

    // Everything skipped now: no data message, the final acknowledgement right after the first.
    log.clear();
    // The three files sent first now carry the source's size and time, and "same" still matches.
    // So all four are skipped on this second push.
    auto again = pushOk(config(names, src, dst, muId()));
    ASSERT_TRUE(finished(again));
    EXPECT_EQ(0, again->code);
    EXPECT_FALSE(log.contains("Received file message. Type:1 "));
    EXPECT_TRUE(log.contains("Received file message. Type:3 "));
    // The skipped count adds up across pushes: 1 from the first push plus 4 from the second.
    EXPECT_EQ(5, agent->getFilePushStatistics().get().skippedFiles);
}

TEST_F(AgentTest, EmptyListAndEmptyTargetRoot) {
    startAgent();
    const std::string src = folder("src");
    std::filesystem::create_directories(src);
    LogCapture log;
    // An empty list must still exchange messages of type 0 and type 2 and count no files, so it
    // does not end without sending anything.
    auto none = pushOk(config({}, src, folder("dst"), muId()));
    ASSERT_TRUE(finished(none));
    EXPECT_EQ(0, none->code);
    EXPECT_TRUE(log.contains("Received file message. Type:0 "));
    EXPECT_TRUE(log.contains("Received file message. Type:2 "));
    EXPECT_EQ(0, agent->getFilePushStatistics().get().files);

    // Without a target root the files land in a new folder below the system's "file_temp".
    writeFile(src + "/f", "content");
    // An empty target root sends the choice of folder to the receiver. The root it reports is
    // checked below.
    auto temp = pushOk(config({L"f"}, src, "", muId()));
    ASSERT_TRUE(finished(temp));
    ASSERT_EQ(0, temp->code);
    // The expected prefix is the data folder under the current directory, then "System_" and the
    // system id, then "file_temp/".
    const std::string prefix = KessTools::File::combinePath(KessTools::File::getCurrentDir(), dataDir()) + "/System_" +
                               conf.getSystemID().toString() + "/file_temp/";
    const std::string root = KessTypes::Convert::toAString(temp->root);
    ASSERT_EQ(prefix, root.substr(0, prefix.size()));
    Binary16 uuid;
    // Everything after the prefix must parse as one Binary16 id, so each push of this kind gets
    // its own folder.
    EXPECT_TRUE(Binary16::parse(root.substr(prefix.size()), uuid)) << root;
    EXPECT_EQ("content", readFile(root + "/f"));
}

// Cases with inHolder set are refused at once through the holder passed to push, and no outgoing
// session is made. Every other case starts a session that ends through the PushEnd with the listed
// code, before any message reaches the target.
TEST_F(AgentTest, PushRefusalsNameTheirCause) {
    startAgent();
    const std::string src = folder("src");
    writeFile(src + "/ok", "x");
    // This folder lies beside the fixture's folders, so the "root outside" case names a source
    // root the node does not own.
    const std::string outside = (m_Dir / "outside");
    writeFile(outside + "/ok", "x");
    const Binary16 stranger = testId(0x77);
    struct Case {
        const char* what;
        std::wstring file;
        std::string source;
        Binary16 sourceNode, targetNode;
        std::int32_t code;
        bool inHolder;
        std::wstring param0, param1;
    } cases[] = {
        {"foreign source node", L"ok", src, stranger, Binary16(), KessVaro::Result::TRANSFER_NOT_SOURCE_NODE, true, L"", L""},
        {"missing file", L"gone", src, Binary16(), Binary16(), KessVaro::Result::TRANSFER_FILE_ACCESS, false, L"gone", L""},
        {"parent part", L"../src/ok", src, Binary16(), Binary16(), KessVaro::Result::TRANSFER_FILE_ACCESS, false, L"../src/ok", L""},
        {"backslash parent", L"a\\..\\..\\src\\ok", src, Binary16(), Binary16(), KessVaro::Result::TRANSFER_FILE_ACCESS, false, L"a\\..\\..\\src\\ok", L""},
        {"absolute", KessTypes::Convert::toWString(src + "/ok"), src, Binary16(), Binary16(), KessVaro::Result::TRANSFER_FILE_ACCESS, false,
         KessTypes::Convert::toWString(src + "/ok"), L""},
        {"leading backslash", L"\\ok", src, Binary16(), Binary16(), KessVaro::Result::TRANSFER_FILE_ACCESS, false, L"\\ok", L""},
        {"drive", L"C:ok", src, Binary16(), Binary16(), KessVaro::Result::TRANSFER_FILE_ACCESS, false, L"C:ok", L""},
        {"root outside the node's folders", L"ok", outside, Binary16(), Binary16(), KessVaro::Result::TRANSFER_FILE_ACCESS, false, L"", L""},
        {"unknown target", L"ok", src, Binary16(), stranger, KessVaro::Result::TRANSFER_SEND_FAILED, false, L"", L""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the "unknown target" case names a target other than the own MainUnit.
        FileTransferConfig order = config({c.file}, c.source, folder("dst"), c.targetNode.isEmpty() ? muId() : c.targetNode);
        order.m_SourceNode = c.sourceNode;
        if (c.targetNode == stranger) order.m_TargetNode = stranger;
        LogCapture log;
        KVAError::Holder errors;
        auto end = push(order, errors);
        if (c.inHolder) {
            EXPECT_EQ(c.code, errors.getCode());
            std::wstring node;
            Binary16 id;
            // The foreign source node is carried as parameter 0 of the error in the holder.
            ASSERT_TRUE(errors.getError()->getParam0() && errors.getError()->getParam0()->getValue(id));
            EXPECT_EQ(stranger, id);
            EXPECT_EQ(0u, agent->sessionCount(true));
            continue;
        }
        ASSERT_TRUE(finished(end));
        EXPECT_EQ(c.code, end->code);
        std::wstring text;
        if (!c.param0.empty()) {
            // Parameter 0 holds the file name exactly as it was listed, not a resolved path.
            ASSERT_EQ(0, paramCode(*end->error, 0, text));
            EXPECT_EQ(c.param0, text);
        }
        // Every file access refusal also carries the source root as parameter 1, including the
        // "root outside" case, which has no parameter 0.
        if (c.code == KessVaro::Result::TRANSFER_FILE_ACCESS) {
            ASSERT_EQ(0, paramCode(*end->error, 1, text));
            EXPECT_EQ(KessTypes::Convert::toWString(c.source), text);
        }
        // The send failure chains an earlier error whose code is pinned here.
        if (c.code == KessVaro::Result::TRANSFER_SEND_FAILED) {
            ASSERT_NE(nullptr, end->error->getPrecedingError());
            EXPECT_EQ(static_cast<std::int32_t>(0xFFF05C28), end->error->getPrecedingError()->getCode());
        }
        // Nothing went out.
        EXPECT_FALSE(log.contains("Received file message."));
        // The refused session must still be removed.
        EXPECT_TRUE(waitFor([&] { return agent->sessionCount(true) == 0; }));
    }
    // No refused case creates the target folder.
    EXPECT_FALSE(std::filesystem::exists(folder("dst")));
}

// Names and roots received from the network never make the receiver write outside its folders.
TEST_F(AgentTest, ReceiverRefusesNamesAndRootsOutsideItsFolders) {
    startAgent();
    const Binary16 x = testId(0x31);
    // The socket returned stands for the MainUnit registered under x. The test reads the agent's
    // answers from it.
    KessTools::Socket& peer = remote(x);
    const std::string dst = folder("dst");
    const std::string outside = m_Dir / "outside";
    struct Case {
        const char* what;
        std::wstring root, name;
        std::int32_t code;
    } cases[] = {
        {"parent part", KessTypes::Convert::toWString(dst), L"../../outside/evil", KessVaro::Result::TRANSFER_FILE_ACCESS},
        {"backslash parent", KessTypes::Convert::toWString(dst), L"sub\\..\\..\\..\\outside\\evil", KessVaro::Result::TRANSFER_FILE_ACCESS},
        {"absolute", KessTypes::Convert::toWString(dst), KessTypes::Convert::toWString(outside + "/evil"), KessVaro::Result::TRANSFER_FILE_ACCESS},
        {"drive", KessTypes::Convert::toWString(dst), L"C:\\evil", KessVaro::Result::TRANSFER_FILE_ACCESS},
        {"root outside", KessTypes::Convert::toWString(outside), L"evil", KessVaro::Result::TRANSFER_TARGET_FOLDER},
        {"root climbing out", KessTypes::Convert::toWString(dst + "/../../outside"), L"evil", KessVaro::Result::TRANSFER_TARGET_FOLDER},
    };
    // Each case gets its own session id, so a failed session cannot affect the next case.
    std::uint8_t lead = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Binary16 session = testId(lead++, 0x51);
        // A harmless "fine" entry comes first, yet the target folder must not exist afterwards. So
        // the receiver checks the whole list, and the root, before it creates or writes anything.
        deliver(startMsg(session, x, c.root, {{L"fine", 1, 1000, 0}, {c.name, 4, 1000, 0}}));
        const FileFrame answer = nextFile(peer);
        EXPECT_EQ(EFileMessageType_Error, answer.type);
        EXPECT_EQ(session, answer.session);
        // Bad names fail with TRANSFER_FILE_ACCESS and bad roots with TRANSFER_TARGET_FOLDER.
        EXPECT_EQ(c.code, answer.code);
        EXPECT_FALSE(std::filesystem::exists(outside));
        EXPECT_FALSE(std::filesystem::exists(dst));
    }
    // Each refused start still ends a receipt, one per case.
    EXPECT_TRUE(waitFor([&] { return receiptEnds().size() == std::size(cases); }));
}

TEST_F(AgentTest, ReceiverFailsOnUnexpectedMessagesAndKeepsOlderFiles) {
    startAgent();
    const Binary16 x = testId(0x31), y = testId(0x32);
    KessTools::Socket& peer = remote(x);
    remote(y);
    const std::string dst = folder("dst");
    // Size 5 and time 5000 differ from what the start messages below list, so the existing file is
    // not skipped.
    writeFile(dst + "/f", "old!!", 5000);
    const std::wstring root = KessTypes::Convert::toWString(dst);

    // Data beyond the listed sizes fails the receipt.
    const Binary16 one = testId(1, 0x52);
    deliver(startMsg(one, x, root, {{L"e", 2, 1000, 0}}));
    EXPECT_EQ(EFileMessageType_StartAck, nextFile(peer).type);
    // Three bytes arrive for a file listed as 2 bytes.
    deliver(dataMsg(one, x, "abc"));
    FileFrame error = nextFile(peer);
    EXPECT_EQ(EFileMessageType_Error, error.type);
    EXPECT_EQ(KessVaro::Result::TRANSFER_UNEXPECTED_MSG, error.code);

    // A second start in the middle of a file fails the receipt: the part written is deleted, the older
    // file stays as it was.
    const Binary16 two = testId(2, 0x52);
    deliver(startMsg(two, x, root, {{L"f", 8, 1000, 0}}));
    EXPECT_EQ(EFileMessageType_StartAck, nextFile(peer).type);
    deliver(dataMsg(two, x, "half"));
    // The same session id starts again after 4 of the 8 bytes have arrived.
    deliver(startMsg(two, x, root, {{L"f", 8, 1000, 0}}));
    error = nextFile(peer);
    EXPECT_EQ(EFileMessageType_Error, error.type);
    EXPECT_EQ(KessVaro::Result::TRANSFER_UNEXPECTED_MSG, error.code);
    EXPECT_EQ("old!!", readFile(dst + "/f"));
    EXPECT_EQ(5000u, mtimeOf(dst + "/f"));
    EXPECT_FALSE(std::filesystem::exists(dst + "/f.part"));

    // Data from another MainUnit than the session's peer is dropped; the peer's data completes the file.
    const Binary16 three = testId(3, 0x52);
    LogCapture log;
    deliver(startMsg(three, x, root, {{L"h", 4, 1000, 0}}));
    EXPECT_EQ(EFileMessageType_StartAck, nextFile(peer).type);
    // The "evil" bytes must not count toward the 4 listed bytes. If they did, "good" would exceed
    // the size and fail the receipt.
    deliver(dataMsg(three, y, "evil"));
    deliver(dataMsg(three, x, "good"));
    const FileFrame done = nextFile(peer);
    EXPECT_EQ(EFileMessageType_FinalAck, done.type);
    EXPECT_EQ(0, done.code);
    EXPECT_EQ("good", readFile(dst + "/h"));
    EXPECT_TRUE(log.contains("which is not its peer, dropped", KessTools::ELogLevel_WARN));
    // Receipts end in the order they ran: two failures, then the success.
    EXPECT_TRUE(waitFor([&] {
        return receiptEnds() == std::vector<std::int32_t>{KessVaro::Result::TRANSFER_UNEXPECTED_MSG, KessVaro::Result::TRANSFER_UNEXPECTED_MSG, 0};
    }));
}

TEST_F(AgentTest, StartsOnlyFromMainUnitsOfTheSystemAndAtMost64) {
    startAgent();
    const Binary16 x = testId(0x31);
    KessTools::Socket& peer = remote(x);
    const std::wstring root = KessTypes::Convert::toWString(folder("dst"));
    {
        LogCapture log;
        // One start comes from a Service endpoint and one from an id with no MainUnit behind it.
        // Both are dropped with a warning, with no answer and no session.
        deliver(startMsg(testId(9, 0x53), testId(0x44), root, {{L"f", 1, 1000, 0}}, EDDIEndpointType_Service));
        deliver(startMsg(testId(10, 0x53), testId(0x45), root, {{L"f", 1, 1000, 0}}));  // no MainUnit it knows
        EXPECT_TRUE(waitFor([&] { return log.count("which is no MainUnit of this system, dropped", KessTools::ELogLevel_WARN) == 2; }));
        EXPECT_EQ(0u, agent->sessionCount(false));
    }
    // Each start lists one 1-byte file and no data follows, so all these sessions stay open and
    // fill the incoming limit.
    for (unsigned char i = 0; i < Agent::MAX_INCOMING_SESSIONS; ++i) {
        deliver(startMsg(testId(i, 0x54), x, root, {{L"f" + std::to_wstring(i), 1, 1000, 0}}));
        EXPECT_EQ(EFileMessageType_StartAck, nextFile(peer).type);
    }
    // One start beyond the limit is answered with an error carrying its own session id. The count
    // stays at the limit.
    deliver(startMsg(testId(0xF0, 0x54), x, root, {{L"g", 1, 1000, 0}}));
    const FileFrame refused = nextFile(peer);
    EXPECT_EQ(EFileMessageType_Error, refused.type);
    EXPECT_EQ(testId(0xF0, 0x54), refused.session);
    EXPECT_EQ(KessVaro::Result::TRANSFER_LIMIT, refused.code);
    EXPECT_EQ(Agent::MAX_INCOMING_SESSIONS, agent->sessionCount(false));
}

TEST_F(AgentTest, SessionWaitingForASilentPeerIsAborted) {
    startAgent();
    // The limit is set before either session starts, so both the receipt and the push below run
    // under it.
    agent->setPeerSilenceLimit(100);
    const Binary16 x = testId(0x31);
    KessTools::Socket& peer = remote(x);
    const std::string dst = folder("dst");
    // A receipt that got part of a file, and a push whose start nobody answers.
    const Binary16 session = testId(1, 0x55);
    deliver(startMsg(session, x, KessTypes::Convert::toWString(dst), {{L"f", 8, 1000, 0}}));
    EXPECT_EQ(EFileMessageType_StartAck, nextFile(peer).type);
    // Half of the 8 listed bytes arrive and then the peer goes silent. The receipt is aborted, its
    // part file is deleted and no final file is made.
    deliver(dataMsg(session, x, "half"));
    const FileFrame error = nextFile(peer);
    EXPECT_EQ(EFileMessageType_Error, error.type);
    EXPECT_EQ(session, error.session);
    EXPECT_EQ(KessVaro::Result::TRANSFER_LIMIT, error.code);
    EXPECT_TRUE(waitFor([&] { return receiptEnds() == std::vector<std::int32_t>{KessVaro::Result::TRANSFER_LIMIT}; }));
    EXPECT_FALSE(std::filesystem::exists(dst + "/f.part"));
    EXPECT_FALSE(std::filesystem::exists(dst + "/f"));

    writeFile(folder("src") + "/f", "x");
    // The peer reads the start but never answers it. The push ends with TRANSFER_LIMIT and an
    // Error frame goes to the peer.
    auto end = pushOk(config({L"f"}, folder("src"), "in", x));
    EXPECT_EQ(EFileMessageType_Start, nextFile(peer).type);
    ASSERT_TRUE(finished(end));
    EXPECT_EQ(KessVaro::Result::TRANSFER_LIMIT, end->code);
    EXPECT_EQ(EFileMessageType_Error, nextFile(peer).type);
}

TEST_F(AgentTest, FinalAckWhileSendingDataFailsThePush) {
    startAgent();
    const Binary16 x = testId(0x31);
    KessTools::Socket& peer = remote(x);
    const std::string src = folder("src");
    std::filesystem::create_directories(src);
    // Larger than the loopback buffers take while nobody reads: the push stays in SendingData.
    std::filesystem::resize_file((std::ofstream(src + "/big"), src + "/big"), 64u << 20);
    auto end = pushOk(config({L"big"}, src, "in", x));
    const FileFrame start = nextFile(peer);
    ASSERT_EQ(EFileMessageType_Start, start.type);
    // The StartAck moves the push on to sending data.
    deliver(ackMsg(start.session, x, EFileMessageType_StartAck));
    auto state = [&] {
        std::ostringstream out;
        // The state is read from the HTML info page, since the test has no other view of a
        // session's state.
        agent->getInfo(out, EInfoOutputType_HTML, "");
        return out.str();
    };
    ASSERT_TRUE(waitFor([&] { return state().find("State: SendingData") != std::string::npos; }));
    // A FinalAck arrives while data is still being sent, which the push must treat as an
    // unexpected message.
    deliver(ackMsg(start.session, x, EFileMessageType_FinalAck));
    std::atomic<bool> stop{false};
    // Reading the peer's socket lets the agent's blocked sends complete, so the push can notice
    // the FinalAck and end.
    std::thread drain([&] {
        std::vector<std::uint8_t> buffer(1 << 16);
        while (!stop) {
            if (readable(peer)) peer.recv(buffer.data(), buffer.size());
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(finished(end));
    EXPECT_EQ(KessVaro::Result::TRANSFER_UNEXPECTED_MSG, end->code);
    EXPECT_TRUE(waitFor([&] { return agent->sessionCount(true) == 0; }, 20000));
    // Draining stops only after the session is gone, then the thread is joined before the locals
    // it uses go away.
    stop = true;
    drain.join();
}

TEST_F(AgentTest, LostPeerAndDestructionEndOpenPushes) {
    startAgent();
    const Binary16 x = testId(0x31);
    KessTools::Socket& peer = remote(x);
    writeFile(folder("src") + "/f", "x");
    const FileTransferConfig order = config({L"f"}, folder("src"), "in", x);

    auto lost = pushOk(order);
    EXPECT_EQ(EFileMessageType_Start, nextFile(peer).type);
    // A loss is raised for x alone, with no services. The open push ends as lost.
    frame->getDDI()->raiseMUAndOrServiceLost({x}, {});
    ASSERT_TRUE(finished(lost));
    EXPECT_EQ(KessVaro::Result::TRANSFER_PEER_LOST, lost->code);

    // More open sessions than the command queue has slots: every one ends with the abort.
    std::vector<std::shared_ptr<PushEnd>> ends;
    // All 25 pushes go to the same peer, which never answers. So each stays open until the agent
    // is destroyed.
    for (int i = 0; i < 25; ++i) ends.push_back(pushOk(order));
    for (int i = 0; i < 25; ++i) EXPECT_EQ(EFileMessageType_Start, nextFile(peer).type);
    // The ends are checked with no waiting after reset, so the destructor itself must complete
    // every open push.
    agent.reset();
    for (const auto& e : ends) {
        EXPECT_TRUE(e->done);
        EXPECT_EQ(KessVaro::Result::TRANSFER_ABORTED, e->code);
    }
}

// Pushes to the own MainUnit run both ends on the agent's two threads, each feeding the other's queue
// (and the message thread its own): with more of them at once than the queues hold, a full queue
// refuses the thread's message instead of leaving both threads waiting on each other. Every push
// ends, delivered or failed, and the agent goes.
TEST_F(AgentTest, PushesToTheOwnMainUnitBeyondWhatTheQueuesHoldAllEnd) {
    startAgent();
    constexpr int kPushes = 40;
    std::vector<std::shared_ptr<PushEnd>> ends;  // the pusher's until it is joined
    std::atomic<bool> pushed{false};
    // The pushes are issued from another thread so the main thread can wait on the flag with a
    // bound rather than block inside pushOk.
    std::thread pusher([&] {
        for (int i = 0; i < kPushes; ++i) {
            const std::string src = folder("src" + std::to_string(i));
            for (const char* name : {"a", "b", "c"}) writeFile(src + "/" + name, std::string(3000, *name));
            ends.push_back(pushOk(config({L"a", L"b", L"c"}, src, folder("dst" + std::to_string(i)), muId())));
        }
        pushed = true;
    });
    ASSERT_TRUE(waitFor([&] { return pushed.load(); }, 20000));
    pusher.join();
    // Some pushes may fail because a full queue refused a message. Content is checked only for
    // successful ones, and "c" is the last file of each list.
    for (std::size_t i = 0; i < ends.size(); ++i) {
        ASSERT_TRUE(finished(ends[i]));
        if (ends[i]->code == 0) {
            EXPECT_EQ(std::string(3000, 'c'), readFile(folder("dst" + std::to_string(i)) + "/c"));
        }
    }
    // Destruction must return while the agent's own pushes may still be running.
    agent.reset();
}

// A MainUnit lost while the command queue is full and its thread held (on the store lock, which the
// thread that raises the loss may hold as well): the loss is taken at once, without waiting for room
// in the queue, and every open push to that MainUnit still ends as lost.
TEST_F(AgentTest, ALostPeerWhileTheCommandQueueIsFullIsTakenAtOnceAndNotForgotten) {
    startAgent();
    const Binary16 x = testId(0x31);
    remote(x);
    writeFile(folder("src") + "/f", "x");
    const FileTransferConfig order = config({L"f"}, folder("src"), "in", x);
    std::vector<std::shared_ptr<PushEnd>> ends;
    {
        // The command thread takes the first push and waits for the store in its first step; the
        // queue fills behind it.
        KessTools::CriticalSection::Lock held(frame->getObjMng()->getLock());
        // QUEUE_SIZE pushes fill the command queue behind the one that is blocked.
        for (std::uint32_t i = 0; i < Agent::QUEUE_SIZE; ++i) ends.push_back(pushOk(order));
        std::atomic<bool> raised{false};
        std::thread raiser([&] {
            frame->getDDI()->raiseMUAndOrServiceLost({x}, {});
            raised = true;
        });
        // The raise must return while this scope still holds the store lock. So taking a loss
        // waits neither for that lock nor for room in the queue.
        EXPECT_TRUE(waitFor([&] { return raised.load(); }));
        raiser.join();
    }
    // After the lock is released, every queued push, including those raised after the loss, ends
    // as lost.
    for (const auto& end : ends) {
        ASSERT_TRUE(finished(end));
        EXPECT_EQ(KessVaro::Result::TRANSFER_PEER_LOST, end->code);
    }
}

TEST_F(AgentTest, MangleRootExpandsTokensOrLeavesThePath) {
    startAgent();
    const Binary16 service = testId(0x61);
    {
        // An object carrying the service id and a category byte is registered under the store
        // lock. The $ServiceCat$ case relies on it.
        ObjManager& store = *frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store.newObj(h, 1010000, testId(0x62), 1, Binary16::EMPTY));
        const std::uint8_t category = 1;
        ASSERT_LE(0, store.setAttribUnsave<DT::ID>(h, false, 1, Binary16::EMPTY, 6, &service, 1, false));
        ASSERT_LE(0, store.setAttribUnsave<DT::Byte>(h, false, 1, Binary16::EMPTY, 8, &category, 1, false));
        ASSERT_EQ(0, store.registerObj(h, Binary16::EMPTY, false));
        freeObjHandle(&store, h);
    }
    const std::string sysDir = KessTools::File::combinePath(KessTools::File::getCurrentDir(), dataDir()) + "/System_" +
                               conf.getSystemID().toString();
    struct Case {
        std::wstring path;
        Binary16 node;
        std::int32_t code;
        std::wstring expected;  // the result, or the parameter of the error
    } cases[] = {
        {L"$$", Binary16(), KessVaro::Result::TRANSFER_UNKNOWN_TOKEN, L""},
        {L"$MU:SysDir", Binary16(), KessVaro::Result::TRANSFER_UNCLOSED_TOKEN, L""},
        {L"$mu:sysdir$", Binary16(), KessVaro::Result::TRANSFER_UNKNOWN_TOKEN, L"mu:sysdir"},
        {L"$ServiceCat$", service, 0, L"BGService"},
        {L"$Svc:HistDir$", Binary16(), KessVaro::Result::TRANSFER_UNKNOWN_TOKEN, L"Svc:HistDir"},
        {L"$Svc:SysDir$", service, KessVaro::Result::NOT_SUPPORTED, L""},
        {L"plain\\dir/x", testId(0x63), KessVaro::Result::TRANSFER_NO_SERVICE_OBJ, L""},
        {L"plain\\dir/x", Binary16(), 0, L"plain/dir/x"},
        {L"$MU:SysDir$/file_temp/x", Binary16(), 0, KessTypes::Convert::toWString(sysDir + "/file_temp/x")},
        {L"$SystemID$", Binary16(), 0, KessTypes::Convert::toWString(conf.getSystemID().toString())},
    };
    // Tokens are case-sensitive, backslashes become slashes, and an unknown node fails even a path
    // with no token.
    for (const Case& c : cases) {
        SCOPED_TRACE(KessTypes::Convert::toAString(c.path));
        std::wstring path = c.path;
        KVAError::Holder errors;
        agent->mangleRoot(errors, path, c.node);
        EXPECT_EQ(c.code, errors.getCode());
        if (c.code == 0) {
            EXPECT_EQ(c.expected, path);
            continue;
        }
        EXPECT_EQ(c.path, path);  // a failure leaves the path as it was
        if (c.code == KessVaro::Result::TRANSFER_UNKNOWN_TOKEN) {
            // The token is primed with "-" so that the "$$" case proves getValue really wrote an
            // empty string.
            std::wstring token = L"-";
            ASSERT_NE(nullptr, errors.getError()->getParam0());
            errors.getError()->getParam0()->getValue(token);
            EXPECT_EQ(c.expected, token);
        }
    }
}

TEST_F(AgentTest, StatisticsAndStatusFragment) {
    Statistics one("ReceiveFiles");
    // 1536 bytes is 1.5 × 1024, shown as 1.5KB. The value 500 shows as 0.5s.
    one.add(1, 0, 1536, 0, 500);
    std::ostringstream table;
    ASSERT_TRUE(one.output(table, EInfoOutputType_HTML));
    for (const char* row : {"<td>Bytes:</td><td>1.5KB</td>", "<td>Avg file size:</td><td>1.5KB</td>",
                            "<td>Avg file duration:</td><td>0.5s</td>", "<td>Throughput:</td><td>---</td>",
                            "<td>Number of files:</td><td>1</td>", "Transfer statistics for ReceiveFiles"})
        EXPECT_NE(std::string::npos, table.str().find(row)) << row;
    std::ostringstream none;
    // With output type 2 it returns false and writes nothing.
    EXPECT_FALSE(one.output(none, 2));
    EXPECT_TRUE(none.str().empty());

    startAgent();
    agent->getFilePushStatistics().add(2, 1, 4096, 10, 3000);
    agent->getReceiveFilesStatistics().add(2, 1, 4096, 10, 3000);
    std::ostringstream reset;
    // The resetstat query clears both statistics before the page is written. So 4096 bytes (4.0KB)
    // appears nowhere, and files reads 0.
    ASSERT_TRUE(agent->getInfo(reset, EInfoOutputType_HTML, "resetstat=Reset+Statistics"));
    const std::string page = reset.str();
    EXPECT_EQ(std::string::npos, page.find("4.0KB"));
    EXPECT_EQ(0, agent->getFilePushStatistics().get().files);
    const std::string columns = "<tr><td class=\"objRow\" width=\"auto\"><b>Session ID</b></td><td class=\"objRow\" "
                                "width=\"auto\"><b>Type</b></td><td class=\"objRow\"><b>Info</b></td></tr>";
    // Each of the three session tables is found by its heading and column row, and must be empty.
    for (const char* title : {"Outgoing", "Incoming", "Zombies"}) {
        const std::string head = std::string("Sessions: ") + title + "</th></tr>" + columns;
        const std::size_t at = page.find(head);
        ASSERT_NE(std::string::npos, at) << title;
        // No session rows follow the column row.
        EXPECT_EQ(at + head.size(), page.find("<tr><td colspan=\"3\" style=\"height:12px\"></td></tr></table>", at)) << title;
    }
    EXPECT_NE(std::string::npos, page.find("name=\"resetstat\" value=\"Reset Statistics\""));
    std::ostringstream quiet;
    // Any other query returns true and writes nothing. Output type 0 returns false.
    EXPECT_TRUE(agent->getInfo(quiet, EInfoOutputType_HTML, "a=1&session=x"));
    EXPECT_TRUE(quiet.str().empty());
    EXPECT_FALSE(agent->getInfo(quiet, 0, ""));
}
