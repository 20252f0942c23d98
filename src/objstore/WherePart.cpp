/*
 * Compares stored texts with a filter value: matchString applies one operator to one text, and
 * matchStrings walks packed string elements until one matches.
 */
#include "objstore/WherePart.h"

namespace KessVaro {

// Each case negates the opposite comparison; an unknown operator matches.
bool matchString(const KessTypes::VarChar& element, std::uint8_t op, const KessTypes::VarChar& value) {
    switch (op) {
        case EOperator_EQ: return !(element != value);
        case EOperator_LT: return !(element >= value);
        case EOperator_LE: return !(element > value);
        case EOperator_GT: return !(element <= value);
        case EOperator_GE: return !(element < value);
        case EOperator_NE: return !(element == value);
        default: return true;
    }
}

bool matchStrings(std::uint16_t count, const void* elements, std::uint32_t totalSize, std::uint32_t step,
                  std::uint8_t op, const KessTypes::VarChar& value) {
    // No elements never match; an operator past NE matches without reading any bytes.
    if (count == 0) return false;
    if (op > EOperator_NE) return true;
    const auto* p = static_cast<const unsigned char*>(elements);
    const unsigned char* end = p + totalSize;
    // Stops once fewer than two bytes remain for an element's 16-bit length.
    for (std::uint16_t i = 0; i < count && p + 2 <= end; ++i) {
        KessTypes::VarChar element;
        // A text that would run past the value's bytes is not compared.
        if (!element.set(p, static_cast<std::size_t>(end - p))) return false;
        if (matchString(element, op, value)) return true;
        // With step 0 the elements lie back to back, so p advances by element.size().
        p += step ? step : static_cast<std::uint32_t>(element.size());
    }
    return false;
}

}  // namespace KessVaro
