// Text conversion of reflected values through their descriptors (valueToString<T>,
// stringToValue<T>, RTvalueToString<T>), the placeholder for values without text, formatting with
// stringizers, and the fixed fault R5 (the real-time placeholder stays inside its buffer).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../../../../system/tests/log_capture.h"
#include "framework/descriptors/ReflectedConversions.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/DateTime.h"
#include "system/Log.h"
#include "system/Path.h"
#include "system/Stringizer.h"

// An enumeration wrapper like the system's thread modes: its own descriptor writes and reads the
// enumerator names. At namespace scope so that the conversions are found for it by argument
// lookup, as for the system's own reflected types.
struct FormatTestMode {
    // Index into the descriptor's table of names; a value outside 0 to 2 is allowed and has no
    // name.
    int data;
    Descriptor const* getDescriptor() const;
};

// Reading and writing both go through text(), so names and numbers are paired in one place. Each
// method casts the untyped instance pointer to FormatTestMode and relies on being called for that
// type only.
class FormatTestModeDescriptor : public Descriptor {
public:
    FormatTestModeDescriptor() : Descriptor(String("FormatTestMode"), nullptr) {}
    static char const* text(int v)
    {
        static char const* const names[] = {"UNKNOWN", "NON_BOLT", "BOLT"};
        // Both bounds are checked because data is a signed int that the tests set freely: 1 gives
        // "NON_BOLT", 9 gives null.
        return v >= 0 && v < 3 ? names[v] : nullptr;
    }
    bool isEnum() const override { return true; }
    Status get(Instance const& instance, Instance const& value) const override
    {
        // Must come before the cast below: only a value described as a String may be treated as
        // one. The null test comes first because isADescriptor is called through the pointer.
        if (value.descriptor == nullptr || !value.descriptor->isADescriptor(StringDescriptor::unique()))
            return STATUS_FAILURE;
        char const* name = text(static_cast<FormatTestMode const*>(instance.instance)->data);
        // Appends and leaves earlier text in place. A value without a name adds nothing but still
        // succeeds, so the caller sees an empty conversion, not a refusal.
        if (name) static_cast<String*>(value.instance)->append(name);
        return STATUS_SUCCESS;
    }
    Status set(Instance const& instance, Instance const& value) const override
    {
        if (value.descriptor == nullptr || !value.descriptor->isADescriptor(StringDescriptor::unique()))
            return STATUS_FAILURE;
        String const& t = *static_cast<String const*>(value.instance);
        // The loop stays inside the table, so text(v) is never null here. data is written only on
        // a match; unknown text leaves it as it was.
        for (int v = 0; v < 3; ++v)
            if (t == text(v)) {
                static_cast<FormatTestMode*>(instance.instance)->data = v;
                return STATUS_SUCCESS;
            }
        return STATUS_FAILURE;
    }
    // size counts the terminator and must be at least 1, since a cut text gets the length size -
    // 1.
    Status getAsStringRT(Instance const& instance, int size, char* buffer, int& length) const override
    {
        char const* name = text(static_cast<FormatTestMode const*>(instance.instance)->data);
        length = 0;
        // Leaves the buffer untouched, without even a terminator, so callers must go by length.
        if (name == nullptr) return STATUS_SUCCESS;
        int n = std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
        // snprintf returns the length of the whole text, not of the part that fitted. "UNKNOWN"
        // with size 4 gives n = 7, so length becomes 3 and the buffer holds "UNK".
        length = n < size ? n : size - 1;
        return STATUS_SUCCESS;
    }
};

Descriptor const* FormatTestMode::getDescriptor() const
{
    static Descriptor const* d = new FormatTestModeDescriptor();
    return d;
}

// A reflected class whose descriptor has no text for it (class values leave as JSON, which this
// test does not link).
struct FormatTestOpaque {
    int x = 0;
    static Descriptor const* getClassDescriptor()
    {
        static Descriptor const* d = new GenericDescriptor<FormatTestOpaque>(String("FormatTest::Opaque"), nullptr);
        return d;
    }
};

namespace {

TEST(ReflectedValueToString, AppendsTheDescriptorsTextAndCountsIt) {
    String out("mode=");
    // The result counts only the 8 characters added, not the 5 of "mode=" already there.
    EXPECT_EQ(valueToString(FormatTestMode{1}, out), 8);
    EXPECT_STREQ(out.get(), "mode=NON_BOLT");
    // 9 has no name, yet get succeeds, so 0 comes back and no placeholder is added.
    EXPECT_EQ(valueToString(FormatTestMode{9}, out), 0);
    EXPECT_STREQ(out.get(), "mode=NON_BOLT");
}

TEST(ReflectedValueToString, ARefusedConversionGivesThePlaceholder) {
    String out("x");
    EXPECT_EQ(valueToString(FormatTestOpaque(), out), static_cast<int>(std::strlen("[FormatTest::Opaque]")));
    EXPECT_STREQ(out.get(), "x[FormatTest::Opaque]");
}

TEST(ReflectedValueToString, TextLikeValuesUseTheirDescriptorsOrTheSystemOverloads) {
    String out;
    DateTime t(86400);
    String expected;
    t.toString(expected);
    EXPECT_EQ(valueToString(t, out), expected.getCount());
    EXPECT_TRUE(out == expected);
    // Needed because valueToString appends: without it the path would follow the date text.
    out.setEmpty();
    Path p("a\\b");
    EXPECT_EQ(valueToString(p, out), 3);
    EXPECT_STREQ(out.get(), "a\\b");
}

TEST(ReflectedStringToValue, ReportsWhetherTheDescriptorAccepted) {
    FormatTestMode mode{0};
    EXPECT_EQ(stringToValue(String("BOLT"), mode), 1);
    EXPECT_EQ(mode.data, 2);
    EXPECT_EQ(stringToValue(String("SIDEWAYS"), mode), 0);
    EXPECT_EQ(mode.data, 2);
    DateTime t;
    EXPECT_EQ(stringToValue(String("3600"), t), 1);
    EXPECT_EQ(t.getTime(), 3600u);
    EXPECT_EQ(stringToValue(String("soon"), t), 0);
    EXPECT_EQ(t.getTime(), 3600u);
}

TEST(ReflectedRTValueToString, WritesTheNameIntoTheBuffer) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(RTvalueToString(FormatTestMode{0}, sizeof buffer, buffer), 7);
    EXPECT_STREQ(buffer, "UNKNOWN");
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(RTvalueToString(FormatTestMode{0}, 0, buffer), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(RTvalueToString(FormatTestMode{0}, 16, nullptr), 0);
    // No enumerator: nothing written, length 0.
    EXPECT_EQ(RTvalueToString(FormatTestMode{5}, sizeof buffer, buffer), 0);
}

// R5: the placeholder's limit was size - 2 on an unsigned size, and ']' went after the full name.
TEST(ReflectedRTValueToString, R5_ThePlaceholderStaysInsideSmallBuffers) {
    std::string full = "[FormatTest::Opaque]";
    // Sizes 20 and 21 lie on either side of the exact fit: the placeholder has 20 characters and
    // needs a 21st byte for the terminator.
    for (unsigned size : {1u, 2u, 3u, 5u, 20u, 21u, 64u}) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        int n = RTvalueToString(FormatTestOpaque(), size, buffer);
        // Size 5 leaves room for 4 characters, "[For"; size 20 leaves room for 19, so only the
        // closing bracket is lost.
        size_t expected = std::min<size_t>(full.size(), size - 1);
        EXPECT_EQ(n, static_cast<int>(expected)) << size;
        EXPECT_EQ(std::string(buffer), full.substr(0, expected)) << size;
        // Starts at the first byte past the announced size. The 80 bytes exceed the largest size,
        // 64, so there is a tail to check each time.
        for (unsigned i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << size << " wrote past at " << i;
    }
}

TEST(ReflectedFormatting, StringizersUseTheReflectedConversions) {
    EXPECT_STREQ(String::format("%0 then %1", FormatTestMode{2}, FormatTestMode{0}).get(), "BOLT then UNKNOWN");
    FormatTestMode mode{1};
    ValueStringizer<FormatTestMode> stringizer(mode);
    char buffer[32];
    EXPECT_EQ(stringizer.rtappend(buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "NON_BOLT");
    EXPECT_STREQ(String::format("%0<%1>", "Bitset", 8).get(), "Bitset<8>");
}

TEST(ReflectedFormatting, DevMessagesProduceNothing) {
    // The capture is shared between tests, so lines logged earlier would make the check below
    // fail.
    LogTest::Capture::instance().clear();
    Log::dev("never %0 %1", String("shown"), 3);
    EXPECT_TRUE(LogTest::Capture::instance().lines().empty());
}

}  // namespace
