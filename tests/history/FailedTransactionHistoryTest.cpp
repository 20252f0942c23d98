// A service's transaction that fails on a MainUnit whose history is recorded leaves the history as
// if it had never been: no period snapshot, no history file and no read of the time names one of
// its objects, also when the newest period has run out by then, so that putting the history back
// begins a new period; and what the history selects afterwards is what it selected before.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HistoryFiles.h"
#include "HistoryFixture.h"
#include "KessTools/KMTime.h"
#include "KessVaro/HistObjList.h"
#include "files/PageFile.h"
#include "files/SnapshotReader.h"
#include "history/History.h"
#include "support/LogCapture.h"
#include "sync/TransactionFixture.h"

namespace KessVaroTest {
namespace {
// Named, as other tests of the binary use the same identifier names.
namespace failedtx {

using KessTools::CriticalSection;

const Binary16 kRequester = testId(0x5E, 0x31);
const Binary16 kFilter = testId(0x44, 0x09);
const Binary16 kA = testId(0xA2, 0x01), kB = testId(0xA2, 0x02);
const Binary16 kOld = testId(0x1D, 0x11), kNew = testId(0x1D, 0x12), kOther = testId(0x1D, 0x13);

// Refuses the n-th snapshot write from now on, that one alone: a disk that fails one write. The
// MainUnit writes under the store lock, which is held while the hook is set and taken away.
class OneWriteRefused {
public:
    OneWriteRefused(ObjManager& store, int n) : m_Store(store) {
        CriticalSection::Lock lock(store.getLock());
        setPageWriteHook([this, n](std::uint64_t, std::size_t) { return ++m_nWrites != n; });
    }
    ~OneWriteRefused() {
        CriticalSection::Lock lock(m_Store.getLock());
        setPageWriteHook({});
    }
    OneWriteRefused(const OneWriteRefused&) = delete;
    OneWriteRefused& operator=(const OneWriteRefused&) = delete;

private:
    ObjManager& m_Store;
    std::atomic<int> m_nWrites{0};
};

// The objects a snapshot file holds.
std::set<std::string> snapshotObjects(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::set<std::string> ids;
    ObjDump record;
    std::uint64_t at = 0;
    for (std::uint64_t from = PAGE_FILE_HEADER_SIZE; findNextValidObject(in, from, record, at);
         from = at + OBJ_DUMP_SIZE)
        ids.insert(record.getObjID().toString());
    return ids;
}

class FailedTransactionHistory : public TransactionFixture {
protected:
    // The build's recorder and history requests on their own root, with a history filter of
    // type 449 selecting the APP_TYPE objects (whose attribute 5 is `where`, when it is given),
    // registered before the recorder starts; the recorder's clock runs m_Ahead ahead of the
    // system's.
    MUFrame& startWithHistory(const Binary16& where = Binary16::EMPTY) {
        std::filesystem::create_directories(root());
        conf.History.HistEnabled = true;
        conf.History.HistPath = KessTypes::Convert::toWString(root() + "/");
        conf.History.FilterIDs.clear(KessTypes::EDataType_ID);
        conf.History.FilterIDs.addID(kFilter);
        return startTransactionFrame([this, where](MUFrame& f) {
            addHistoryFilter(*f.getObjMng(), kFilter, APP_TYPE, where, 5);
            auto made = std::make_unique<ObjHistMng>(f.getBinFileMng()->getMetadataVersion(), true);
            made->setClock([this] { return KessTools::KMTime::getCurrentTime() + m_Ahead.load(); });
            m_pRecorder = made.get();
            auto requests = std::make_unique<History>(f.getObjMng(), made.get(), nullptr, nullptr);
            return MUHistoryParts{std::move(made), std::move(requests)};
        });
    }

    std::string root() const { return m_Dir / "history"; }

    // Every object that a file under the history root names, with the file: the period snapshots'
    // objects and the history files' pages. Anything but a period folder under the root is named
    // as well.
    std::vector<std::string> named(const std::set<std::string>& ids) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
            const std::string path = entry.path().string();
            const std::string name = entry.path().filename().string();
            std::uint64_t start = 0;
            if (entry.is_directory()) {
                if (!isPeriodDirName(name, start)) found.push_back("folder " + path);
                continue;
            }
            std::set<std::string> inFile;
            if (entry.path().extension() == ".osd") inFile = snapshotObjects(path);
            if (entry.path().extension() == ".ohd")
                for (const Page& page : readPages(path)) inFile.insert(page.objID.toString());
            for (const std::string& id : inFile)
                if (ids.count(id) != 0) found.push_back(id + " in " + path);
        }
        return found;
    }

    // What a history read of [t0, t1] over the MainUnit's history shows of the APP_TYPE objects:
    // the objects of its entries, each with its attribute 5 there.
    std::set<std::pair<std::string, std::string>> readBack(std::uint64_t t0, std::uint64_t t1) {
        ObjManager& s = store();
        ObjHandle* request = makeHistoryRequest(s, APP_TYPE, t0, t1);
        auto provider = std::make_shared<HistProvider>(&s, request);
        HistPreparer preparer;
        EXPECT_EQ(0, preparer.setup(&s, frame->getSelectConf()));
        EXPECT_EQ(0, preparer.prepare(m_pRecorder->getHistRoot(), provider, m_pRecorder, true, false));
        HistObjList list;
        provider->getList(list);
        std::set<std::pair<std::string, std::string>> shown;
        for (HistObjList::Iterator it = list.begin(); !it.end(); ++it) {
            ObjHandle* h = reinterpret_cast<ObjHandle*>(*it);
            Binary16 value;
            s.getAttrib<DT::ID>(h, 5, &value, 0);
            shown.emplace(h->getObj()->getObjID().toString(), value.toString());
        }
        freeObjHandle(&s, request);
        return shown;
    }

    std::atomic<std::uint64_t> m_Ahead{0};
    ObjHistMng* m_pRecorder = nullptr;
};

// The put-back of the history after a failure meets a newest period that has run out and begins
// the next one: its snapshot shows the store as it was before the transaction, not the objects the
// transaction had changed or registered so far. Failures at a write of an object and at a
// registration, one after the other on the same MainUnit.
TEST_F(FailedTransactionHistory, NoHistoryFileAndNoReadShowsAnObjectOfIt) {
    LogCapture quiet;
    startWithHistory();
    registerApp(kA, kOld);
    KessTools::Socket& s = loggedOnService(kRequester);

    struct Case {
        const char* what;
        bool writeRefused;  // else: the last object is a second one of an ObjID already registered
        std::int32_t code;
    } cases[] = {{"a write refused", true, Result::RECORD_WRITE_FAILED},
                 {"a registration refused", false, Result::DUPLICATE_OBJID}};
    std::uint64_t transId = 300;
    unsigned char batch = 0xC0;
    std::set<std::string> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++batch;
        // The newest period has run out: the next change of the history begins a new one.
        m_Ahead += kDay;
        std::vector<ObjHandle*> objects{keep(appObject(kA, kNew, 1500))};
        std::set<std::string> ours;
        for (unsigned char n = 0; n < 20; ++n) {
            objects.push_back(keep(appObject(testId(batch, n), kNew, 1500)));
            ours.insert(testId(batch, n).toString());
        }
        if (!c.writeRefused) objects.push_back(keep(appObject(testId(batch, 0), kOld, 1500)));
        made.insert(ours.begin(), ours.end());
        std::vector<HistDirEntry> periodsBefore;
        getHistDirs(withSlash(root()), periodsBefore);

        TransactionResponse done;
        {
            // Past the new period's snapshot and the first objects' writes.
            std::optional<OneWriteRefused> disk;
            if (c.writeRefused) disk.emplace(store(), 15);
            ASSERT_EQ(0, commit(s, kRequester, ++transId, objects));
            done = transAnswer(s, nullptr);
        }
        EXPECT_EQ(ETransactionState_Executed, done.m_State);
        ASSERT_EQ(c.code, done.m_ErrorCode);
        EXPECT_EQ(1u, ours.count(done.m_ObjID.toString()));
        EXPECT_EQ(kOld, appValue(kA));
        for (unsigned char n = 0; n < 20; ++n)
            EXPECT_FALSE(store().isObjRegistered(APP_TYPE, testId(batch, n))) << int(n);

        // The put-back began a period of its own, from the store as it was before: A with its old
        // value and none of the new objects.
        std::vector<HistDirEntry> periods;
        getHistDirs(withSlash(root()), periods);
        ASSERT_FALSE(periods.empty());
        ASSERT_GT(periods.back().m_nStart, periodsBefore.back().m_nStart);
        EXPECT_EQ(std::set<std::string>{kA.toString()},
                  snapshotObjects(periods.back().m_Path + m_pRecorder->snapshotName()));
        EXPECT_EQ(std::vector<std::string>{}, named(made));

        // A read from the start of that period, which takes its snapshot as the base: A as it
        // always was, nothing else.
        const std::set<std::pair<std::string, std::string>> asItWas{{kA.toString(), kOld.toString()}};
        EXPECT_EQ(asItWas, readBack(periods.back().m_nStart, periods.back().m_nStart + kDay));
    }
}

// The history's filters select the objects whose attribute 5 is kOld: A, not B. The failed
// transaction gave A kNew and B kOld, and the history asked its filters about both then. Once they
// are back, a change of each is recorded as without the transaction: A's, not B's.
TEST_F(FailedTransactionHistory, WhatTheHistorySelectsAfterwardsIsWhatItSelectedBefore) {
    LogCapture quiet;
    startWithHistory(kOld);
    // Not yet judged by the history's filters, as objects loaded at the start.
    registerApp(kA, kOld);
    registerApp(kB, kOther);
    KessTools::Socket& s = loggedOnService(kRequester);
    const Binary16 x = testId(0xC8, 0x01);
    ASSERT_EQ(0, commit(s, kRequester, 400,
                        {keep(appObject(kA, kNew, 1500)), keep(appObject(kB, kOld, 1500)),
                         keep(appObject(x, kOld, 1500)), keep(appObject(x, kOld, 1500))}));
    ASSERT_EQ(Result::DUPLICATE_OBJID, transAnswer(s, nullptr).m_ErrorCode);
    ASSERT_EQ(kOld, appValue(kA));
    ASSERT_EQ(kOther, appValue(kB));
    EXPECT_EQ(std::vector<std::string>{}, named({kA.toString(), kB.toString(), x.toString()}));

    const Binary16 appType = testId(0x2A, 0x01);
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    for (const Binary16& id : {kA, kB}) {
        ObjHandle* h = nullptr;
        CriticalSection::Lock lock(store().getLock());
        ASSERT_EQ(0, store().getObj(h, APP_TYPE, id));
        EXPECT_LE(0, store().setAttribUnsave<DT::ID>(h, true, now, Binary16::EMPTY, 3, &appType, 1, false));
        freeObjHandleUnsave(&store(), h);
    }
    const std::vector<std::string> found = named({kA.toString(), kB.toString()});
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(0u, found[0].rfind(kA.toString(), 0)) << found[0];
}

}  // namespace failedtx
}  // namespace
}  // namespace KessVaroTest
