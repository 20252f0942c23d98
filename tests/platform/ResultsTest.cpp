// The result table: one entry per code, each named and explained, and the lookup of codes that are
// in it, of a socket's system errors and of codes that are not.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "KessTools/Socket.h"
#include "KessVaro/Results.h"
#include "platform/tools/ResultTable.h"

using namespace KessVaro;

TEST(ResultTable, EveryCodeOnceWithANameAndALowerCaseText) {
    std::set<std::int32_t> codes;
    std::set<std::string> names;
    ASSERT_GT(resultTable().size(), 400u);
    for (const ResultInfo& info : resultTable()) {
        SCOPED_TRACE(info.name);
        EXPECT_TRUE(codes.insert(info.code).second) << "code listed twice";
        EXPECT_TRUE(names.insert(info.name).second) << "name listed twice";
        ASSERT_NE(info.text, nullptr);
        ASSERT_GT(std::strlen(info.text), 0u);
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(info.text[0]))) << info.text;
        EXPECT_NE(info.text[std::strlen(info.text) - 1], '.') << info.text;
        // The lookup finds every entry, whatever its place in the table.
        EXPECT_STREQ(resultName(info.code), info.name);
        EXPECT_STREQ(resultText(info.code), info.text);
    }
}

TEST(ResultTable, LookupOfKnownSystemAndUnknownCodes) {
    struct Case {
        std::int32_t code;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {0, "OK", "success"},
        {1005001, "UNCHANGED", "the value equals the stored one; nothing was written"},
        {static_cast<std::int32_t>(0xFFF0AA39), "INVALID_ARGUMENT", "a pointer or value is missing or not valid"},
        {static_cast<std::int32_t>(0xFFF02B64), "WRONG_PASSWORD", "the password is wrong"},
        {static_cast<std::int32_t>(0xFFF06FA1), "METADATA_MISSING", "the type definitions are missing"},
        {static_cast<std::int32_t>(0xFFD7F208), "LISTEN_ADDRESS_UNUSABLE", "the listen address cannot be read or used"},
        // Neither in the table nor a system error.
        {1, "UNKNOWN_RESULT", "unknown result code"},
        {-1, "UNKNOWN_RESULT", "unknown result code"},
        {static_cast<std::int32_t>(0xFFF01234), "UNKNOWN_RESULT", "unknown result code"},
        {static_cast<std::int32_t>(KessTools::Socket::SYSTEM_ERROR_BASE), "UNKNOWN_RESULT", "unknown result code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(resultName(c.code), c.name);
        EXPECT_STREQ(resultText(c.code), c.text);
    }
    // A socket's system error: the errno's name and the system's text (-2621538 is a port in use).
    const std::int32_t inUse = static_cast<std::int32_t>(KessTools::Socket::SYSTEM_ERROR_BASE) - EADDRINUSE;
    EXPECT_EQ(inUse, -2621538);
    EXPECT_STREQ(resultName(inUse), "EADDRINUSE");
    EXPECT_STREQ(resultText(inUse), strerrordesc_np(EADDRINUSE));
}
