/*
 * Checks KVAError, an error code with three optional typed parameters and an owned preceding
 * error, and KVAError::Holder, which keeps one such chain. The tests cover typed parameter access,
 * the printed form of a chain, deep copies, handing a chain from one holder to another, and a
 * chain long enough that recursing once per link while copying, printing or destroying would
 * exhaust the stack.
 */
#include "KessTypes/KVAError.h"

#include <gtest/gtest.h>

#include <sstream>

using KessTypes::Binary16;
using KessTypes::KVAError;
using KessTypes::ResString;
namespace KT = KessTypes;

namespace {

// -16 (Byte 3, -, ResString) preceded by -5 (Int32 7, String "file", ID 1).
std::unique_ptr<KVAError> makeChain() {
    // The cause has no preceding error and fills all three parameter slots.
    auto cause = std::make_unique<KVAError>(-5, nullptr, std::make_unique<KVAError::Param>(std::int32_t{7}),
                                            std::make_unique<KVAError::Param>(std::wstring(L"file")),
                                            std::make_unique<KVAError::Param>(Binary16(std::uint32_t{1})));
    // The head takes ownership of the cause through std::move and leaves its second parameter slot
    // empty.
    return std::make_unique<KVAError>(
        -16, std::move(cause), std::make_unique<KVAError::Param>(std::uint8_t{3}), nullptr,
        std::make_unique<KVAError::Param>(ResString(Binary16::MAX, std::wstring(L"Text"))));
}

}  // namespace

TEST(KVAErrorTest, ChainCarriesTypedParams) {
    std::unique_ptr<KVAError> error = makeChain();
    EXPECT_EQ(error->getCode(), -16);
    ASSERT_NE(error->getParam0(), nullptr);
    EXPECT_EQ(error->getParam0()->getDataType(), KT::EDataType_BYTE);
    // An empty slot yields a null parameter pointer.
    EXPECT_EQ(error->getParam1(), nullptr);
    ASSERT_NE(error->getParam2(), nullptr);
    EXPECT_EQ(error->getParam2()->getDataType(), KT::EDataType_RESSTRING);
    ResString res;
    EXPECT_TRUE(error->getParam2()->getValue(res));
    EXPECT_EQ(res.toStr(), "Text");

    const KVAError* cause = error->getPrecedingError();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->getCode(), -5);
    EXPECT_EQ(cause->getPrecedingError(), nullptr);
    std::int32_t i32 = 0;
    EXPECT_TRUE(cause->getParam0()->getValue(i32));
    EXPECT_EQ(i32, 7);
    // Typed access refuses another type and leaves the output alone.
    std::uint32_t u32 = 99;
    EXPECT_FALSE(cause->getParam0()->getValue(u32));
    EXPECT_EQ(u32, 99u);
    EXPECT_EQ(cause->getParam1()->getDataType(), KT::EDataType_STRING);
    EXPECT_EQ(cause->getParam2()->getDataType(), KT::EDataType_ID);

    std::ostringstream os;
    os << *error;
    // Empty slots are left out of the text, a ResString prints its identifier in brackets before
    // its text, and the preceding error follows after "; Preceding: ".
    EXPECT_EQ(os.str(),
              "Code: -16, Param0: 3, Param2: [ffffffff-ffff-ffff-ffff-ffffffffffff] Text; "
              "Preceding: Code: -5, Param0: 7, Param1: file, Param2: 00000001-0000-0000-0000-000000000000");
}

TEST(KVAErrorTest, ParamConstructorsPickTheirType) {
    struct Case {
        KVAError::Param param;
        std::uint8_t type;
        const char* text;
    };
    // Each constructor overload fixes the stored type from the argument's C++ type, and printing
    // writes the bare value.
    const Case cases[] = {
        {KVAError::Param(true), KT::EDataType_BOOL, "true"},
        {KVAError::Param(std::int16_t{-3}), KT::EDataType_INT16, "-3"},
        {KVAError::Param(std::int64_t{-4}), KT::EDataType_INT64, "-4"},
        {KVAError::Param(std::uint16_t{5}), KT::EDataType_UINT16, "5"},
        {KVAError::Param(std::uint64_t{6}), KT::EDataType_UINT64, "6"},
        {KVAError::Param(1.5f), KT::EDataType_FLOAT, "1.5"},
        {KVAError::Param(2.25), KT::EDataType_DOUBLE, "2.25"},
        // A narrow literal must be a text, never a bool.
        {KVAError::Param("abc"), KT::EDataType_STRING, "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.param.getDataType(), c.type) << c.text;
        std::ostringstream os;
        os << c.param;
        EXPECT_EQ(os.str(), c.text);
    }
}

TEST(KVAErrorTest, CopiesAreDeep) {
    std::unique_ptr<KVAError> error = makeChain();
    KVAError copy(*error);
    // Destroying the original shows that the copy owns its own chain, down to the cause's text
    // parameter.
    error.reset();
    ASSERT_NE(copy.getPrecedingError(), nullptr);
    std::wstring text;
    EXPECT_TRUE(copy.getPrecedingError()->getParam1()->getValue(text));
    EXPECT_EQ(text, L"file");

    KVAError::Holder holder;
    holder.setError(copy);
    // Copying a holder also copies its chain, so clearing the first holder leaves the second
    // intact.
    KVAError::Holder second(holder);
    holder.clear();
    EXPECT_EQ(holder.getError(), nullptr);
    // An empty holder reports code 0.
    EXPECT_EQ(holder.getCode(), 0);
    EXPECT_EQ(second.getCode(), -16);
    EXPECT_EQ(second.getError()->getPrecedingError()->getCode(), -5);
}

TEST(KVAErrorTest, HolderHandsOverItsChain) {
    KVAError::Holder inner;
    inner.setError(std::make_unique<KVAError>(-5));
    KVAError::Holder outer;
    // extractError moves the chain out of inner and leaves inner empty, and the new error takes
    // that chain as its preceding error.
    outer.setError(std::make_unique<KVAError>(-17, inner.extractError()));
    EXPECT_EQ(inner.getError(), nullptr);
    EXPECT_EQ(outer.getCode(), -17);
    EXPECT_TRUE(outer.isError());
    EXPECT_EQ(outer.getError()->getPrecedingError()->getCode(), -5);

    // Informational codes are held but are no errors.
    outer.setError(std::make_unique<KVAError>(1005001));
    EXPECT_EQ(outer.getCode(), 1005001);
    EXPECT_FALSE(outer.isError());
}

TEST(KVAErrorTest, VeryLongChainIsCopiedPrintedAndReleasedWithoutDeepRecursion) {
    std::unique_ptr<KVAError> chain;
    // Each new head owns the previous chain, so the last head has code -1 - 199999 = -200000 with
    // 199999 links behind it.
    for (int i = 0; i < 200000; ++i) chain = std::make_unique<KVAError>(-1 - i, std::move(chain));
    KVAError copy(*chain);
    std::ostringstream os;
    os << copy;
    // Only the start of the text is checked: the head's code, then the next link.
    EXPECT_EQ(os.str().substr(0, 33), "Code: -200000; Preceding: Code: -");
    // Move-assigning a link of its own chain into the head must keep that link's contents.
    KVAError* second = const_cast<KVAError*>(copy.getPrecedingError());
    copy = std::move(*second);
    EXPECT_EQ(copy.getCode(), -199999);
    // After the move the head holds -199999 and its own preceding -199998, so the chain is one
    // link shorter.
    EXPECT_EQ(copy.getPrecedingError()->getCode(), -199998);
}
