/*
 * Writes selection filters into a statement object for the selection tests. `FilterWriter` writes
 * each filter attribute as one array through `setAttribUnsave`, at change time 2000 with an empty
 * changer. Every public writer returns the writer itself, so a test can chain the calls on one
 * object. `Part` gathers the fields of one filter part, and `parts` splits a list of parts into
 * parallel arrays, one attribute per field, in the order of the list. The free helpers `writeU32`
 * and `writeIDs` write single attributes at a default time of 3000, which is later than the
 * writer's 2000.
 */
#pragma once
// Filter objects for the selection tests: a statement object whose filter attributes are written as arrays.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KessTypes/Binary16.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "support/TypeFixtures.h"

namespace KessVaroTest {

// The three types the selection tests choose among.
inline constexpr std::uint32_t TYPE_A = 7001, TYPE_B = 7002, TYPE_C = 7003;

// One filter part. `parts` stores the fields of the i-th part at index i of each field's
// attribute.
struct Part {
    std::uint8_t condition = 0;
    std::uint8_t kind = 7;
    std::uint8_t index = 0;
    std::uint8_t op = 0;
    KessTypes::Binary16 value;
};

// Writes filter attributes of an existing filter object; every write succeeds or fails the test.
class FilterWriter {
public:
    // Keeps references only, so the manager and the handle must outlive the writer.
    FilterWriter(KessVaro::ObjManager& mng, KessVaro::ObjHandle* handle) : m_Mng(mng), m_Handle(handle) {}

    // Kinds go into a Byte attribute and values into a Binary16 attribute, each as its own array.
    FilterWriter& select(const std::vector<std::uint8_t>& kinds, const std::vector<KessTypes::Binary16>& values) {
        bytes(Types::Statement::KIND, kinds);
        return ids<KessVaro::DT::Binary16>(Types::Statement::VALUE, values);
    }
    // All five arrays get one element per part, so their lengths always match.
    FilterWriter& parts(const std::vector<Part>& parts) {
        std::vector<std::uint8_t> conds, kinds, indices, ops;
        std::vector<KessTypes::Binary16> values;
        for (const Part& p : parts) {
            conds.push_back(p.condition);
            kinds.push_back(p.kind);
            indices.push_back(p.index);
            ops.push_back(p.op);
            values.push_back(p.value);
        }
        bytes(Types::Statement::PART_CONDITION, conds);
        bytes(Types::Statement::PART_KIND, kinds);
        bytes(Types::Statement::PART_INDEX, indices);
        bytes(Types::Statement::PART_OPERATOR, ops);
        return ids<KessVaro::DT::Binary16>(Types::Statement::PART_VALUE, values);
    }
    // The object ids go in as `DT::ID` rather than `Binary16`, although the element type is the
    // same.
    FilterWriter& named(const std::vector<std::uint8_t>& conds, const std::vector<KessTypes::Binary16>& objIDs) {
        bytes(Types::Statement::NAMED_CONDITION, conds);
        return ids<KessVaro::DT::ID>(Types::Statement::NAMED_ID, objIDs);
    }
    FilterWriter& limit(std::uint32_t limit) {
        write<KessVaro::DT::UInt32>(Types::Statement::LIMIT, &limit, 1);
        return *this;
    }
    FilterWriter& validity(std::uint8_t validity) { return bytes(Types::Statement::VALIDITY, {validity}); }

    // The element count is passed on as a 16-bit value.
    FilterWriter& bytes(std::uint8_t attrib, const std::vector<std::uint8_t>& values) {
        write<KessVaro::DT::Byte>(attrib, values.data(), static_cast<std::uint16_t>(values.size()));
        return *this;
    }
    // `D` picks the stored data type, while the elements are always `Binary16` values.
    template <typename D>
    FilterWriter& ids(std::uint8_t attrib, const std::vector<KessTypes::Binary16>& values) {
        write<D>(attrib, values.data(), static_cast<std::uint16_t>(values.size()));
        return *this;
    }

private:
    template <typename D>
    void write(std::uint8_t attrib, const typename D::type* values, std::uint16_t count) {
        const std::uint64_t time = 2000;
        // `EXPECT_GE` does not stop the test on failure, so the later writes of a chain still run
        // and each failure names its attribute.
        const std::int32_t result =
            m_Mng.setAttribUnsave<D>(m_Handle, false, time, KessTypes::Binary16::EMPTY, attrib, values, count, false);
        EXPECT_GE(result, 0) << "writing filter attribute " << int(attrib);
    }
    KessVaro::ObjManager& m_Mng;
    KessVaro::ObjHandle* m_Handle;
};

inline KessTypes::Binary16 id(std::uint32_t n) { return KessTypes::Binary16(n); }

// The default time of 3000 is later than the filter writer's 2000.
inline void writeU32(KessVaro::ObjManager& mng, KessVaro::ObjHandle* handle, std::uint8_t attrib, unsigned int value,
                     std::uint64_t time = 3000) {
    EXPECT_GE(mng.setAttribUnsave<KessVaro::DT::UInt32>(handle, false, time, KessTypes::Binary16::EMPTY, attrib,
                                                        &value, 1, false),
              0);
}

inline void writeIDs(KessVaro::ObjManager& mng, KessVaro::ObjHandle* handle, std::uint8_t attrib,
                     const std::vector<KessTypes::Binary16>& values, std::uint64_t time = 3000) {
    EXPECT_GE(mng.setAttribUnsave<KessVaro::DT::ID>(handle, false, time, KessTypes::Binary16::EMPTY, attrib,
                                                    values.data(), static_cast<std::uint16_t>(values.size()), false),
              0);
}

}  // namespace KessVaroTest
