// Guid: the null value, upper-casing, version-4 text of getNew and its uniqueness (also across
// processes), order, and the strict text conversion.
#include "system/Guid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

// The format check comes first; the scan then only has to find lower-case letters, since digits
// and hyphens have no case.
bool isUpperGuidText(String const& s)
{
    if (!Guid::isValidText(s)) return false;
    for (int i = 0; i < s.getCount(); ++i)
        if (s[i] >= 'a' && s[i] <= 'z') return false;
    return true;
}

TEST(Guid, NullAndText)
{
    Guid null;
    EXPECT_STREQ(null.uuid.get(), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(null.notNull);
    EXPECT_TRUE(null.isNull());

    // Construction from text upper-cases it but does not check the format: a name that is no GUID
    // is kept, while stringToValue below rejects the same text.
    Guid named(String("TAVO_topology_v1"));
    EXPECT_STREQ(named.uuid.get(), "TAVO_TOPOLOGY_V1");
    EXPECT_TRUE(named.notNull);
    Guid empty{String()};
    EXPECT_TRUE(empty.uuid.isEmpty());
    EXPECT_TRUE(empty.notNull);
}

TEST(Guid, NewIsVersion4UpperCaseAndUnique)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        Guid g = Guid::getNew();
        ASSERT_TRUE(g.notNull);
        ASSERT_EQ(g.uuid.getCount(), 36);
        ASSERT_TRUE(isUpperGuidText(g.uuid)) << g.uuid.get();
        // The text is grouped 8-4-4-4-12, so index 14 (8+1+4+1) opens the third group and holds
        // the version, and index 19 opens the fourth. Its top two bits are 10, which leaves the
        // digits 8 to B.
        ASSERT_EQ(g.uuid[14], '4');
        char variant = g.uuid[19];
        ASSERT_TRUE(variant == '8' || variant == '9' || variant == 'A' || variant == 'B');
        ASSERT_TRUE(seen.insert(g.uuid.get()).second);
    }
}

TEST(Guid, NewDiffersAcrossProcesses)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it neither runs the remaining tests nor flushes the
    // stdio buffers it inherited.
    if (child == 0) {
        Guid g = Guid::getNew();
        ssize_t n = write(fds[1], g.uuid.get(), 36);
        _exit(n == 36 ? 0 : 1);
    }
    // With the parent's write end still open, read would block forever if the child died before
    // writing.
    close(fds[1]);
    Guid mine = Guid::getNew();
    char theirs[37] = {};
    ssize_t n = read(fds[0], theirs, 36);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(n, 36);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_STRNE(mine.uuid.get(), theirs);
}

TEST(Guid, OrderAndEquality)
{
    Guid a(String("00000000-0000-0000-0000-000000000001"));
    Guid b(String("00000000-0000-0000-0000-000000000002"));
    Guid a2(String("00000000-0000-0000-0000-000000000001"));
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a2);
    EXPECT_TRUE(a == a2);
    EXPECT_TRUE(a != b);
    EXPECT_EQ(a.getHash(), a2.getHash());
    Guid c;
    c = b;
    EXPECT_TRUE(c == b);
}

TEST(Guid, Conversions)
{
    Guid g;
    EXPECT_EQ(stringToValue(String("0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"), g), 1);
    EXPECT_STREQ(g.uuid.get(), "0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");
    EXPECT_TRUE(g.notNull);

    // In order: empty, not a GUID, 35 characters, 37 characters, a digit in place of the first
    // hyphen, and a last character that is not hexadecimal.
    char const* rejected[] = {"", "TAVO_TOPOLOGY_V1", "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5",
                              "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5dd", "0a1b2c3d04e5f-4a7b-8c9d-0e1f2a3b4c5d",
                              "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5g"};
    for (char const* text : rejected) {
        SCOPED_TRACE(text);
        // Starting from a known value shows that a failed conversion leaves its target untouched.
        Guid unchanged = g;
        EXPECT_EQ(stringToValue(String(text), unchanged), 0);
        EXPECT_TRUE(unchanged == g);
    }

    String out("id=");
    // The result counts the 36 characters appended, not the 39 now in out.
    EXPECT_EQ(valueToString(g, out), 36);
    EXPECT_STREQ(out.get(), "id=0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");
    EXPECT_STREQ(String::format("<%0>", g).get(), "<0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D>");
    char buffer[64];
    EXPECT_EQ(GuidStringizer(g).rtappend(buffer, sizeof(buffer)), 36);
    EXPECT_STREQ(buffer, g.uuid.get());
}

}  // namespace
