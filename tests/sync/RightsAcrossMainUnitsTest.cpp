// Two MainUnits of one system on 127.0.0.2 and 127.0.0.3 with the build's log-on handling, and raw
// HMIs logged on at the first as users of the first: what a user may not do at its own MainUnit it
// may not do at the other one by addressing it there, and what an administrator may do there still
// gets done.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Convert.h"
#include "KessVaro/FileTransferRecords.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Results.h"
#include "KessVaro/SystemChangeRequest.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "files/BinFileMng.h"
#include "mainunit/MUInstanceMngCore.h"
#include "sync/LogOnFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

class RightsAcrossMainUnits : public LogOnFixture {
protected:
    void SetUp() override {
        LogOnFixture::SetUp();
        // The second MainUnit's configuration is obtained before the first frame starts; the
        // second is then configured, initialised and started in that order, and each step must
        // return 0.
        const MUConf other = twoMainUnits();
        startFrame();
        ASSERT_EQ(0, second.setConf(other));
        ASSERT_EQ(0, second.init());
        ASSERT_EQ(0, second.start());
        // Setup fails unless the first frame's DDI reports the second MainUnit connected, since
        // every request addressed there is routed over that link.
        ASSERT_TRUE(waitFor([&] { return frame->getDDI()->isMUConnected(otherId()); }, 20000));
    }
    void TearDown() override {
        // The second MainUnit is shut down before the fixture tears down the first frame.
        second.deinit();
        LogOnFixture::TearDown();
    }

    Binary16 otherId() const { return second.getConf().MainUnitID; }

    // A raw HMI logged on at the first MainUnit as a user of the given rights.
    KessTools::Socket& hmi(const Binary16& service, const Binary16& user, const std::wstring& name,
                           std::uint8_t rights) {
        addUser(user, name, L"pw", rights);
        KessTools::Socket& s = connectService(service, false);
        request(s, service, hmiLogOn(service, conf.getSystemID(), name, L"pw"), 1);
        EXPECT_EQ(0, answer<LogOnResponse>(s).m_ErrorCode);
        return s;
    }

    // A request of the service sent to its own MainUnit and addressed to node, as a service's
    // administration requests are.
    void ask(KessTools::Socket& s, const Binary16& service, const std::function<bool(RequestMsg&)>& write,
             const Binary16& node, std::uint32_t reqId) {
        // `reqId` becomes the request ID that the tests later compare with the answer's.
        RequestMsg msg = addressedRequest(service, reqId, reqId + 1000);
        // Sent on the socket to the first MainUnit, but with the responder set to `node`, so it is
        // addressed to whichever MainUnit `node` names.
        msg.setResponder(EDDIEndpointType_MainUnit, node);
        // A payload that fails to serialise stops the request before anything is sent.
        ASSERT_TRUE(write(msg));
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    }

    static ResponseMsg nextAnswer(KessTools::Socket& s) {
        for (;;) {
            const std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) {
                ADD_FAILURE() << "no answer";
                // Recording the failure and returning a default message lets the caller's checks
                // on ID and data type fail as well.
                return ResponseMsg();
            }
            if (bytes[26] == EDDIMsgType_Response) return ResponseMsg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }
    // The code the answer carries, read as its payload type says.
    template <class P>
    static std::int32_t codeIn(ResponseMsg& msg) {
        P payload;
        EXPECT_TRUE(payload.read(msg));
        return payload.m_ErrorCode;
    }
    static std::int32_t codeOf(ResponseMsg& msg) {
        // The answer's data type picks the payload class that reads the error code; any other type
        // is recorded as a failure and gives 0.
        switch (msg.getDataType()) {
        case ECustomMsgDataType_BackupResponse: return codeIn<BackupResponse>(msg);
        case ECustomMsgDataType_RestoreResponse: return codeIn<RestoreResponse>(msg);
        case ECustomMsgDataType_SystemChangeResponse: return codeIn<SystemChangeResponse>(msg);
        case ECustomMsgDataType_GenericResponse: return codeIn<GenericResponse>(msg);
        default:
            ADD_FAILURE() << "answer of data type " << msg.getDataType();
            return 0;
        }
    }

    static BackupRequest backupOf(const Binary16& node, const std::string& path) {
        BackupRequest r;
        r.m_Dataset = 3;
        r.m_Type = 1;
        // The same node is both the requesting application and the destination of the backup.
        r.m_ReqApp = node;
        r.m_DestNode = node;
        r.m_Path = path;
        return r;
    }

    // The second MainUnit's frame is run by an instance manager of its own: it changes systems.
    MUInstanceMng secondHost;
    // Members are initialised in declaration order, so `secondHost` is already constructed when
    // `second` takes its address.
    MUFrame second{&secondHost, getMUFrameFeatures()};
};

TEST_F(RightsAcrossMainUnits, AUserIsRefusedAtTheOtherMainUnitAsAtItsOwn) {
    const Binary16 svc = testId(0x2B, 0x01), newSystem = testId(0x6E, 0x01);
    KessTools::Socket& s = hmi(svc, testId(0x2A, 0x01), L"clerk", 1);
    // Target folder for backup, restore and file copy; it must still not exist at the end of the
    // test.
    const std::string chosen = m_Dir / "chosen";
    struct Case {
        const char* name;
        std::uint16_t answerType;
        std::function<bool(RequestMsg&, const Binary16&)> write;
        // The test's own frame runs without the instance manager that changes systems.
        bool needsHost = false;
    };
    const Case cases[] = {
        {"backup", ECustomMsgDataType_BackupResponse,
         [&](RequestMsg& m, const Binary16& node) { return backupOf(node, chosen).write(m); }},
        {"restore", ECustomMsgDataType_RestoreResponse,
         [&](RequestMsg& m, const Binary16& node) {
             RestoreRequest r;
             r.m_Source = node;
             r.m_Path = chosen;
             return r.write(m);
         }},
        {"system change", ECustomMsgDataType_SystemChangeResponse,
         [&](RequestMsg& m, const Binary16& node) {
             SystemChangeRequest r;
             r.m_SystemID = conf.getSystemID();
             r.m_DestSystemID = newSystem;
             r.m_Cmd = 4;
             r.m_ReceiverType = 1;
             r.m_ReceiverIDs = KessTypes::KVAArray(KessTypes::EDataType_ID);
             r.m_ReceiverIDs.addID(node);
             r.m_UseDestSystem = 0;
             return r.write(m);
         },
         true},
        {"files", ECustomMsgDataType_GenericResponse,
         [&](RequestMsg& m, const Binary16& node) {
             FileTransfer::FileTransferConfig r;
             r.m_Files = KessTypes::KVAArray(KessTypes::EDataType_STRING);
             r.m_Files.add(L"public.osd");
             r.m_SourceRoot = L"$MU:SysDir$";
             r.m_SourceNode = node;
             r.m_TargetRoot = KessTypes::Convert::toWString(chosen);
             // The files would be copied from `node` into `chosen` on the first MainUnit.
             r.m_TargetNode = muId();
             return r.write(m);
         }},
    };
    std::uint32_t reqId = 10;
    // Own MainUnit first, then the other one; three cases at the own one and four at the other
    // give seven requests with IDs 11 to 17.
    for (const Binary16& node : {muId(), otherId()}) {
        for (const Case& c : cases) {
            // The system change is only tried at the second MainUnit, the one whose frame has an
            // instance manager.
            if (c.needsHost && node == muId()) continue;
            SCOPED_TRACE(std::string(c.name) + (node == muId() ? " at the own MainUnit" : " at the other MainUnit"));
            ask(s, svc, [&](RequestMsg& m) { return c.write(m, node); }, node, ++reqId);
            ResponseMsg answer = nextAnswer(s);
            // `reqId` was incremented in the `ask` call just above, so this is the ID of the
            // request just sent.
            EXPECT_EQ(reqId, answer.getReqID());
            EXPECT_EQ(c.answerType, answer.getDataType());
            // Answered in the name of the node asked, as the service's request queue expects it.
            EXPECT_EQ(node, answer.getResponderID());
            EXPECT_EQ(Result::NO_READ_ACCESS, codeOf(answer));
        }
    }
    // None of the refused requests left anything behind: no copied files, no folder for the new
    // system at either MainUnit, no restore running on the second.
    EXPECT_FALSE(std::filesystem::exists(chosen));
    for (MUFrame* f : {frame.get(), &second})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f->getConf().getDataPathA()) /
                                             ("System_" + newSystem.toString())));
    EXPECT_FALSE(second.isRestoreRunning());
}

TEST_F(RightsAcrossMainUnits, AnAdministratorBacksTheOtherMainUnitUpWhichAUserCannotRestore) {
    const Binary16 admin = testId(0x2B, 0x02), clerk = testId(0x2B, 0x03);
    // Both users are added at the first MainUnit: the admin with rights 8, the clerk with rights
    // 1.
    KessTools::Socket& a = hmi(admin, testId(0x2A, 0x02), L"admin", 8);
    KessTools::Socket& c = hmi(clerk, testId(0x2A, 0x03), L"clerk", 1);
    const std::string sets = m_Dir / "sets";
    // The backup is addressed to the second MainUnit and names it as both requester and
    // destination.
    ask(a, admin, [&](RequestMsg& m) { return backupOf(otherId(), sets).write(m); }, otherId(), 20);
    ResponseMsg made = nextAnswer(a);
    ASSERT_EQ(ECustomMsgDataType_BackupResponse, made.getDataType());
    EXPECT_EQ(otherId(), made.getResponderID());
    ASSERT_EQ(0, codeOf(made));
    std::string set;
    for (const auto& e : std::filesystem::directory_iterator(sets))
        if (e.path().filename().string().rfind("BK_", 0) == 0) set = e.path().string();
    // The set has to hold the second MainUnit's `public.osd`, proving the backup was made of that
    // unit.
    ASSERT_TRUE(std::filesystem::exists(set + "/MainUnit_" + otherId().toString() + "/public.osd"));

    // Written after the backup: a restore of the set would take it away.
    const Binary16 marker = testId(0x7A, 0x01);
    {
        ObjManager& store = *second.getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* h = nullptr;
        // A marker object of type 23 is created in the second MainUnit's own store and registered
        // with no owner.
        ASSERT_EQ(0, store.newObj(h, 23, marker, 1, Binary16::EMPTY));
        ASSERT_EQ(0, store.registerObj(h, Binary16::EMPTY, false));
        ASSERT_EQ(0, second.getBinFileMng()->writeObject(h));
        freeObjHandle(&store, h);
    }
    RestoreRequest restore;
    restore.m_Source = otherId();
    restore.m_Path = set;
    // The clerk asks the second MainUnit to restore the set that was just made.
    ask(c, clerk, [&](RequestMsg& m) { return restore.write(m); }, otherId(), 21);
    ResponseMsg refused = nextAnswer(c);
    ASSERT_EQ(ECustomMsgDataType_RestoreResponse, refused.getDataType());
    EXPECT_EQ(Result::NO_READ_ACCESS, codeOf(refused));
    EXPECT_FALSE(second.isRestoreRunning());
    // The marker is still registered, so no restore replaced the second MainUnit's objects.
    EXPECT_TRUE(second.getObjMng()->isObjRegistered(23, marker));
}

}  // namespace
