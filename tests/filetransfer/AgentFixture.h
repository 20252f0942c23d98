/*
 * startAgent must run before the other helpers. It starts the frame with its MainUnit link
 * enabled, builds the agent on the frame's DDI and object manager, and subscribes to the agent's
 * received-file and finished-receive events, which append to two vectors under m_EventLock. push
 * starts a transfer and returns a shared PushEnd that the agent's completion callback fills in.
 * The message builders assemble file messages as a peer would send them, deliver hands them to the
 * agent, and nextFile and hasPendingFileMessage read what the frame sends back over a peer's raw
 * socket.
 */
#pragma once
// A started MainUnit frame with a file-transfer agent on its transport, the records of every event the
// agent raises, and a remote MainUnit whose link is a raw socket the test reads and answers from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KessTools/File.h"
#include "KessTypes/Convert.h"
#include "filetransfer/Agent.h"
#include "filetransfer/FileMessage.h"
#include "mainunit/FrameFixture.h"

namespace KessVaroTest {

using KessTypes::Binary16;
using KessTypes::KVAError;
using namespace KessVaro;
using namespace KessVaro::FileTransfer;

// What a push reported at its end.
struct PushEnd {
    // Polled by finished(); set to true only after the callback has filled the other fields.
    std::atomic<bool> done{false};
    std::int32_t code = 0;
    // Present only when the finished event carried an error object.
    std::optional<KVAError> error;
    std::wstring root;
    Binary16 session;
};

// One file of a start message.
struct Listed {
    std::wstring name;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::uint8_t force = 0;
};

// A frame of a file message as a peer received it.
struct FileFrame {
    EFileMessageType type = EFileMessageType_Error;
    std::uint8_t direction = 0;
    Binary16 session;
    std::int32_t code = 0;  // of the chain in acknowledgements and error messages
    std::unique_ptr<CustomMsg> msg;
};

class AgentFixture : public FrameFixture {
protected:
    // The agent was built on the frame's DDI and object manager, so it is destroyed before the
    // frame is torn down.
    void TearDown() override {
        agent.reset();
        FrameFixture::TearDown();
    }

    // The frame (with the given collaborators; its MainUnit link on) and an agent on its transport that
    // knows the frame's live files, as the frame's own agent does.
    void startAgent(MUFeatureSet features = {}) {
        enableMainUnitLink();
        // Written into conf before makeFrame so the frame is built with it; zero keeps the
        // configured value.
        if (m_nHeartbeatConsumerTime) conf.ExternalCommunication.HeartbeatConsumerTime = m_nHeartbeatConsumerTime;
        makeFrame(true, std::move(features));
        agent = std::make_unique<Agent>(frame->getDDI(), frame->getObjMng(), muId(), Binary16());
        // The agent asks the frame's handover for live files whenever it calls this; the raw frame
        // pointer stays valid because TearDown destroys the agent first.
        agent->setLiveFiles([f = frame.get()] { return f->getHandOver().getLiveFiles(); });
        // Both events append under m_EventLock, and the readers below take copies under the same
        // lock.
        agent->addFileReceived([this](const FileReceivedEventArgs& e) {
            std::lock_guard<std::mutex> lock(m_EventLock);
            received.push_back({e.m_ListedName, e.m_FullPath, e.m_Size, e.m_Root});
        });
        agent->finishedReceiveFiles().add(KessTools::FunctionCallback<FinishedReceiveFilesEventArgs>(
            [](FinishedReceiveFilesEventArgs& e, void* self) {
                auto* f = static_cast<AgentFixture*>(self);
                std::lock_guard<std::mutex> lock(f->m_EventLock);
                // 0 marks a receive that finished without an error.
                f->receipts.push_back(e.m_pError ? e.m_pError->getCode() : 0);
            },
            this));
    }

    std::shared_ptr<PushEnd> push(const FileTransferConfig& config, KVAError::Holder& errors,
                                  const Binary16& requester = Binary16()) {
        // Shared with the callback, so the record stays valid whichever side drops its pointer
        // first.
        auto end = std::make_shared<PushEnd>();
        agent->pushFiles(
            errors, frame->getObjMng(), config,
            [end](const FilePushFinishedEventArgs& e) {
                end->code = e.m_Error.getCode();
                // getError may be null; only a present error is copied into the optional.
                if (e.m_Error.getError()) end->error = *e.m_Error.getError();
                end->root = e.m_TargetRoot;
                end->session = e.m_SessionID;
                // done is stored last, and its atomic store orders the writes above before it, so
                // a waiter that sees true reads complete fields.
                end->done = true;
            },
            static_cast<void*>(nullptr), requester);
        return end;
    }
    // For pushes expected to be accepted: checks that the error holder stays at 0, then returns
    // the end record.
    std::shared_ptr<PushEnd> pushOk(const FileTransferConfig& config) {
        KVAError::Holder errors;
        auto end = push(config, errors);
        EXPECT_EQ(0, errors.getCode());
        return end;
    }
    // Waits for the push callback with a limit of 10000 in waitFor's units; false when it never
    // came.
    static bool finished(const std::shared_ptr<PushEnd>& end) { return waitFor([&] { return end->done.load(); }, 10000); }

    FileTransferConfig config(const std::vector<std::wstring>& files, const std::string& source, const std::string& target,
                              const Binary16& targetNode) {
        FileTransferConfig c;
        for (const auto& f : files) c.m_Files.addString(f);
        c.m_SourceRoot = KessTypes::Convert::toWString(source);
        c.m_TargetRoot = KessTypes::Convert::toWString(target);
        c.m_TargetNode = targetNode;
        return c;
    }

    // Creates missing parent directories first; an mtime of 0 keeps the time the write gave the
    // file.
    static void writeFile(const std::string& path, const std::string& content, std::uint64_t mtime = 0) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        if (mtime) {
            ASSERT_TRUE(KessTools::File::setFileMTime(path, mtime));
        }
    }
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::uint64_t mtimeOf(const std::string& path) {
        std::uint64_t ms = 0;
        KessTools::File::getFileMTime(path, ms);
        return ms;
    }

    std::string folder(const std::string& name) const { return dataDir() + "/" + name; }

    // ---- a remote MainUnit speaking through a raw socket
    KessTools::Socket& remote(const Binary16& id) { return addRemoteMainUnit(id); }

    // A remote MainUnit on the frame's own MainUnit link: a raw socket from the given loopback address
    // that announces itself as that MainUnit, once the frame counts it connected.
    KessTools::Socket& linkPeer(const Binary16& id, const char* address) {
        // The socket is owned by m_Sockets; the returned reference points into it.
        m_Sockets.emplace_back();
        KessTools::Socket& s = m_Sockets.back();
        connectRawMainUnit(s, id, address);
        // Returns once the frame's DDI reports the MainUnit connected, or after a failed
        // expectation.
        EXPECT_TRUE(waitFor([&] { return frame->getDDI()->isMUConnected(id); }));
        return s;
    }
    static void sendOn(KessTools::Socket& s, const std::unique_ptr<CustomMsg>& msg) {
        ASSERT_EQ(0, s.send(msg->getFrame(), msg->getFrameLength()));
    }

    std::unique_ptr<CustomMsg> fileMsg(const Binary16& session, const Binary16& from, std::uint8_t fromType,
                                       std::uint8_t direction, EFileMessageType type) {
        auto msg = std::make_unique<CustomMsg>();
        // Addressed to the frame's MainUnit in its system; the sender is then replaced with the
        // given peer type and ID.
        setUpFileMessage(*msg, 1, muId(), conf.getSystemID(), session, direction, type, false);
        msg->setSender(fromType, from);
        return msg;
    }
    std::unique_ptr<CustomMsg> startMsg(const Binary16& session, const Binary16& from, const std::wstring& root,
                                        const std::vector<Listed>& files, std::uint8_t fromType = 1) {
        auto msg = fileMsg(session, from, fromType, DIRECTION_TO_RECEIVER, EFileMessageType_Start);
        // The payload starts with a default ResponseData, then the root text, then per file its
        // name, 8-byte size, 8-byte mtime and 1-byte force flag.
        std::uint8_t response[ResponseData::WIRE_SIZE];
        ResponseData().write(response, sizeof response);
        EXPECT_TRUE(msg->appendPayload(response, sizeof response) && appendText(*msg, root));
        for (const Listed& f : files)
            EXPECT_TRUE(appendText(*msg, f.name) && msg->appendPayload(&f.size, 8) && msg->appendPayload(&f.mtime, 8) &&
                        msg->appendPayload(&f.force, 1));
        return msg;
    }
    std::unique_ptr<CustomMsg> dataMsg(const Binary16& session, const Binary16& from, const std::string& bytes) {
        auto msg = fileMsg(session, from, 1, DIRECTION_TO_RECEIVER, EFileMessageType_Data);
        EXPECT_TRUE(msg->appendPayload(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        return msg;
    }
    std::unique_ptr<CustomMsg> ackMsg(const Binary16& session, const Binary16& from, EFileMessageType type,
                                      const std::vector<std::uint32_t>& skipped = {}, const std::wstring& root = L"") {
        auto msg = fileMsg(session, from, 1, DIRECTION_TO_PUSHER, type);
        // Every acknowledgement carries an error part, here without an error.
        EXPECT_TRUE(appendError(*msg, nullptr));
        // A StartAck lists skipped file indices as a 4-byte count followed by 4-byte indices;
        // other acknowledgements carry a root text instead.
        if (type == EFileMessageType_StartAck) {
            const auto count = static_cast<std::int32_t>(skipped.size());
            msg->appendPayload(&count, 4);
            for (std::uint32_t i : skipped) msg->appendPayload(&i, 4);
        } else {
            appendText(*msg, root);
        }
        return msg;
    }
    // Hands a message to the agent as the transport does.
    void deliver(std::unique_ptr<CustomMsg> msg) {
        // Ownership passes on only when the agent accepts the message: a failed assertion returns
        // before release, and the unique_ptr deletes it.
        ASSERT_TRUE(Agent::distributeCustomMessage(frame->getDDI(), msg.get(), agent.get()));
        msg.release();
    }
    // The next file message on a peer's socket.
    static FileFrame nextFile(KessTools::Socket& s) {
        FileFrame f;
        for (;;) {
            // An empty read means no frame arrived; the test fails and gets a FileFrame without a
            // message.
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) {
                ADD_FAILURE() << "no file message";
                return f;
            }
            // Byte 26 of a raw frame holds its DDI message type; other message types and custom
            // messages of other data types are skipped.
            if (bytes[26] != EDDIMsgType_Custom) continue;
            f.msg = std::make_unique<CustomMsg>(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            if (f.msg->getDataType() != FILE_MSG_DATA_TYPE) continue;
            const std::uint8_t* head = f.msg->getPayload();
            // The payload begins with the 16-byte session, then the direction byte, then the
            // message type byte.
            f.session = Binary16(head);
            f.direction = head[16];
            // The type byte is read as signed so negative enum values keep their sign.
            f.type = static_cast<EFileMessageType>(static_cast<std::int8_t>(head[17]));
            // Start and Data carry no error chain; for every other type code takes the chain's
            // code.
            if (f.type != EFileMessageType_Start && f.type != EFileMessageType_Data) {
                KVAError::Holder chain;
                FileMessageReader reader(*f.msg, FILE_MSG_HEAD);
                if (reader.error(chain)) f.code = chain.getCode();
            }
            return f;
        }
    }

    // Whether a file message of `session` is waiting on a peer's socket; other messages the link
    // carries meanwhile (the frame's publications, heartbeats) are read past.
    static bool hasPendingFileMessage(KessTools::Socket& s, const Binary16& session) {
        // Frames read here are consumed, the matching one too, so a later nextFile will not see
        // them.
        while (readable(s)) {
            std::vector<std::uint8_t> bytes = readFrame(s);
            // Frames of 26 bytes or fewer are skipped before byte 26 is read.
            if (bytes.size() <= 26 || bytes[26] != EDDIMsgType_Custom) continue;
            CustomMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            if (msg.getDataType() == FILE_MSG_DATA_TYPE && Binary16(msg.getPayload()) == session) return true;
        }
        return false;
    }

    struct Received {
        std::wstring name, fullPath;
        std::uint64_t size;
        std::wstring root;
    };
    std::vector<Received> receivedFiles() {
        std::lock_guard<std::mutex> lock(m_EventLock);
        return received;
    }
    std::vector<std::int32_t> receiptEnds() {
        std::lock_guard<std::mutex> lock(m_EventLock);
        return receipts;
    }

    std::unique_ptr<Agent> agent;
    std::uint32_t m_nHeartbeatConsumerTime = 0;  // of the MainUnit link, when a test sets one
    std::mutex m_EventLock;
    // Guarded by m_EventLock, as is receipts.
    std::vector<Received> received;
    std::vector<std::int32_t> receipts;
};

}  // namespace KessVaroTest
