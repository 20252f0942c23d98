/*
 * Makes an owning copy of a view's value: numeric and identifier bytes are copied as they lie,
 * while String and ResString elements are decoded from their length-prefixed UTF-16 units into the
 * output array.
 */
#include "objstore/AttribArray.h"

#include <algorithm>
#include <string>

#include "KessTypes/Convert.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "objstore/Attrib.h"
#include "objstore/DataTypes.h"

namespace KessVaro {

void decodeStoredTexts(const unsigned char* data, std::uint32_t bytes, std::uint8_t dataType, std::uint16_t count,
                       std::uint32_t stride, KessTypes::KVAArray& out) {
    const std::uint32_t header = dataType == EDataType_RESSTRING ? RESSTRING_ID_SIZE : 0;
    std::uint32_t pos = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The `bytes < pos` test comes first because a stride can carry pos past the end, and
        // `bytes - pos` would then wrap around.
        if (data == nullptr || bytes < pos || bytes - pos < header + 2) break;
        std::uint16_t length = 0;
        std::memcpy(&length, data + pos + header, 2);
        // Example: 10 bytes remain past the header and the length field says 20, so it is cut to
        // (10 - 2) / 2 = 4 units.
        length = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, (bytes - pos - header - 2) / 2));
        const unsigned char* units = data + pos + header + 2;
        if (dataType == EDataType_STRING) {
            out.setString(i, KessTypes::Convert::toWString(units, length));
        } else {
            std::u16string text(length, u'\0');
            if (length) std::memcpy(text.data(), units, 2u * length);
            out.setResString(i, KessTypes::ResString(KessTypes::Binary16(data + pos), std::move(text)));
        }
        // With stride 0, a String element of 3 units advances pos by 8 bytes.
        pos += stride ? stride : header + stringElemSize(length);
    }
}

void BaseAttribArray::toKVAArray(KessTypes::KVAArray& out) const {
    out.clear(m_nDataType);
    if (m_nCount == 0 || m_pData == nullptr) return;
    // An unknown datatype takes no elements: the array stays empty.
    if (out.alloc(m_nDataType, m_nCount) != 0) return;
    if (m_nDataType == EDataType_STRING || m_nDataType == EDataType_RESSTRING) {
        // Each element gets an equal room: 3 elements in 66 bytes take 22 bytes each.
        decodeStoredTexts(m_pData, m_nSize, m_nDataType, m_nCount, m_nSize / m_nCount, out);
        return;
    }
    // The copy is capped at the smaller buffer, so it never overruns either the view or out.
    const std::uint32_t size = std::min(m_nSize, out.getSize());
    if (size) std::memcpy(out.getData(), m_pData, size);
}

}  // namespace KessVaro
