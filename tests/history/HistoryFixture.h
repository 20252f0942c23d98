/*
 * Sets up history-recording tests: the constructor makes the filter object, start() builds and
 * initialises an ObjHistMng over the store, and only then do tests add objects and set counts at
 * chosen times. The recorder's clock reads the member now on every call, so a test moves time by
 * assigning to now. The helpers at the top read back what was written: historyFiles finds the
 * files, and readHeader and readPages decode them. Teardown detaches the recorder from the store
 * before destroying it, then releases every object handle and the filter.
 */
#pragma once
// A store of the shipped types with a history recorder on a temporary root, a clock the test sets,
// a type-449 filter selecting the PLAIN test objects and readers of what the recorder wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KessTools/File.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/Convert.h"
#include "files/HistoryFile.h"
#include "history/History.h"
#include "history/HistProvider.h"
#include "history/ObjHistMng.h"
#include "objstore/ClassTree.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "service/Evt.h"
#include "service/EvtHandler.h"
#include "support/TempFolder.h"
#include "support/TypeFixtures.h"

namespace KessVaroTest {

using KessTypes::Binary16;
using namespace KessVaro;

// 2026-06-01 00:00:00 UTC and one hour.
constexpr std::uint64_t kDay = 86400000;
// Times are in milliseconds: kHour is 3,600,000 ms and kDay is 24 kHours, so the fixture's default
// now, kJune1 + 13 * kHour, lies 46,800,000 ms after kJune1.
constexpr std::uint64_t kJune1 = 1780272000000ULL;
constexpr std::uint64_t kHour = 3600000;

// One page of a history file as the recorder wrote it.
struct Page {
    // Taken from the page header's content type.
    std::uint8_t kind = 0;
    Binary16 objID;
    std::uint64_t time = 0;
    std::uint8_t group = 0;  // group index of a group page, group count of an object page
};

// Skips the file header and walks the page headers one after another, recording each header's
// fields and ignoring page bodies.
inline std::vector<Page> readPages(const std::string& path) {
    std::vector<Page> pages;
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    std::uint64_t position = PAGE_FILE_HEADER_SIZE;
    // A header is read only while at least 40 bytes remain from its start, so a truncated tail
    // ends the list instead of producing a bogus page.
    while (position + 40 <= size) {
        in.seekg(static_cast<std::streamoff>(position));
        HistPageHeader header;
        // A read error ends the walk, and so does a zero page size, since the position would
        // otherwise never advance.
        if (header.read(in) != 0 || header.getPageSize() == 0) break;
        pages.push_back({header.getContentType(), header.getObjID(), header.getChangeTime(), header.getGrpIdx()});
        // The next page begins right after this page's full size, so only headers are decoded.
        position += header.getPageSize();
    }
    return pages;
}

// Reads only the file header at offset zero, leaving the pages unread.
inline HistHeader readHeader(const std::string& path) {
    HistHeader header;
    std::ifstream in(path, std::ios::binary);
    header.read(in);
    return header;
}

// Every ".ohd" file of every period folder, oldest period first.
inline std::vector<std::string> historyFiles(const std::string& root) {
    std::vector<std::string> paths;
    std::vector<HistDirEntry> dirs;
    // withSlash makes the root end in a separator before the period folders are listed.
    getHistDirs(withSlash(root), dirs);
    for (const HistDirEntry& dir : dirs) {
        std::vector<HistFileEntry> files;
        getHistFiles(dir.m_Path, 0, files);
        // Paths are appended folder by folder, so files stay grouped by period in the order
        // getHistDirs returned.
        for (const HistFileEntry& file : files) paths.push_back(file.m_Path);
    }
    return paths;
}

// Keeps the history events a provider posts.
class EventLog : public EvtHandler {
public:
    // The fields copied out of each posted Evt, kept after the Evt itself is deleted.
    struct Event {
        int type;
        std::uint32_t id;
        std::int32_t code;
        std::int64_t value;
    };
    // Takes ownership of each posted event: it copies the fields under the lock and then deletes
    // the event, so nothing may touch evt after post returns.
    void post(Evt* evt) override {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.push_back({evt->m_type, evt->m_unReferenceID, evt->m_nErrorCode, evt->m_llValue});
        }
        delete evt;
    }
    // Events are stored synchronously in post, so there is nothing to dispatch or wait for, and
    // these overrides do nothing.
    void dispatchPending() override {}
    void waitForEvents() override {}
    std::uint32_t getDeliveryThreadID() override { return 0; }
    int getWaitHandle() override { return -1; }
    // Returns a copy taken under the lock, so a test can inspect events while provider threads
    // keep posting.
    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }

private:
    // Mutable so that the const events() can lock it.
    mutable std::mutex m_Mutex;
    std::vector<Event> m_Events;
};

class HistoryFixture : public ::testing::Test {
protected:
    // The filter's ID is 0x449, the same ID that conf() lists in FilterIDs; that match is how the
    // recorder finds it.
    HistoryFixture() { filter = makeFilter(Binary16(0x449u)); }
    // The recorder is detached under the store lock only if start() created it. This must happen
    // before history.reset(), or the store could call into a destroyed recorder.
    ~HistoryFixture() override {
        if (history) {
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            store.mng.setHistoryInterface(nullptr);
        }
        history.reset();
        for (ObjHandle*& h : handles) store.release(h);
        store.release(filter);
    }

    // A type-449 filter selecting the objects of the PLAIN test type.
    ObjHandle* makeFilter(const Binary16& id) {
        // Both statement attributes are set at time 500 under the store lock, and each
        // setAttribUnsave is expected to return 0.
        ObjHandle* f = store.create(Types::FILTER_BASE, id);
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        // Selection kind TYPE_ID with the PLAIN type ID as its value makes the filter select
        // objects of that type.
        const std::uint8_t kind = ESelectKind_TYPE_ID;
        const Binary16 type(static_cast<std::uint32_t>(Types::PLAIN));
        EXPECT_EQ(store.mng.setAttribUnsave<DT::Byte>(f, false, 500, Binary16::EMPTY, Types::Statement::KIND, &kind, 1,
                                                      false),
                  0);
        EXPECT_EQ(store.mng.setAttribUnsave<DT::Binary16>(f, false, 500, Binary16::EMPTY, Types::Statement::VALUE,
                                                          &type, 1, false),
                  0);
        return f;
    }

    // Enables history under root. clear resets FilterIDs as a list of IDs before the single filter
    // ID is added.
    HistoryConf conf(const std::string& root) const {
        HistoryConf c;
        c.HistEnabled = true;
        c.HistPath = KessTypes::Convert::toWString(root);
        c.FilterIDs.clear(KessTypes::EDataType_ID);
        c.FilterIDs.addID(Binary16(0x449u));
        return c;
    }

    // A default HistoryConf has HistEnabled false and is replaced by conf(root), so
    // caller-supplied settings are used only if they enable history. The store gets the recorder
    // as its history interface only when init returns 0, and init's code is returned either way.
    std::int32_t start(bool isMainUnit = true, HistoryConf settings = HistoryConf(), std::int32_t options = 0) {
        if (!settings.HistEnabled) settings = conf(root.path());
        history = std::make_unique<ObjHistMng>(0, isMainUnit);
        // Captures this, so the recorder always sees the current value of now and never a copy.
        history->setClock([this] { return now; });
        const std::int32_t rc = history->init(&store.mng, &selectConf, data.path(), settings, options);
        if (rc == 0) store.mng.setHistoryInterface(history.get());
        return rc;
    }

    // A registered PLAIN object; owner EMPTY is origin index 0.
    ObjHandle* object(std::uint32_t n, const Binary16& owner = Binary16::EMPTY) {
        ObjHandle* h = nullptr;
        // Created at time 1000 and registered under owner. The handle is kept in handles so the
        // destructor releases it.
        EXPECT_EQ(store.mng.newObj(h, Types::PLAIN, Binary16(n), 1000, Binary16::EMPTY), 0);
        EXPECT_EQ(store.mng.registerObj(h, owner, true), 0);
        handles.push_back(h);
        return h;
    }

    void setCount(ObjHandle* h, std::int32_t value, std::uint64_t time) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        // Any non-negative result is accepted, unlike the filter setup, which requires exactly 0.
        EXPECT_GE(store.mng.setAttribUnsave<DT::Int32>(h, true, time, Binary16::EMPTY, Types::Plain::COUNT, &value, 1,
                                                       false),
                  0);
    }

    TestStore store;
    SelectConf selectConf;
    TempFolder root;
    TempFolder data;
    std::uint64_t now = kJune1 + 13 * kHour;
    std::unique_ptr<ObjHistMng> history;
    ObjHandle* filter = nullptr;
    std::vector<ObjHandle*> handles;
};

}  // namespace KessVaroTest
