/*
 * Error record with a code, up to three optional typed parameters and an owned chain of preceding
 * errors. Copying deep-copies every link and parameter. Destruction and move assignment release
 * the chain in a loop, so a long chain does not add stack depth. Holder wraps an optional error
 * with the same deep-copy rule, and the stream operators print the whole chain from newest to
 * oldest.
 */
#include "KessTypes/KVAError.h"

#include <ostream>

#include "KessTypes/Convert.h"

namespace KessTypes {

// UTF-8 input is stored as a wide string tagged as STRING.
KVAError::Param::Param(const std::string& utf8) : m_DataType(EDataType_STRING), m_Value(Convert::toWString(utf8)) {}

namespace {

// Null stays null, so an absent parameter stays absent in the copy.
std::unique_ptr<KVAError::Param> copyParam(const KVAError::Param* p) {
    return p ? std::make_unique<KVAError::Param>(*p) : nullptr;
}

}  // namespace

KVAError::KVAError(std::int32_t code, std::unique_ptr<KVAError> preceding, std::unique_ptr<Param> param0,
                   std::unique_ptr<Param> param1, std::unique_ptr<Param> param2)
    : m_Code(code), m_Params{std::move(param0), std::move(param1), std::move(param2)},
      m_Preceding(std::move(preceding)) {}

// Each new link is built with a null preceding pointer and then chained onto tail, so no copy
// recurses into the next link.
KVAError::KVAError(const KVAError& other) : m_Code(other.m_Code) {
    for (int i = 0; i < 3; ++i) m_Params[i] = copyParam(other.m_Params[i].get());
    // Copy the rest of the chain link by link.
    KVAError* tail = this;
    for (const KVAError* src = other.m_Preceding.get(); src; src = src->m_Preceding.get()) {
        tail->m_Preceding = std::make_unique<KVAError>(src->m_Code, nullptr, copyParam(src->getParam0()),
                                                       copyParam(src->getParam1()), copyParam(src->getParam2()));
        tail = tail->m_Preceding.get();
    }
}

KVAError& KVAError::operator=(const KVAError& other) {
    // Copies into a temporary and then move-assigns it, so an exception during the copy leaves
    // this object unchanged.
    if (this != &other) *this = KVAError(other);
    return *this;
}

KVAError& KVAError::operator=(KVAError&& other) noexcept {
    if (this != &other) {
        // Take the other's contents first: it may be a link of the chain released below.
        std::int32_t code = other.m_Code;
        std::unique_ptr<Param> params[3] = {std::move(other.m_Params[0]), std::move(other.m_Params[1]),
                                            std::move(other.m_Params[2])};
        std::unique_ptr<KVAError> preceding = std::move(other.m_Preceding);
        // The old chain moves into discard, whose destructor releases it at the end of the block.
        // By then this object already holds the new contents.
        KVAError discard(0, std::move(m_Preceding));
        m_Code = code;
        for (int i = 0; i < 3; ++i) m_Params[i] = std::move(params[i]);
        m_Preceding = std::move(preceding);
    }
    return *this;
}

KVAError::~KVAError() {
    // Unlink before release so that a long chain does not recurse through the destructors.
    std::unique_ptr<KVAError> next = std::move(m_Preceding);
    while (next) {
        std::unique_ptr<KVAError> after = std::move(next->m_Preceding);
        next.reset();
        next = std::move(after);
    }
}

KVAError::Holder::Holder(const Holder& other)
    : m_Error(other.m_Error ? std::make_unique<KVAError>(*other.m_Error) : nullptr) {}

KVAError::Holder& KVAError::Holder::operator=(const Holder& other) {
    // A null error stays null; any other error is deep-copied along its whole chain.
    if (this != &other) m_Error = other.m_Error ? std::make_unique<KVAError>(*other.m_Error) : nullptr;
    return *this;
}

std::ostream& operator<<(std::ostream& os, const KVAError::Param& param) {
    std::visit(
        [&os](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) os << (v ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::uint8_t>) os << static_cast<unsigned>(v);
            else if constexpr (std::is_same_v<T, std::wstring>) os << Convert::toAString(v);
            else if constexpr (std::is_same_v<T, Binary16>) os << v.toString();
            else os << v;
        },
        param.m_Value);
    return os;
}

// Output looks like "Code: 5, Param0: x; Preceding: Code: 3". Missing parameters are skipped but
// the others keep their index, so a lone third parameter prints as Param2.
std::ostream& operator<<(std::ostream& os, const KVAError& error) {
    bool first = true;
    for (const KVAError* e = &error; e; e = e->getPrecedingError()) {
        if (!first) os << "; Preceding: ";
        first = false;
        os << "Code: " << e->getCode();
        const KVAError::Param* params[3] = {e->getParam0(), e->getParam1(), e->getParam2()};
        for (int i = 0; i < 3; ++i)
            if (params[i]) os << ", Param" << i << ": " << *params[i];
    }
    return os;
}

}  // namespace KessTypes
