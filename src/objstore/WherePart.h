#pragma once
// Compiled where-part of a filter condition and the comparison of attribute elements with a value.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "KessTypes/Binary16.h"
#include "KessTypes/VarChar.h"

namespace KessVaro {

// Where-part kinds of a filter object.
enum EWhereKind : std::uint8_t {
    EWhereKind_OBJID = 0,
    EWhereKind_LAST_CHANGE = 1,
    EWhereKind_OWNER = 2,
    EWhereKind_GROUP_CHANGER = 3,
    EWhereKind_ANY_GROUP_CHANGER = 4,
    EWhereKind_GROUP_TIME = 5,
    EWhereKind_ANY_GROUP_TIME = 6,
    EWhereKind_ATTRIB = 7,
    EWhereKind_DIMENSION = 8,
    EWhereKind_STATE = 9,
    EWhereKind_READONLY = 10,
    EWhereKind_CONTEXT = 11,
};

// Comparison operators, read as: element OP value.
enum EOperator : std::uint8_t {
    EOperator_EQ = 0,
    EOperator_LT = 1,
    EOperator_LE = 2,
    EOperator_GT = 3,
    EOperator_GE = 4,
    EOperator_NE = 5,
};

struct WherePart {
    KessTypes::VarChar m_Text;
    bool m_bConstGroup = false;
    bool m_bContainerGroup = false;
    std::uint8_t m_nDataType = 0;
    std::uint32_t m_nElemSize = 0;
    std::uint8_t m_nKind = 0;
    std::uint8_t m_nAttribIndex = 0;
    std::uint8_t m_nOperator = 0;
    KessTypes::Binary16 m_Value;
};

namespace WhereDetail {

// Three-way result of element against value; `unordered` when either side is NaN.
template <typename T>
inline int order(const T& a, const T& b, bool& unordered) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(a) || std::isnan(b)) {
            unordered = true;
            return 0;
        }
    }
    if constexpr (std::is_same_v<T, KessTypes::Binary16>) {
        const int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
        return a < b ? -1 : (b < a ? 1 : 0);
    }
}

inline bool holds(int order, bool unordered, std::uint8_t op) {
    if (unordered) return op != EOperator_EQ;
    switch (op) {
        case EOperator_EQ: return order == 0;
        case EOperator_LT: return order < 0;
        case EOperator_LE: return order <= 0;
        case EOperator_GT: return order > 0;
        case EOperator_GE: return order >= 0;
        case EOperator_NE: return order != 0;
        default: return true;
    }
}

}  // namespace WhereDetail

// True when at least one of count elements satisfies element OP value. The elements lie packed (unaligned)
// at `elements`; the value in T's form at `value`. Bool values compare as bytes.
template <typename T>
bool matchValues(std::uint16_t count, const void* elements, std::uint8_t op, const void* value) {
    if (count == 0) return false;
    if (op > EOperator_NE) return true;
    T v;
    std::memcpy(&v, value, sizeof(T));
    const auto* p = static_cast<const unsigned char*>(elements);
    for (std::uint16_t i = 0; i < count; ++i, p += sizeof(T)) {
        T e;
        std::memcpy(&e, p, sizeof(T));
        bool unordered = false;
        const int o = WhereDetail::order(e, v, unordered);
        if (WhereDetail::holds(o, unordered, op)) return true;
    }
    return false;
}

// String elements of `totalSize` bytes: each a stored text (16-bit length, UTF-16 units). `step` is the
// room of one element; 0 when the elements lie back to back, each as long as its own text.
bool matchStrings(std::uint16_t count, const void* elements, std::uint32_t totalSize, std::uint32_t step,
                  std::uint8_t op, const KessTypes::VarChar& value);

// One text against a value, by the negation of the opposite operator.
bool matchString(const KessTypes::VarChar& element, std::uint8_t op, const KessTypes::VarChar& value);

}  // namespace KessVaro
