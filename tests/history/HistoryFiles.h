#pragma once
// History files as a recorder leaves them, without pages: enough for the listings, which read only
// the headers. And the store objects that steer the history: its filters and a request.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/HistoryFile.h"
#include "history/HistDirs.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"

namespace KessVaroTest {

// A history file in `dir` created at `created`, its last entry at `last` (0: still open).
inline void writeHistoryFile(const std::string& dir, std::uint64_t created, std::uint64_t last) {
    std::filesystem::create_directories(dir);
    KessVaro::HistHeader header;
    header.setTimes(created, last);
    std::fstream out(KessVaro::withSlash(dir) + KessTools::File::tickToName(created) + ".ohd",
                     std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    header.write(out);
}

// The newest period folder under a history root ("" where there is none).
inline std::string newestPeriod(const std::string& root) {
    std::vector<KessVaro::HistDirEntry> dirs;
    KessVaro::getHistDirs(KessVaro::withSlash(root), dirs);
    return dirs.empty() ? std::string() : dirs.back().m_Path;
}

// A history filter (type 449) `id` selecting the objects of `type`, registered without owner in
// `store`; where `value` is given, only those whose attribute `attrib` holds it.
inline void addHistoryFilter(KessVaro::ObjManager& store, const KessTypes::Binary16& id, std::uint32_t type,
                             const KessTypes::Binary16& value = KessTypes::Binary16::EMPTY, std::uint8_t attrib = 0) {
    using namespace KessVaro;
    using namespace KessVaro::StatementAttrib;
    KessTools::CriticalSection::Lock lock(store.getLock());
    ObjHandle* f = nullptr;
    ASSERT_EQ(0, store.newObj(f, TypeID::FILTER_BASE, id, 1, KessTypes::Binary16::EMPTY));
    const auto byte = [&](std::uint8_t index, std::uint8_t v) {
        EXPECT_LE(0, store.setAttribUnsave<DT::Byte>(f, false, 1, KessTypes::Binary16::EMPTY, index, &v, 1, false));
    };
    const auto bin16 = [&](std::uint8_t index, const KessTypes::Binary16& v) {
        EXPECT_LE(0, store.setAttribUnsave<DT::Binary16>(f, false, 1, KessTypes::Binary16::EMPTY, index, &v, 1, false));
    };
    byte(SEL_KIND, ESelectKind_TYPE_ID);
    bin16(SEL_VALUE, KessTypes::Binary16(type));
    if (!value.isEmpty()) {
        byte(PART_COND, 0);
        byte(PART_KIND, EWhereKind_ATTRIB);
        byte(PART_ATTRIB, attrib);
        byte(PART_OP, EOperator_EQ);
        bin16(PART_VALUE, value);
    }
    EXPECT_EQ(0, store.registerObj(f, KessTypes::Binary16::EMPTY, false));
    freeObjHandleUnsave(&store, f);
}

// An unregistered history request (type 170) in `store` for the objects of `type` in [t0, t1].
inline KessVaro::ObjHandle* makeHistoryRequest(KessVaro::ObjManager& store, std::uint32_t type, std::uint64_t t0,
                                               std::uint64_t t1) {
    using namespace KessVaro;
    KessTools::CriticalSection::Lock lock(store.getLock());
    ObjHandle* r = nullptr;
    EXPECT_EQ(0, store.newObj(r, TypeID::HISTORY_FILTER, KessTypes::Binary16::EMPTY, 1, KessTypes::Binary16::EMPTY));
    const std::uint8_t kind = ESelectKind_TYPE_ID;
    const KessTypes::Binary16 selected(type);
    const unsigned long long from = t0, to = t1;
    EXPECT_EQ(0, store.setAttribUnsave<DT::Byte>(r, false, 1, KessTypes::Binary16::EMPTY, 3, &kind, 1, false));
    EXPECT_EQ(0, store.setAttribUnsave<DT::Binary16>(r, false, 1, KessTypes::Binary16::EMPTY, 4, &selected, 1, false));
    EXPECT_EQ(0, store.setAttribUnsave<DT::Tick>(r, false, 1, KessTypes::Binary16::EMPTY, 17, &from, 1, false));
    EXPECT_EQ(0, store.setAttribUnsave<DT::Tick>(r, false, 1, KessTypes::Binary16::EMPTY, 18, &to, 1, false));
    return r;
}

}  // namespace KessVaroTest
