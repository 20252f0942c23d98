#pragma once
// Table cases for payload classes: a default payload gives exactly the bytes expected, a filled one
// reads back equal with its data type in the header, and every shorter cut of it fails to read;
// and the payload bytes of messages.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "ddi/messages/MsgFields.h"

namespace PayloadRoundTrip {

using Bytes = std::vector<std::uint8_t>;

inline Bytes payloadOf(const KessVaro::CustomMsg& msg) {
    return Bytes(msg.getPayload(), msg.getPayload() + msg.getPayloadLength());
}

// A message whose payload is exactly these bytes.
inline KessVaro::CustomMsg withPayload(const Bytes& bytes) {
    KessVaro::CustomMsg msg;
    EXPECT_TRUE(KessTools::Serialize::writeToStream(msg, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    return msg;
}

// An identifier of sixteen rising bytes from `fill` on.
inline KessTypes::Binary16 idOf(std::uint8_t fill) {
    KessTypes::Binary16 id;
    for (std::size_t i = 0; i < KessTypes::Binary16::SIZE; ++i) id[i] = static_cast<std::uint8_t>(fill + i);
    return id;
}

inline Bytes zeros(std::size_t count) { return Bytes(count, 0); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Case {
    const char* name;
    std::function<void()> check;
};

template <class Payload, class Equal>
Case roundTrip(const char* name, Payload filled, Bytes defaultBytes, Equal equal) {
    return {name, [=] {
                KessVaro::RequestMsg msg;
                ASSERT_TRUE(Payload().write(msg));
                EXPECT_EQ(payloadOf(msg), defaultBytes);

                ASSERT_TRUE(filled.write(msg));
                EXPECT_EQ(msg.getDataType(), filled.getCustomMsgDataType());
                Payload back;
                ASSERT_TRUE(back.read(msg));
                EXPECT_TRUE(equal(back, filled));

                const Bytes full = payloadOf(msg);
                for (std::size_t length = 0; length < full.size(); ++length) {
                    KessVaro::RequestMsg cut;
                    ASSERT_TRUE(cut.appendPayload(full.data(), static_cast<std::uint32_t>(length)));
                    Payload partial;
                    EXPECT_FALSE(partial.read(cut)) << "cut at " << length;
                }
            }};
}

inline void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

template <class Payload, class Printer>
std::string text(const Payload& payload, Printer printer) {
    std::ostringstream os;
    printer(os, payload);
    return os.str();
}

}  // namespace PayloadRoundTrip
