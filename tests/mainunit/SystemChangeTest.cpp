// System change on a running MainUnit: the checks, the answers of a real MainUnit host over
// loopback to raw services, the forwarding to listed services and the worker that stops, changes
// and restarts the frame.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "KessTypes/Convert.h"
#include "KessVaro/MUInstanceMng.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "files/DataPaths.h"
#include "mainunit/MUInstanceMngFixture.h"
#include "mainunit/MUSystemChange.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/SysAdmin.h"
#include "support/Eventually.h"
#include "support/RawFrames.h"
#include "support/LogCapture.h"

namespace KessVaroTest {
namespace {

using KessTypes::Binary16;
using KessVaro::MUFrame;
using KessVaro::MUInstanceMng;
using KessVaro::MUSystemChange;
using KessVaro::SystemChangeRequest;
using KessVaro::SystemChangeResponse;

// Builds a change request from one system to a destination; the receiver IDs go into a KVAArray
// made with 13, an empty ids leaves that array empty, and useDest defaults to 1.
SystemChangeRequest changeRequest(std::uint16_t cmd, const Binary16& from, const Binary16& to,
                                  std::uint16_t receiverType, const std::vector<Binary16>& ids,
                                  std::uint8_t useDest = 1) {
    SystemChangeRequest r;
    r.m_Cmd = cmd;
    r.m_SystemID = from;
    r.m_DestSystemID = to;
    r.m_ReceiverType = receiverType;
    r.m_ReceiverIDs = KessTypes::KVAArray(13);
    for (const Binary16& id : ids) r.m_ReceiverIDs.add(id);
    r.m_UseDestSystem = useDest;
    return r;
}

// ------------------------------------------------------------------ checks without a frame

class SystemChangeCheck : public HostConfFixture {};

// Only MUSystemChange::check runs here. Commands 0 to 4 are move, copy, remove, switch and create,
// as the host tests below use them, and 5 is none of these.
TEST_F(SystemChangeCheck, RefusalsByCommandAndDestinationFolder) {
    // current and present get folders under the data folder; missing gets none.
    const Binary16 current = conf.getSystemID(), present = testId(0x61, 0x01), missing = testId(0x62, 0x01);
    for (const Binary16& id : {current, present})
        std::filesystem::create_directories(dataDir() + "/System_" + id.toString());
    struct Case {
        std::uint16_t cmd;
        Binary16 dest;
        std::int32_t expected;
        bool currentFolder = true;
    };
    // Read by row: move, copy and create need a destination without a folder, while remove and
    // switch need one with a folder. A remove or switch to the current system gets its own code,
    // and so do command 5 and the empty destination.
    const Case cases[] = {
        {5, missing, code(0xFFF00E10)},
        {0, current, code(0xFFF00E07)},  // the folder test comes last and wins
        {1, current, code(0xFFF00E07)},
        {4, current, code(0xFFF00E07)},
        {0, present, code(0xFFF00E07)},
        {1, present, code(0xFFF00E07)},
        {4, present, code(0xFFF00E07)},
        {0, missing, 0},
        {1, missing, 0},
        {4, missing, 0},
        {2, current, code(0xFFF02BA9)},
        {3, current, code(0xFFF02BA9)},
        {2, missing, code(0xFFF00E08)},
        {3, missing, code(0xFFF00E08)},
        {2, present, 0},
        {3, present, 0},
        {3, Binary16::EMPTY, code(0xFFF0AA39)},
        {4, Binary16::EMPTY, code(0xFFF0AA39)},
        // The current system's folder missing: a remove is refused for the folder.
        {2, current, code(0xFFF00E08), false},
        {0, current, code(0xFFF02BA9), false},
    };
    for (const Case& c : cases) {
        const std::string folder = dataDir() + "/System_" + current.toString();
        // The folder is made or removed for each case because the last two cases remove it;
        // without this step the rows would depend on their order.
        if (c.currentFolder)
            std::filesystem::create_directories(folder);
        else
            std::filesystem::remove_all(folder);
        MUSystemChange change;
        // Receiver type 1 and no IDs; the result of check is compared to the row's code, and 0
        // means the request passes.
        change.setRequest(changeRequest(c.cmd, current, c.dest, 1, {}), conf);
        EXPECT_EQ(c.expected, change.check()) << "Cmd " << c.cmd << " to " << c.dest;
    }
}

TEST_F(SystemChangeCheck, ReceiversByTypeAndList) {
    const Binary16 mu = testId(0x63, 0x01), svc = testId(0x64, 0x01), stranger = testId(0x65, 0x01);
    KessVaro::MUEntry own(mu);
    KessVaro::ServiceEntry service;
    service.m_ServiceID = svc;
    struct Case {
        std::uint16_t type;
        std::vector<Binary16> ids;
        bool idArray;
        bool mainUnit;
        bool serviceAddressed;
    };
    // From the rows: type 0 addresses only services in an ID list and type 1 only a listed
    // MainUnit. Type 2 addresses a listed MainUnit and every service. Type 3 addresses every
    // service, and the MainUnit whenever a non-empty ID list is given, listed or not. Type 4
    // addresses nobody.
    const Case cases[] = {
        {0, {svc}, true, false, true},       {0, {stranger}, true, false, false}, {0, {svc}, false, false, false},
        {1, {mu}, true, true, false},        {1, {stranger}, true, false, false}, {2, {mu}, true, true, true},
        {2, {stranger}, true, false, true},  {3, {stranger}, true, true, true},   {3, {}, true, false, true},
        {3, {mu}, false, false, true},       {4, {mu}, true, false, false},
    };
    for (const Case& c : cases) {
        SystemChangeRequest r = changeRequest(3, Binary16::EMPTY, Binary16::EMPTY, c.type, c.ids);
        // A byte array in place of the ID list: a type that needs a list then addresses nothing
        // through it.
        if (!c.idArray) {
            r.m_ReceiverIDs = KessTypes::KVAArray(2);
            r.m_ReceiverIDs.add(static_cast<unsigned char>(1));
        }
        MUSystemChange change;
        change.setRequest(r, conf);
        // isMainUnitReceiver judges the MainUnit entry and isReceiver the service entry; each row
        // checks both separately.
        EXPECT_EQ(c.mainUnit, change.isMainUnitReceiver(own)) << "type " << c.type;
        EXPECT_EQ(c.serviceAddressed, change.isReceiver(service)) << "type " << c.type;
    }
}

// ------------------------------------------------------------------ a running MainUnit host

class SystemChangeHost : public HostConfFixture {
protected:
    // The host and its frames go down before the fixture's own teardown runs.
    void TearDown() override {
        mng.reset();
        HostConfFixture::TearDown();
    }

    // Writes mu.ini, then configures, initializes and starts a host with one MainUnit; current and
    // mainUnit are read from it after the start, and send addresses every request with them.
    void startHost() {
        writeConf();
        mng = std::make_unique<MUInstanceMng>();
        const char* args[] = {"KessVaroMainUnit"};
        mng->configure(KessTypes::Convert::toWString(cfgDir()), hostVersion(), 1, args);
        ASSERT_EQ(0, mng->init());
        ASSERT_EQ(0, mng->start());
        current = mng->getSystemID(0);
        mainUnit = mng->getMainUnitID(0);
    }
    // Returns frame 0 as it is at the time of the call. A switch or restart puts a new frame
    // there, so tests call this again instead of keeping the reference.
    MUFrame& hostFrame() { return *mng->getFrames()[0]; }

    // A raw service on the host's local link, logged on as a background service when asked.
    KessTools::Socket& service(const Binary16& id, bool logOn = true) {
        // The socket lives in m_Sockets, so the returned reference outlives this call and the test
        // can keep using it.
        m_Sockets.emplace_back();
        KessTools::Socket& s = m_Sockets.back();
        registerService(s, hostFrame().getDDI()->getLocalLink()->getListenPort(), id, current);
        // Without this log-on the host refuses change requests (see OnlyAnAdministratorMayAsk);
        // the answer is only checked for being there.
        if (logOn) {
            KessVaro::LogOnRequest payload;
            payload.m_Username = L" ";
            payload.m_ServiceID = id;
            payload.m_SystemID = current;
            payload.m_ServiceCat = 1;
            send(s, id, payload, 1);
            const std::vector<std::uint8_t> answer = nextOfType(s, KessVaro::EDDIMsgType_Response);
            EXPECT_FALSE(answer.empty());
        }
        return s;
    }

    template <class P>
    void send(KessTools::Socket& s, const Binary16& id, const P& payload, std::uint32_t reqId) {
        // The wait ID is reqId + 1000, which RefusedRequestsAreAnsweredAndChangeNothing checks in
        // each answer; the payload is written into the message before the frame goes out.
        KessVaro::RequestMsg msg = KessVaroTest::serviceRequest(current, id, mainUnit, reqId, reqId + 1000);
        ASSERT_TRUE(payload.write(msg));
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    }

    // Skips frames until one whose byte 26 equals kind. An empty vector from next ends the loop
    // too, so callers read an empty result as no such frame.
    static std::vector<std::uint8_t> nextOfType(KessTools::Socket& s, std::uint8_t kind) {
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty() || bytes[26] == kind) return bytes;
        }
    }

    // Reads only the frames that are already readable, so frames still on their way are not waited
    // for; the size test keeps a short frame from being read at offset 26.
    static bool hasPendingRequest(KessTools::Socket& s) {
        while (readable(s)) {
            const std::vector<std::uint8_t> bytes = readFrame(s);
            if (bytes.empty()) return false;
            if (bytes.size() > 26 && bytes[26] == KessVaro::EDDIMsgType_Request) return true;
        }
        return false;
    }

    // One SystemChange response as the tests see it; ok is false when no response came, when its
    // data type differs, or when the payload does not read.
    struct Answer {
        bool ok = false;
        std::uint32_t reqId = 0;
        std::uint32_t waitId = 0;
        std::int32_t errorCode = 0;
    };
    static Answer answer(KessTools::Socket& s) {
        Answer a;
        std::vector<std::uint8_t> bytes = nextOfType(s, KessVaro::EDDIMsgType_Response);
        if (bytes.empty()) return a;
        KessVaro::ResponseMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        SystemChangeResponse payload;
        // ok needs both conditions; the IDs and errorCode are copied whatever ok is, and errorCode
        // is taken from the payload as it stands.
        a.ok = msg.getDataType() == KessVaro::ECustomMsgDataType_SystemChangeResponse && payload.read(msg);
        a.reqId = msg.getReqID();
        a.waitId = msg.getWaitID();
        a.errorCode = payload.m_ErrorCode;
        return a;
    }

    // The worker's pass has ended (and with it every change of the frame).
    bool changeDone() { return eventually([&] { return !mng->getSystemChange().isBusy(); }, 60000); }
    // Reads mu.ini back from the configuration folder, so a test sees what a change saved, not
    // what the running frame holds.
    Binary16 savedSystem() {
        KessVaro::MUConf saved;
        EXPECT_TRUE(KessVaro::MUConfSerializer::loadFile(saved, cfgDir(), false));
        return saved.getSystemID();
    }
    std::string systemDir(const Binary16& id) const { return dataDir() + "/System_" + id.toString(); }
    // createSystem's console text is captured and thrown away; only its return code is checked.
    void makeSystem(const Binary16& id) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(0, MUInstanceMng::createSystem(dataDir(), id.toString()));
        ::testing::internal::GetCapturedStderr();
    }

    std::unique_ptr<MUInstanceMng> mng;
    Binary16 current, mainUnit;
};

TEST_F(SystemChangeHost, RefusedRequestsAreAnsweredAndChangeNothing) {
    startHost();
    const Binary16 svc = testId(0x41, 0x01), present = testId(0x66, 0x01);
    makeSystem(present);
    KessTools::Socket& s = service(svc);
    struct Case {
        SystemChangeRequest request;
        std::int32_t expected;
    };
    // Refusals from a real host: receiver type 4, command 5, a switch to the current system, a
    // switch to a system without a folder, a move onto an existing folder, and a switch to the
    // empty ID. Each is answered with its own code.
    const Case cases[] = {
        {changeRequest(3, current, present, 4, {mainUnit}), code(0xFFF00E0F)},
        {changeRequest(5, current, present, 1, {mainUnit}), code(0xFFF00E10)},
        {changeRequest(3, current, current, 1, {mainUnit}), code(0xFFF02BA9)},
        {changeRequest(3, current, testId(0x67, 0x01), 1, {mainUnit}), code(0xFFF00E08)},
        {changeRequest(0, current, present, 1, {mainUnit}), code(0xFFF00E07)},
        {changeRequest(3, current, Binary16::EMPTY, 1, {mainUnit}), code(0xFFF0AA39)},
    };
    // Request IDs run from 101 upward, so each answer can be matched to its request.
    std::uint32_t reqId = 100;
    for (const Case& c : cases) {
        send(s, svc, c.request, ++reqId);
        const Answer a = answer(s);
        ASSERT_TRUE(a.ok) << reqId;
        EXPECT_EQ(reqId, a.reqId);
        EXPECT_EQ(reqId + 1000, a.waitId);
        EXPECT_EQ(c.expected, a.errorCode) << reqId;
    }
    // ReceiverType 3 without IDs addresses no MainUnit: no answer, the next request's comes first.
    send(s, svc, changeRequest(3, current, present, 3, {}), 200);
    // Request 201 is answered like the first row, so seeing its answer first shows that request
    // 200 got none.
    send(s, svc, changeRequest(3, current, present, 4, {mainUnit}), 201);
    EXPECT_EQ(201u, answer(s).reqId);
    // None of the requests reached the worker: it is idle, and the system and the frame's state
    // are unchanged.
    EXPECT_FALSE(mng->getSystemChange().isBusy());
    EXPECT_EQ(current, mng->getSystemID(0));
    EXPECT_EQ(KessVaro::MU_STARTED, hostFrame().getState());
}

TEST_F(SystemChangeHost, OnlyAnAdministratorMayAsk) {
    startHost();
    const Binary16 svc = testId(0x42, 0x01), present = testId(0x66, 0x02);
    makeSystem(present);
    KessTools::Socket& s = service(svc, false);
    // Not logged on: the request is refused before anybody looks at it.
    send(s, svc, changeRequest(3, current, present, 1, {mainUnit}), 6);
    // The refusal for a service that is not logged on is a GenericResponse, which answer() would
    // not read, so the frame is decoded here.
    const std::vector<std::uint8_t> bytes = nextOfType(s, KessVaro::EDDIMsgType_Response);
    ASSERT_FALSE(bytes.empty());
    KessVaro::ResponseMsg refused(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    KessVaro::GenericResponse generic;
    ASSERT_TRUE(generic.read(refused));
    EXPECT_EQ(code(0xFFF02B87), generic.m_ErrorCode);

    // Logged on as a user without administrator rights.
    {
        // The store's lock is held while the user is made, named "clerk", given the digest of "pw"
        // and registered; the handle is freed afterwards.
        KessVaro::ObjManager& store = *hostFrame().getObjMng();
        KessTools::CriticalSection::Lock lock(store.getLock());
        KessVaro::ObjHandle* h = nullptr;
        ASSERT_EQ(0, store.newObj(h, MUFrame::USER_TYPE, testId(0x42, 0x09), 1, Binary16::EMPTY));
        ASSERT_LE(0, store.setAttribUnsave(h, false, 1, Binary16::EMPTY, 3, std::wstring(L"clerk"), false));
        const Binary16 digest = KessVaro::buildPasswordDigest(L"pw");
        ASSERT_LE(0, store.setAttribUnsave<KessVaro::DT::Binary16>(h, false, 1, Binary16::EMPTY, 4, &digest, 1, false));
        ASSERT_EQ(0, store.registerObjImplicit(h, Binary16::EMPTY, false));
        KessVaro::freeObjHandle(&store, h);
    }
    KessVaro::LogOnRequest logOn;
    logOn.m_Username = L"clerk";
    logOn.m_Passwd = KessVaro::buildPasswordDigest(L"pw");
    logOn.m_ServiceID = svc;
    logOn.m_SystemID = current;
    logOn.m_ServiceCat = 2;
    // This log-on uses that user's name and digest, so it is accepted as that user.
    send(s, svc, logOn, 1);
    ASSERT_FALSE(nextOfType(s, KessVaro::EDDIMsgType_Response).empty());
    // Once logged on, the request is looked at and answered as a SystemChangeResponse, with a code
    // other than the one in the refusal above.
    send(s, svc, changeRequest(3, current, present, 1, {mainUnit}), 7);
    const Answer a = answer(s);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(code(0xFFF02B5A), a.errorCode);
    EXPECT_FALSE(mng->getSystemChange().isBusy());
    EXPECT_EQ(current, mng->getSystemID(0));
}

TEST_F(SystemChangeHost, ForwardedToTheListedServicesOnly) {
    startHost();
    const Binary16 asking = testId(0x43, 0x01), listed = testId(0x43, 0x02), other = testId(0x43, 0x03);
    KessTools::Socket& a = service(asking);
    // b and c are connected without logging on; only b is listed in the request.
    KessTools::Socket& b = service(listed, false);
    KessTools::Socket& c = service(other, false);
    // A copy with receiver type 0 and only the listed service in the IDs, so no MainUnit and no
    // other service is addressed.
    const SystemChangeRequest request = changeRequest(1, current, testId(0x68, 0x01), 0, {listed});
    send(a, asking, request, 30);
    // The next answer on the same link comes after the forwarding of the first request.
    send(a, asking, changeRequest(3, current, current, 4, {mainUnit}), 31);
    const Answer first = answer(a);
    // Request 30 gets no answer of its own on this link, so the first answer there belongs to
    // request 31; the error code is printed on a mismatch.
    EXPECT_EQ(31u, first.reqId) << first.errorCode;

    const std::vector<std::uint8_t> forwarded = nextOfType(b, KessVaro::EDDIMsgType_Request);
    ASSERT_FALSE(forwarded.empty());
    KessVaro::RequestMsg msg(forwarded.data(), static_cast<std::uint32_t>(forwarded.size()));
    EXPECT_EQ(KessVaro::ECustomMsgDataType_SystemChangeRequest, msg.getDataType());
    // The forwarded request keeps the asking service as its requester, and keeps the payload's
    // destination and command.
    EXPECT_EQ(asking, msg.getRequesterID());
    SystemChangeRequest received;
    ASSERT_TRUE(received.read(msg));
    EXPECT_EQ(request.m_DestSystemID, received.m_DestSystemID);
    EXPECT_EQ(1, received.m_Cmd);
    // c is connected but not listed, so no request may be waiting for it.
    EXPECT_FALSE(hasPendingRequest(c));
    // Forwarding alone starts no worker.
    EXPECT_FALSE(mng->getSystemChange().isBusy());
}

TEST_F(SystemChangeHost, AcceptedSwitchRestartsTheFrameOnTheDestination) {
    startHost();
    const Binary16 svc = testId(0x44, 0x01), dest = testId(0x69, 0x01);
    makeSystem(dest);
    KessTools::Socket& s = service(svc);
    // Captures from INFO upward so that the worker's log line can be found.
    LogCapture log(KessTools::ELogLevel_INFO);
    send(s, svc, changeRequest(3, current, dest, 1, {mainUnit}), 40);
    const Answer a = answer(s);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(40u, a.reqId);
    EXPECT_EQ(0, a.errorCode);
    ASSERT_TRUE(changeDone());

    // The line names both systems and the request's fields; its location must start with
    // "MUSystemChange(", which rfind from position 0 tests.
    const std::string line = "changing system from " + current.toString() + " to " + dest.toString() +
                             ", m_Cmd=3, m_ReceiverType=1, m_DestSystemName=, m_bUseDestSystem=true";
    bool logged = false;
    for (const LogCapture::Line& l : log.lines())
        logged |= l.message == line && l.level == KessTools::ELogLevel_INFO && l.location.rfind("MUSystemChange(", 0) == 0;
    EXPECT_TRUE(logged);
    // After the switch, frame 0 runs on dest, mu.ini names dest, and the old system's folder keeps
    // its snapshot.
    EXPECT_EQ(dest, mng->getSystemID(0));
    EXPECT_EQ(KessVaro::MU_STARTED, hostFrame().getState());
    EXPECT_EQ(dest, savedSystem());
    EXPECT_TRUE(std::filesystem::exists(systemDir(current) + "/public.osd"));
    // The old link went with the old frame.
    EXPECT_TRUE(nextOfType(s, KessVaro::EDDIMsgType_Response).empty());
}

TEST_F(SystemChangeHost, CopyWithoutTheDestinationRestartsOnTheSameSystem) {
    startHost();
    const Binary16 svc = testId(0x45, 0x01), dest = testId(0x6A, 0x01);
    KessTools::Socket& s = service(svc);
    LogCapture log(KessTools::ELogLevel_INFO);
    // With useDest 0 the copy is made, but the frame stays on its system and mu.ini keeps naming
    // that system.
    send(s, svc, changeRequest(1, current, dest, 1, {mainUnit}, 0), 50);
    EXPECT_EQ(0, answer(s).errorCode);
    ASSERT_TRUE(changeDone());
    EXPECT_TRUE(std::filesystem::exists(systemDir(dest) + "/public.osd"));
    EXPECT_EQ(current, mng->getSystemID(0));
    EXPECT_EQ(current, savedSystem());
    EXPECT_EQ(KessVaro::MU_STARTED, hostFrame().getState());
    // The log line shows m_bUseDestSystem=false, the flag the copy went by.
    EXPECT_TRUE(log.contains("m_Cmd=1, m_ReceiverType=1, m_DestSystemName=, m_bUseDestSystem=false"));
    // Restarted: the old link is gone.
    EXPECT_TRUE(nextOfType(s, KessVaro::EDDIMsgType_Response).empty());
}

TEST_F(SystemChangeHost, CreateWithoutTheDestinationLeavesTheFrameRunning) {
    startHost();
    const Binary16 svc = testId(0x46, 0x01), dest = testId(0x6B, 0x01);
    KessTools::Socket& s = service(svc);
    // A create with useDest 0 makes the folder but neither stops nor restarts the frame.
    send(s, svc, changeRequest(4, current, dest, 1, {mainUnit}, 0), 60);
    EXPECT_EQ(0, answer(s).errorCode);
    ASSERT_TRUE(changeDone());
    const std::string folder = systemDir(dest);
    // A new system folder holds exactly one file, the 64-byte public.osd.
    EXPECT_EQ(64u, std::filesystem::file_size(folder + "/public.osd"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(1u, entries);
    EXPECT_EQ(current, mng->getSystemID(0));
    // The same link still serves.
    send(s, svc, changeRequest(3, current, current, 4, {mainUnit}), 61);
    EXPECT_EQ(61u, answer(s).reqId);
}

TEST_F(SystemChangeHost, ALogFolderSetByHandStaysTheDefaultOneFollows) {
    const Binary16 dest = testId(0x6C, 0x01);
    conf.Logging.Enabled = true;
    conf.Logging.LogOutChannels = KessTools::ELogChannel_FILE;
    // The default log folder is built from the data path and a SystemID. The first case starts on
    // the current system's default and must follow to dest's default; the second is set by hand
    // and must stay.
    const std::wstring data = conf.getDataPath();
    struct Case {
        std::wstring path;
        std::wstring expected;
    };
    const std::wstring byHand = KessTypes::Convert::toWString(m_Dir / "mylogs/");
    const Case cases[] = {
        {KessVaro::getDefaultLogDir(data, conf.getSystemID(), false), KessVaro::getDefaultLogDir(data, dest, false)},
        {byHand, byHand},
    };
    // startHost writes mu.ini from conf, which still names the first system, so each case switches
    // from the same system; dest's folder is removed first so that makeSystem makes it anew.
    for (const Case& c : cases) {
        conf.Logging.FilePath = c.path;
        std::filesystem::remove_all(systemDir(dest));
        startHost();
        makeSystem(dest);
        const Binary16 svc = testId(0x47, 0x01);
        KessTools::Socket& s = service(svc);
        send(s, svc, changeRequest(3, current, dest, 1, {mainUnit}), 70);
        EXPECT_EQ(0, answer(s).errorCode);
        ASSERT_TRUE(changeDone());
        EXPECT_EQ(dest, mng->getSystemID(0));
        // The running frame's configuration and the saved mu.ini must both carry the expected
        // path, and that folder must exist.
        EXPECT_EQ(c.expected, hostFrame().getConf().Logging.FilePath);
        KessVaro::MUConf saved;
        ASSERT_TRUE(KessVaro::MUConfSerializer::loadFile(saved, cfgDir(), false));
        EXPECT_EQ(c.expected, saved.Logging.FilePath);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
        // The host ends here so that the next case can start its own host on the same folders.
        mng.reset();
    }
}

TEST_F(SystemChangeHost, ARequestWhileTheWorkerRunsIsRefusedAsBusy) {
    startHost();
    const Binary16 svc = testId(0x48, 0x01), dest = testId(0x6D, 0x01), second = testId(0x6D, 0x02);
    makeSystem(dest);
    makeSystem(second);
    KessTools::Socket& s = service(svc);
    {
        // The worker waits for the frame's life cycle while the link still runs.
        std::lock_guard<std::recursive_mutex> hold(hostFrame().getLifeCycleLock());
        // The switch is answered at once, before the worker gets the lock.
        send(s, svc, changeRequest(3, current, dest, 1, {mainUnit}), 80);
        EXPECT_EQ(0, answer(s).errorCode);
        send(s, svc, changeRequest(3, current, second, 1, {mainUnit}), 81);
        const Answer busy = answer(s);
        EXPECT_EQ(81u, busy.reqId);
        // The worker waits on the held lock, so the second switch is refused as busy.
        EXPECT_EQ(code(0xFFF02B5F), busy.errorCode);
        EXPECT_TRUE(mng->getSystemChange().isBusy());
    }
    // With the lock released, the first switch runs to its end; the refused one never ran.
    ASSERT_TRUE(changeDone());
    EXPECT_EQ(dest, mng->getSystemID(0));
    EXPECT_EQ(dest, savedSystem());
}

TEST_F(SystemChangeHost, TheHostGoesDownOnlyAfterTheRunningChange) {
    startHost();
    const Binary16 svc = testId(0x4C, 0x01), dest = testId(0x71, 0x01);
    makeSystem(dest);
    KessTools::Socket& s = service(svc);
    // deinit is started while the lock is held, so it begins while the worker is still blocked.
    std::thread host;
    {
        std::lock_guard<std::recursive_mutex> hold(hostFrame().getLifeCycleLock());
        send(s, svc, changeRequest(3, current, dest, 1, {mainUnit}), 85);
        EXPECT_EQ(0, answer(s).errorCode);
        // The host's deinit waits for the worker, which waits for the frame.
        host = std::thread([&] { mng->deinit(); });
    }
    // join returns after deinit. The frames are gone, the worker is idle and mu.ini names dest, so
    // the change ran to its end first.
    host.join();
    EXPECT_TRUE(mng->getFrames().empty());
    EXPECT_FALSE(mng->getSystemChange().isBusy());
    EXPECT_EQ(dest, savedSystem());
}

TEST_F(SystemChangeHost, AFailedSwitchRestartsTheFrameOnItsSystem) {
    startHost();
    const Binary16 svc = testId(0x49, 0x01), broken = testId(0x6E, 0x01);
    // A folder without a snapshot passes the check and fails the switch.
    std::filesystem::create_directories(systemDir(broken));
    KessTools::Socket& s = service(svc);
    LogCapture log(KessTools::ELogLevel_ERROR);
    send(s, svc, changeRequest(3, current, broken, 1, {mainUnit}), 90);
    EXPECT_EQ(0, answer(s).errorCode);
    ASSERT_TRUE(changeDone());
    // Two ERROR lines: the switch's own line about the missing destination, then the worker's line
    // about the whole change.
    EXPECT_TRUE(log.contains("switchSystem failed, destination System with SystemID " + broken.toString() +
                             " not available"));
    EXPECT_TRUE(log.contains("changing system from " + current.toString() + " to " + broken.toString() + " failed"));
    // The frame runs again on current, and mu.ini still names it.
    EXPECT_EQ(current, mng->getSystemID(0));
    EXPECT_EQ(current, savedSystem());
    EXPECT_EQ(KessVaro::MU_STARTED, hostFrame().getState());
    // The restarted frame serves services again.
    const Binary16 again = testId(0x49, 0x02);
    KessTools::Socket& t = service(again);
    send(t, again, changeRequest(3, current, current, 4, {mainUnit}), 91);
    // The same code as for receiver type 4 in RefusedRequestsAreAnsweredAndChangeNothing, which
    // shows the new link is served.
    EXPECT_EQ(code(0xFFF00E0F), answer(t).errorCode);
}

TEST_F(SystemChangeHost, AMoveThatCannotSaveTakesTheFolderBackAndRestarts) {
    startHost();
    const Binary16 svc = testId(0x4B, 0x01), dest = testId(0x70, 0x01);
    KessTools::Socket& s = service(svc);
    // "mu.ini" cannot be replaced: a folder with content holds its name.
    std::filesystem::remove(cfgDir() + "/mu.ini");
    std::filesystem::create_directories(cfgDir() + "/mu.ini/held");
    LogCapture log(KessTools::ELogLevel_ERROR);
    // A move to a system without a folder passes the check; it is answered with 0 and fails only
    // in the worker.
    send(s, svc, changeRequest(0, current, dest, 1, {mainUnit}), 97);
    EXPECT_EQ(0, answer(s).errorCode);
    ASSERT_TRUE(changeDone());
    // The worker logs the failed move with its code. The snapshot is back in the current folder,
    // no dest folder remains, and the frame runs on current.
    EXPECT_TRUE(log.contains("changing system from " + current.toString() + " to " + dest.toString() +
                             " failed, m_Cmd=0. Error code=" + std::to_string(code(0xFFF00E06))));
    EXPECT_TRUE(std::filesystem::exists(systemDir(current) + "/public.osd"));
    EXPECT_FALSE(std::filesystem::exists(systemDir(dest)));
    EXPECT_EQ(current, mng->getSystemID(0));
    EXPECT_EQ(KessVaro::MU_STARTED, hostFrame().getState());
}

TEST_F(SystemChangeHost, NeitherTheRunningSystemNorTheOneOfMuIniIsRemoved) {
    startHost();
    const Binary16 svc = testId(0x4D, 0x01), next = testId(0x72, 0x01), spare = testId(0x72, 0x02);
    makeSystem(next);
    makeSystem(spare);
    KessTools::Socket& s = service(svc);
    LogCapture log(KessTools::ELogLevel_ERROR);
    // Matches only the start of the refusal line, at ERROR level; the folder part of the line is
    // left out.
    const auto refusedLine = [&](const Binary16& id) {
        return log.contains(
            "removing System " + id.toString() + " failed, it is the System that the MainUnit of mu.ini in '",
            KessTools::ELogLevel_ERROR);
    };
    // Removing the running system is refused at once with the code for a change to the current
    // system, and the refusal is logged.
    send(s, svc, changeRequest(2, current, current, 1, {mainUnit}), 110);
    EXPECT_EQ(code(0xFFF02BA9), answer(s).errorCode);
    EXPECT_TRUE(refusedLine(current));

    // "mu.ini" names another system now (set while this MainUnit runs): the next start runs that one.
    conf.setSystemID(next);
    writeConf();
    // next is not the running system, but mu.ini now names it, so its removal is refused too.
    send(s, svc, changeRequest(2, current, next, 1, {mainUnit}), 111);
    EXPECT_EQ(code(0xFFF02BA9), answer(s).errorCode);
    EXPECT_TRUE(refusedLine(next));
    EXPECT_FALSE(mng->getSystemChange().isBusy());

    // Any other system goes.
    send(s, svc, changeRequest(2, current, spare, 1, {mainUnit}), 112);
    EXPECT_EQ(0, answer(s).errorCode);
    ASSERT_TRUE(changeDone());
    EXPECT_FALSE(std::filesystem::exists(systemDir(spare)));
    // The running system and the system of mu.ini keep their snapshots.
    for (const Binary16& id : {current, next})
        EXPECT_TRUE(std::filesystem::exists(systemDir(id) + "/public.osd")) << id;
    EXPECT_EQ(current, mng->getSystemID(0));
    EXPECT_EQ(KessVaro::MU_STARTED, hostFrame().getState());
}

TEST_F(SystemChangeHost, AFrameWithoutAnOwnerAnswersAsNotHandled) {
    // This frame is made by the fixture, not by a host, so no MUInstanceMng owns it.
    MUFrame& f = makeFrame(true);
    const Binary16 svc = testId(0x4A, 0x01);
    KessTools::Socket& s = connectService(svc);
    // With no host, current and mainUnit come from conf and muId.
    current = conf.getSystemID();
    mainUnit = muId();
    send(s, svc, changeRequest(3, current, testId(0x6F), 1, {mainUnit}), 95);
    const std::vector<std::uint8_t> bytes = nextOfType(s, KessVaro::EDDIMsgType_Response);
    ASSERT_FALSE(bytes.empty());
    KessVaro::ResponseMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The answer is a GenericResponse that names the request's data type and carries its own code;
    // the frame keeps running.
    EXPECT_EQ(KessVaro::ECustomMsgDataType_GenericResponse, msg.getDataType());
    EXPECT_EQ(95u, msg.getReqID());
    KessVaro::GenericResponse generic;
    ASSERT_TRUE(generic.read(msg));
    EXPECT_EQ(KessVaro::ECustomMsgDataType_SystemChangeRequest, generic.m_ResponseType);
    EXPECT_EQ(code(0xFFF05C29), generic.m_ErrorCode);
    EXPECT_EQ(KessVaro::MU_STARTED, f.getState());
}

}  // namespace
}  // namespace KessVaroTest
