#pragma once
// A store (held locked) and a header-only snapshot open for update, for tests that write objects
// of the store into a file and read them back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FilesTestUtil.h"
#include "files/SnapshotObjects.h"
#include "files/SnapshotRecords.h"
#include "objstore/DataTypes.h"
#include "support/TypeFixtures.h"

namespace FilesTest {

struct StoreFile : SnapshotFile {
    KessVaroTest::TestStore store;
    KessTools::CriticalSection::Lock lock{store.mng.getLock()};

    // The container attribute of a PLAIN object: `count` values from `base` on.
    void setValues(KessVaro::ObjHandle* h, int count, int base) {
        std::vector<int> values(count);
        for (int i = 0; i < count; ++i) values[i] = base + i;
        ASSERT_EQ(0, store.mng.setAttribUnsave<KessVaro::DT::Int32>(
                         h, false, 3000, kChanger, KessVaroTest::Types::Plain::VALUES, values.data(),
                         static_cast<std::uint16_t>(count), false));
    }

    // Every group's content, dimension and stamps as the store reports them.
    std::string groups(KessVaro::ObjHandle* h) {
        std::ostringstream all;
        for (std::uint8_t g = 0; g <= 8; ++g) {
            std::ostringstream content;
            std::uint32_t size = 0;
            std::uint16_t dim = 0;
            store.mng.getGroup(size, h, g, dim, content);
            all << int(g) << ':' << size << '/' << dim << '=' << content.str();
            // A default group carries the object's stamps, which a loaded object does not share.
            bool isDefault = true;
            store.mng.isDefault(h, g, isDefault);
            if (!isDefault) {
                std::uint64_t time = 0;
                std::uint16_t changer = 0;
                store.mng.getVersion(h, g, time, changer);
                all << '@' << time << '/' << changer;
            }
            all << '|';
        }
        return all.str();
    }

    KessVaro::ObjHandle* reload(const KessTypes::Binary16& id) {
        stream.flush();
        KessVaro::ObjHandle* loaded = nullptr;
        EXPECT_EQ(0, KessVaro::loadObjectFromFile(store.mng, loaded, path, id, KessVaroTest::Types::PLAIN));
        return loaded;
    }
};

}  // namespace FilesTest
