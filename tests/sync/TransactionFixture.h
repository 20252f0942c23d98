/*
 * Test support for transaction commits: it starts a MainUnit frame, drives raw services over the
 * local link, and reads back what the MainUnit answers and publishes. FolderHistory stands in for
 * the history manager with real period folders under one root. It keeps transaction copies as
 * sibling "hist-trans" folders that are copied, dropped or renamed back, and it records whether
 * the snapshot's copy existed at each of those steps. TransactionFixture starts a frame with that
 * history and logs on background services. It builds and registers APP_TYPE objects and sends the
 * messages of a commit in order: first request, follow-up, objects, closing message. transAnswer
 * and pendingTransPublishes then pick the replies out of the socket's frames.
 */
#pragma once
// A started MainUnit frame with the build's transaction handling and a history manager that keeps
// real period folders, raw services on its local link, and the messages of a commit.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "KessTools/CriticalSection.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/TransactionPayloads.h"
#include "ddi/messages/TransactionRecords.h"
#include "files/BinFileMng.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"
#include "sync/LogOnFixture.h"
#include "mainunit/MUAccessRights.h"
#include "sync/TransactionMU.h"

namespace KessVaroTest {

// History period folders under a real root: every change notice appends a line to the newest
// period folder's file, and the transaction copies are plain directory copies.
class FolderHistory : public KessVaro::MUHistoryManager {
public:
    explicit FolderHistory(std::filesystem::path root) : m_Root(std::move(root)) {}
    std::int32_t init(KessVaro::ObjManager*, KessVaro::SelectConf*, const std::string&, const KessVaro::HistoryConf&,
                      std::int32_t) override {
        std::filesystem::create_directories(m_Root / "hist20261214000000");
        return 0;
    }
    std::int32_t backupHistFiles(const std::string&) override { return 0; }
    std::int32_t rmHistTransFiles() override {
        // The flag is sampled before anything is removed, so a test can check that the snapshot's
        // copy was already gone when the history copies were dropped.
        m_bSnapshotCopyAtDrop = std::filesystem::exists(m_SnapshotCopy);
        for (const auto& d : folders("hist-trans")) std::filesystem::remove_all(d);
        return 0;
    }
    std::int32_t cpHist2HistTransFiles() override {
        m_bSnapshotCopyAtCopy = std::filesystem::exists(m_SnapshotCopy);
        for (const auto& d : periods()) {
            std::error_code ec;
            // A period folder "hist" + X is copied to "hist-trans" + X. With the error_code
            // overload a failed copy returns -1 instead of throwing, and any copies already made
            // stay in place.
            std::filesystem::copy(d, m_Root / ("hist-trans" + d.filename().string().substr(4)),
                                  std::filesystem::copy_options::recursive, ec);
            if (ec) return -1;
        }
        return 0;
    }
    std::int32_t mvHistTransFiles2Hist() override {
        m_bSnapshotCopyAtPutBack = std::filesystem::exists(m_SnapshotCopy);
        const auto copies = folders("hist-trans");
        if (copies.empty()) return static_cast<std::int32_t>(0xFFF06FA4);
        for (const auto& c : copies) {
            // substr(10) strips "hist-trans", so "hist-trans" + X goes back to "hist" + X.
            const auto target = m_Root / ("hist" + c.filename().string().substr(10));
            // The period folder is removed first because renaming onto an existing non-empty
            // directory fails.
            std::filesystem::remove_all(target);
            std::filesystem::rename(c, target);
        }
        return 0;
    }
    void getAllHistFiles(std::vector<std::string>&) override {}
    // A disk that fails to take the history's writes; onSync runs where the commit waits for them.
    bool syncHistFiles() override {
        // The hook runs before the result is reported, which lets a test change files at the
        // moment the commit waits for the history's writes.
        if (m_OnSync) m_OnSync();
        return !m_bSyncFails;
    }
    std::string getHistRoot() const override { return m_Root.string(); }
    void releaseTransfer() override {}
    // Each object notice appends one line to the last period folder, so content() changes after
    // any notified commit.
    std::int32_t notifyObj(KessVaro::ObjHandle*&) override { return note(); }
    std::int32_t notifyObjGroups(KessVaro::ObjHandle*&, const std::vector<std::uint8_t>&) override { return note(); }
    std::int32_t notifyGroup(KessVaro::ObjHandle*&, std::uint8_t, KessVaro::Group&, std::uint64_t,
                             std::uint16_t) override {
        return 0;
    }

    std::vector<std::filesystem::path> folders(const std::string& prefix) const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(m_Root))
            if (e.is_directory() && e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::filesystem::path> periods() const {
        std::vector<std::filesystem::path> out;
        for (const auto& d : folders("hist"))
            if (d.filename().string().rfind("hist-trans", 0) != 0) out.push_back(d);
        return out;
    }
    // Every file below the period folders with its content.
    std::map<std::string, std::string> content() const {
        std::map<std::string, std::string> out;
        for (const auto& d : periods())
            for (const auto& f : std::filesystem::recursive_directory_iterator(d))
                if (f.is_regular_file()) out[std::filesystem::relative(f.path(), m_Root).string()] = readAll(f.path());
        return out;
    }
    static std::string readAll(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        // The whole file is read as binary, and a file that cannot be opened reads as an empty
        // string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::atomic<bool> m_bSyncFails{false};
    std::function<void()> m_OnSync;
    // The snapshot's copy marks a change that has not committed: whether it stood when the history
    // copies were last taken, dropped and put back.
    std::filesystem::path m_SnapshotCopy;
    bool m_bSnapshotCopyAtCopy = false, m_bSnapshotCopyAtDrop = false, m_bSnapshotCopyAtPutBack = false;

private:
    std::int32_t note() {
        const auto p = periods();
        if (p.empty()) return 0;
        std::ofstream(p.back() / "changes.ohd", std::ios::app) << "change\n";
        return 0;
    }
    std::filesystem::path m_Root;
};

class TransactionFixture : public LogOnFixture {
protected:
    static constexpr std::uint32_t APP_TYPE = 23;  // attribute 5 an ID

    void TearDown() override {
        // The kept handles are freed through the store before the base class tears down.
        for (KessVaro::ObjHandle*& h : m_Objects) KessVaro::freeObjHandle(&store(), h);
        LogOnFixture::TearDown();
    }
    // Released when the test ends.
    KessVaro::ObjHandle* keep(KessVaro::ObjHandle* h) {
        m_Objects.push_back(h);
        return h;
    }

    // The frame with the build's collaborators, the folder history unless told otherwise (then the
    // build's recorder).
    KessVaro::MUFrame& startTransactionFrame(bool withHistory = true) {
        // On this path the build's own history maker is used, and m_pHistory is not set.
        if (!withHistory) return startTransactionFrame(KessVaro::getMUFrameFeatures().makeHistory);
        return startTransactionFrame([this](KessVaro::MUFrame&) {
            // The frame owns the history, and m_pHistory only observes it while that frame lives.
            auto made = std::make_unique<FolderHistory>(m_Dir / "history");
            m_pHistory = made.get();
            return KessVaro::MUHistoryParts{std::move(made), nullptr};
        });
    }
    // The frame with the build's collaborators and the history parts that makeHistory makes.
    KessVaro::MUFrame& startTransactionFrame(std::function<KessVaro::MUHistoryParts(KessVaro::MUFrame&)> makeHistory) {
        KessVaro::MUFeatureSet features = KessVaro::getMUFrameFeatures();
        // The authentication is made as usual, and a raw pointer to it is kept in m_pAuth.
        features.makeAuthentication = [this](KessVaro::MUFrame& f) {
            auto made = std::make_unique<KessVaro::Authentication>(f);
            m_pAuth = made.get();
            return made;
        };
        features.makeHistory = std::move(makeHistory);
        return makeFrame(true, std::move(features));
    }
    // Tests reach the statistics and dropStale through this; the frame's transaction handler is
    // expected to be a TransactionMU.
    KessVaro::TransactionMU& transactions() { return *dynamic_cast<KessVaro::TransactionMU*>(frame->getTransaction()); }

    // A raw service, logged on as a background service.
    KessTools::Socket& loggedOnService(const KessTypes::Binary16& id) {
        KessTools::Socket& s = connectService(id, false);
        request(s, id, backgroundLogOn(id, conf.getSystemID()), 2, 0);
        // EXPECT rather than ASSERT, so the socket is returned even if the log-on was refused.
        EXPECT_EQ(0, answer<KessVaro::LogOnResponse>(s).m_ErrorCode);
        return s;
    }

    // A free object of APP_TYPE with attribute 5 = value.
    KessVaro::ObjHandle* appObject(const KessTypes::Binary16& id, const KessTypes::Binary16& value,
                                   std::uint64_t time = 1000) {
        using namespace KessVaro;
        // The Unsave attribute setter relies on the store lock taken here. The time argument
        // stamps the attribute: tests pass 1500 or the current time to be later than the 1000 of
        // registerApp.
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, store().newObj(h, APP_TYPE, id, 1, KessTypes::Binary16::EMPTY));
        EXPECT_LE(0, store().setAttribUnsave<DT::ID>(h, false, time, KessTypes::Binary16::EMPTY, 5, &value, 1, false));
        return h;
    }
    // The object registered and written to "public.osd".
    void registerApp(const KessTypes::Binary16& id, const KessTypes::Binary16& value) {
        // appObject takes and releases the lock by itself, so the lock is taken again only for
        // registering and writing.
        KessVaro::ObjHandle* h = appObject(id, value);
        KessTools::CriticalSection::Lock lock(store().getLock());
        ASSERT_EQ(0, store().registerObj(h, KessTypes::Binary16::EMPTY, false));
        ASSERT_EQ(0, frame->getBinFileMng()->writeObject(h));
        // Only this handle is freed; the registered object stays in the store and in the file.
        KessVaro::freeObjHandle(&store(), h);
    }
    KessTypes::Binary16 appValue(const KessTypes::Binary16& id) { return attrib<KessVaro::DT::ID>(APP_TYPE, id, 5); }

    // A subscription of a raw service to the APP_TYPE objects whose attribute 5 has the value.
    void subscribe(const KessTypes::Binary16& service, const KessTypes::Binary16& value) {
        using namespace KessVaro;
        ObjManager*& s = frame->getObjMng();
        ServiceEntry* entry = frame->getOwnMUEntry()->getService(service);
        ASSERT_NE(nullptr, entry);
        {
            KessTools::CriticalSection::Lock lock(s->getLock());
            ObjHandle* statement = nullptr;
            // The statement selects APP_TYPE objects whose attribute 5 equals value. Attribute 15
            // marks it as a subscription, and it is registered under the service before being
            // added as that service's filter.
            ASSERT_EQ(0, Statement::attribute(*s, 5, EOperator_EQ, value, statement, 1, KessTypes::Binary16::EMPTY));
            const unsigned char kind = EFilterKind_SUBSCRIBE;
            ASSERT_LE(0, s->setAttribUnsave<DT::Byte>(statement, false, 1, service, 15, &kind, 1, false));
            ASSERT_EQ(0, s->registerObj(statement, service, false));
            ASSERT_EQ(0, entry->addFilter(s, statement, frame->getSelectConf()));
            freeObjHandleUnsave(s, statement);
        }
        // The entry from getService is released outside the lock scope once the filter is in
        // place.
        frame->getOwnMUEntry()->releaseService(entry);
    }

    KessVaro::TransactionRequest commitRequest(std::uint64_t transId, std::uint8_t followUp,
                                               std::uint64_t commitTime = 2000) {
        KessVaro::TransactionRequest r;
        r.m_TransID = transId;
        r.m_CreationTime = 500;
        r.m_CommitTime = commitTime;
        r.m_OriginID = testId(0x0B, 0x01);
        // followUp 0 opens a transaction, while 1 continues one already open and gets no answer of
        // its own.
        r.m_FollowUp = followUp;
        return r;
    }

    // A transaction publication of the service: the object behind the head, or the closing one.
    void publish(KessTools::Socket& s, const KessTypes::Binary16& service, std::uint64_t transId, std::uint32_t state,
                 KessVaro::ObjHandle* object = nullptr) {
        using namespace KessVaro;
        PublishMsg msg;
        msg.setSystemID(conf.getSystemID());
        msg.setSender(EDDIEndpointType_Service, service);
        msg.setReceiver(EDDIEndpointType_MainUnit, muId());
        msg.setPublisher(EDDIEndpointType_Service, service);
        TransPublishObj head;
        head.m_TransID = transId;
        // State 0 carries the object written after the head, and state 2 is the closing message
        // that starts the execution.
        head.m_State = state;
        head.m_RequesterID = service;
        ASSERT_TRUE(head.write(msg));
        if (object) {
            KessTools::CriticalSection::Lock lock(store().getLock());
            ObjProps props;
            ObjHandle* h = object;
            ASSERT_EQ(0, store().getObjProperties(h, props));
            // The object is written under the store lock, after the head in the same message.
            ASSERT_EQ(0, writeTransObj(&store(), h, props, msg));
        }
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    }

    // Commit with the given objects: first request, follow-up, the objects, the closing message.
    // Returns the State 0 answer's code.
    std::int32_t commit(KessTools::Socket& s, const KessTypes::Binary16& service, std::uint64_t transId,
                        const std::vector<KessVaro::ObjHandle*>& objects, std::uint64_t commitTime = 2000) {
        // Request IDs are 40 and 41. The tests expect the execution's answer to carry 41, because
        // the follow-up refreshes the entry.
        request(s, service, commitRequest(transId, 0, commitTime), 40, 7);
        const KessVaro::TransactionResponse accepted = transAnswer(s, nullptr);
        EXPECT_EQ(0, accepted.m_State);
        // If the first request is refused, no follow-up, object or closing message is sent.
        if (accepted.m_ErrorCode != 0) return accepted.m_ErrorCode;
        request(s, service, commitRequest(transId, 1, commitTime), 41, 7);
        for (KessVaro::ObjHandle* h : objects) publish(s, service, transId, 0, h);
        publish(s, service, transId, 2);
        return 0;
    }

    struct TransPublished {
        KessTypes::Binary16 id;
        std::uint32_t state;
    };
    static void noteTransPublish(const std::vector<std::uint8_t>& bytes, std::vector<TransPublished>& out) {
        // Byte 26 of a frame holds the message type, and frames too short to have it are ignored.
        // Only publications carrying a TransPublishObj are recorded, each as its object's ID and
        // state.
        if (bytes.size() <= 26 || bytes[26] != KessVaro::EDDIMsgType_Publish) return;
        KessVaro::PublishMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (msg.getDataType() != KessVaro::ECustomMsgDataType_TransPublishObj) return;
        KessVaro::TransPublishObj head;
        if (head.read(msg) && KessVaro::readObjHeader(head.m_ObjHeader, msg))
            out.push_back({head.m_ObjHeader.ID, head.m_State});
    }
    // The transaction publications already waiting on the socket.
    static std::vector<TransPublished> pendingTransPublishes(KessTools::Socket& s) {
        std::vector<TransPublished> out;
        while (readable(s)) noteTransPublish(readFrame(s), out);
        return out;
    }
    // The next transaction answer; the transaction publications before it go into published.
    static KessVaro::TransactionResponse transAnswer(KessTools::Socket& s, std::vector<TransPublished>* published) {
        KessVaro::TransactionResponse response;
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            // When next yields no frame, the test fails and a default-constructed response is
            // returned.
            if (bytes.empty()) {
                ADD_FAILURE() << "no answer";
                return response;
            }
            // Publications before the answer are recorded only when a list is given; otherwise
            // they are consumed and lost.
            if (published) noteTransPublish(bytes, *published);
            if (bytes[26] != KessVaro::EDDIMsgType_Response) continue;
            KessVaro::ResponseMsg msg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            // Responses of other data types are skipped until a transaction response arrives.
            if (msg.getDataType() != KessVaro::ECustomMsgDataType_TransactionResponse) continue;
            EXPECT_TRUE(response.read(msg));
            return response;
        }
    }

    std::string snapshotPath() { return frame->getBinFileMng()->getSnapshotPath(); }

    // Set only when the frame was started with FolderHistory.
    FolderHistory* m_pHistory = nullptr;
    std::vector<KessVaro::ObjHandle*> m_Objects;
};

}  // namespace KessVaroTest
