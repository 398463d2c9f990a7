// AddressStringizer: "0x" and at least N zero-filled hex digits, in both output paths.
#include "system/FmtUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Checks the text of an address by three routes: append to a String, rtappend into a caller's
// buffer, and use as an argument of String::formatString.
struct AddressCase {
    std::uintptr_t address;
    char const* text;
};

TEST(AddressStringizerTest, ZeroFillsToTheWidthAndGrowsPastIt) {
    // The width is a minimum: 0x1234 is filled up to eight digits, while the ten digits of
    // 0x123456789a are all kept.
    std::vector<AddressCase> const cases = {
        {0x0, "0x00000000"},
        {0x1234, "0x00001234"},
        {0xdeadbeef, "0xdeadbeef"},
        {0x123456789aULL, "0x123456789a"},
        {0xffffffffffffffffULL, "0xffffffffffffffff"},
    };
    for (AddressCase const& c : cases) {
        SCOPED_TRACE(c.text);
        FmtUtils::AddressStringizer<8> stringizer(reinterpret_cast<void const*>(c.address));
        String appended("at ");
        stringizer.append(appended);
        EXPECT_EQ(std::string(appended.get()), std::string("at ") + c.text);
        char buffer[32];
        // The result counts the characters without the terminating zero: 10 for "0x00001234".
        EXPECT_EQ(stringizer.rtappend(buffer, sizeof buffer), int(std::string(c.text).size()));
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(AddressStringizerTest, RtappendStaysInsideSmallBuffers) {
    FmtUtils::AddressStringizer<8> stringizer(reinterpret_cast<void const*>(std::uintptr_t(0xabc)));
    char buffer[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    // Five bytes hold four characters and the terminating zero, so the text is cut and byte 5
    // stays untouched.
    EXPECT_EQ(stringizer.rtappend(buffer, 5), 4);
    EXPECT_STREQ(buffer, "0x00");
    EXPECT_EQ(buffer[5], '?');
    // No room or no buffer gives 0, and nothing is written.
    EXPECT_EQ(stringizer.rtappend(buffer, 0), 0);
    EXPECT_EQ(stringizer.rtappend(nullptr, 8), 0);
}

TEST(AddressStringizerTest, WorksAsAFormatArgument) {
    FmtUtils::AddressStringizer<4> stringizer(reinterpret_cast<void const*>(std::uintptr_t(0x2a)));
    Stringizer const* values[] = {&stringizer};
    EXPECT_EQ(std::string(String::formatString("object at %0", 1, values).get()), "object at 0x002a");
}

}  // namespace
