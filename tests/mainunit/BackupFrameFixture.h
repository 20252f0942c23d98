#pragma once
// A started MainUnit frame for backups and restores: log-on that grants or refuses administration,
// a history manager and a file-transfer agent standing in for the real ones, raw services on the
// local link and remote MainUnits whose requests the test hands to the frame.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "KessTypes/Convert.h"
#include "ddi/messages/BackupPayloads.h"
#include "files/BinFileMng.h"
#include "node/BackupSet.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/FrameFixture.h"
#include "mainunit/MUAccessRights.h"

namespace KessVaroTest {

using namespace KessVaro;
using KessTypes::Binary16;

// Log-on collaborator that grants or refuses administration.
class AdminRights : public MUAuthentication, public MUAccessRights {
public:
    explicit AdminRights(bool grant) : m_bGrant(grant) {}
    std::int32_t processLogOnRequest(RequestMsg&, DDI&) override { return 0; }
    std::int32_t processLogOffRequest(RequestMsg&, DDI&) override { return 0; }
    std::int32_t processSessionRequest(RequestMsg&, DDI&) override { return 0; }
    std::int32_t processSwitchUserRequest(RequestMsg&, DDI&) override { return 0; }
    std::int32_t createAccess(std::uint8_t, const Binary16&, std::uint32_t) override { return 0; }
    std::int32_t writeAccess(std::uint8_t, const Binary16&, ObjHandle*, std::uint8_t) override { return 0; }
    bool isAdministrator(std::uint8_t, const Binary16&) override { return m_bGrant; }
    bool isAuthenticated(std::uint8_t, const Binary16&) override { return true; }
    MUAccessRights* getAccessRights() override { return this; }
    bool m_bGrant;
};

// History manager: its backup writes one period folder; its other operations are counted.
class HistoryStandIn : public MUHistoryManager {
public:
    std::int32_t notifyObj(ObjHandle*&) override { return 0; }
    std::int32_t notifyObjGroups(ObjHandle*&, const std::vector<std::uint8_t>&) override { return 0; }
    std::int32_t notifyGroup(ObjHandle*&, std::uint8_t, Group&, std::uint64_t, std::uint16_t) override { return 0; }
    std::int32_t init(ObjManager*, SelectConf*, const std::string&, const HistoryConf&, std::int32_t options) override {
        m_nInitOptions = options;
        if (m_OnInit) m_OnInit();
        return 0;
    }
    std::int32_t backupHistFiles(const std::string& folder) override {
        ++m_nBackups;
        std::filesystem::create_directories(folder + "/hist_1");
        TempFolder::write(folder + "/hist_1/1.ohd", "history");
        return m_nBackupResult;
    }
    std::int32_t rmHistTransFiles() override { return 0; }
    std::int32_t cpHist2HistTransFiles() override { return 0; }
    std::int32_t mvHistTransFiles2Hist() override { return 0; }
    void getAllHistFiles(std::vector<std::string>& files) override {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_Root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path().string());
    }
    std::string getHistRoot() const override { return m_Root; }
    void releaseTransfer() override {}
    int m_nBackups = 0;
    std::int32_t m_nBackupResult = 0;
    std::int32_t m_nInitOptions = -1;
    std::function<void()> m_OnInit;  // runs while the frame initialises, after its store was read
    std::string m_Root;              // the period folders lie below it
};

// File-transfer agent: copies the listed files from the source to the target folder on this
// computer, then reports the end of the push.
class CopyingAgent : public MUFileTransferAgent {
public:
    void addFileReceived(FileReceivedHandler) override {}
    void pushFiles(KessTypes::KVAError::Holder&, ObjManager* store, const FileTransfer::FileTransferConfig& config,
                   PushFinishedHandler finished, RequestMsg* request, const Binary16&) override {
        {
            std::lock_guard<std::mutex> lock(m_ConfigLock);
            m_Config = config;
        }
        ++m_nPushes;
        const std::filesystem::path from(config.m_SourceRoot), to(config.m_TargetRoot);
        for (std::uint32_t i = 0; i < config.m_Files.getCount(); ++i) {
            std::wstring file;
            config.m_Files.getString(i, file);
            std::filesystem::create_directories((to / file).parent_path());
            std::filesystem::copy_file(from / file, to / file);
        }
        finished(FileTransfer::FilePushFinishedEventArgs(testId(0x7F), store, config, request, config.m_TargetRoot,
                                                         KessTypes::KVAError::Holder()));
    }
    // Pushed on the frame's threads (the backup timer among them), read by the test.
    std::atomic<int> m_nPushes{0};
    FileTransfer::FileTransferConfig config() const {
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        return m_Config;
    }

private:
    mutable std::mutex m_ConfigLock;
    FileTransfer::FileTransferConfig m_Config;
};

class BackupFrameFixture : public FrameFixture {
protected:
    MUFrame& startFrame(bool admin = true, bool history = false) {
        MUFeatureSet features;
        features.makeAuthentication = [admin](MUFrame&) { return std::make_unique<AdminRights>(admin); };
        if (history)
            features.makeHistory = [this](MUFrame&) {
                auto h = std::make_unique<HistoryStandIn>();
                h->m_OnInit = m_OnHistoryInit;
                h->m_Root = m_Dir / "hist";
                m_pHistory = h.get();
                return MUHistoryParts{std::move(h), nullptr};
            };
        features.makeFileTransferAgent = [this](MUFrame&) {
            auto a = std::make_unique<CopyingAgent>();
            m_pAgent = a.get();
            return a;
        };
        enableMainUnitLink();
        return makeFrame(true, std::move(features));
    }

    std::string sets() const { return m_Dir / "sets"; }
    std::string systemDir() { return frame->getBinFileMng()->getSystemDir(); }
    std::string ownFolder(const std::string& set) { return set + BackupSet::mainUnitDirName(muId()); }

    // A request as a requester sends it to this MainUnit.
    template <class P>
    RequestMsg request(std::uint8_t requesterType, const Binary16& requester, const P& payload,
                       std::uint32_t reqId = 7, std::uint32_t waitId = 9) {
        RequestMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(requesterType, requester);
        msg.setRequester(requesterType, requester);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        msg.setResponder(EDDIEndpointType_MainUnit, muId());
        msg.setReqID(reqId);
        msg.setWaitID(waitId);
        EXPECT_TRUE(payload.write(msg));
        return msg;
    }

    // A remote MainUnit whose requests the test hands to the frame; its peer socket reads the answers.
    KessTools::Socket& remote(const Binary16& id) {
        KessTools::Socket& peer = addRemoteMainUnit(id);
        MUEntry* entry = frame->getDDI()->getMU(id);
        m_pRemoteLink = &entry->m_Socket;
        frame->getDDI()->releaseMU(entry);
        return peer;
    }
    std::int32_t fromRemote(RequestMsg& msg) {
        msg.setSocket(m_pRemoteLink);
        return frame->onDDIMsg(&msg);
    }

    static void send(KessTools::Socket& s, const DDIMsg& msg) { ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize())); }

    // The next message of that kind on the socket; an empty message when none comes.
    template <class M>
    static M nextOf(KessTools::Socket& s, std::uint8_t kind) {
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) return M();
            if (bytes[26] == kind) return M(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }
    static ResponseMsg nextResponse(KessTools::Socket& s) { return nextOf<ResponseMsg>(s, EDDIMsgType_Response); }
    static RequestMsg nextRequest(KessTools::Socket& s) { return nextOf<RequestMsg>(s, EDDIMsgType_Request); }

    template <class P>
    static P payloadOf(CustomMsg& msg) {
        P payload;
        msg.setReadPos(0);
        EXPECT_TRUE(payload.read(msg));
        return payload;
    }

    // The answer a part of a backup gives to a forwarded request.
    ResponseMsg answerTo(const RequestMsg& forwarded, std::uint8_t responderType, std::int32_t code) {
        ResponseMsg answer;
        answer.setSystemID(conf.getSystemID());
        answer.setSender(responderType, forwarded.getReceiverID());
        answer.setResponder(responderType, forwarded.getReceiverID());
        answer.setReceiver(EDDIEndpointType_MainUnit, muId());
        answer.setRequester(forwarded.getRequesterType(), forwarded.getRequesterID());
        answer.setReqID(forwarded.getReqID());
        answer.setWaitID(forwarded.getWaitID());
        EXPECT_TRUE(BackupResponse(code).write(answer));
        return answer;
    }

    // Whether a frame message other than a heartbeat or a connection message waits on the socket.
    static bool hasPendingAnswer(KessTools::Socket& s) {
        while (readable(s)) {
            std::vector<std::uint8_t> bytes = readFrame(s);
            if (bytes.size() > 26 && (bytes[26] == EDDIMsgType_Request || bytes[26] == EDDIMsgType_Response ||
                                      bytes[26] == EDDIMsgType_Publish))
                return true;
        }
        return false;
    }

    HistoryStandIn* m_pHistory = nullptr;
    std::function<void()> m_OnHistoryInit;
    CopyingAgent* m_pAgent = nullptr;
    KessTools::Socket* m_pRemoteLink = nullptr;
};

}  // namespace KessVaroTest
