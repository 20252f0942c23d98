#pragma once
// The query keys of the object-manager page family, read from a request's query text.

#include <array>
#include <string>

namespace KessVaro {

class ObjMngQuery {
public:
    enum EKey {
        EKey_CLASS_ID,
        EKey_OBJ_TYPE_ID,
        EKey_OBJ_ID,
        EKey_FILTER_ID,
        EKey_ATTR_IDX,
        EKey_GRP_IDX,
        EKey_PROPS,
        EKey_CLEANUP,
        EKey_CONTEXT_TREE,
        EKey_LOCATION_TREE,
        EKey_DEFRAG_PUB_SNAP,
        EKey_EXE_FILTER_INFO,
        EKey_COUNT
    };
    static const std::array<const char*, EKey_COUNT> ms_Keys;

    ObjMngQuery() = default;
    explicit ObjMngQuery(const std::string& query) { parse(query); }

    // Each key's first occurrence anywhere in the text; its value runs to the next "&" or the end
    // and is not URL-decoded. A key not found keeps its value.
    void parse(const std::string& query);

    const std::string& get(EKey key) const { return m_Values[key]; }
    // Given means a non-empty value.
    bool given(EKey key) const { return !m_Values[key].empty(); }

private:
    std::array<std::string, EKey_COUNT> m_Values;
};

}  // namespace KessVaro
