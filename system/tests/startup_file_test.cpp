// Files read at start-up: only a regular file of bounded size is read; a FIFO, a device, a folder,
// a missing or an oversized file is refused at once with a message naming it. And the excerpt
// that messages quote of outside input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "log_capture.h"
#include "system/Excerpt.h"
#include "system/File.h"
#include "system/Path.h"
#include "system/String.h"

namespace {

// Copies by count, not up to the first NUL, so zero bytes in the text would survive the
// comparison.
std::string toStd(String const& text) { return std::string(text.getBegin(), static_cast<size_t>(text.getCount())); }

// Counts captured log texts that contain the fragment. A text holding it twice still counts once.
int countLines(char const* fragment)
{
    int n = 0;
    for (std::string const& line : LogTest::Capture::instance().texts())
        if (line.find(fragment) != std::string::npos) ++n;
    return n;
}

class StartupFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tavo_startup_file_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mFolder = pattern;
        // The capture is a shared instance, so lines logged before this test would otherwise be
        // counted in it.
        LogTest::Capture::instance().clear();
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown. Symlinks
        // are removed themselves, not what they point to, so /dev/zero is left alone.
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }
    std::string at(char const* name) const { return mFolder + "/" + name; }
    std::string mFolder;
};

TEST_F(StartupFileTest, OnlyARegularFileOfBoundedSizeIsRead)
{
    {
        // The block closes the stream, which puts all 18 bytes (two lines of 9) on disk before
        // anything reads the file.
        std::ofstream out(at("plain"), std::ios::binary);
        out << "line one\nline two\n";
    }
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    // A device that never ends: a reader waiting for its end would not come back.
    ASSERT_EQ(::symlink("/dev/zero", at("zero").c_str()), 0);
    ASSERT_EQ(::symlink(at("fifo").c_str(), at("link-to-fifo").c_str()), 0);
    ASSERT_EQ(::symlink(at("plain").c_str(), at("link-to-plain").c_str()), 0);
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0755), 0);
    // The limit is inclusive: the 18-byte file passes with 18 and fails with 17. Links are judged
    // by their target, so the same link type appears on both sides.
    struct Case {
        char const* name;
        U64 limit;
        bool ok;
        char const* message;
    } cases[] = {
        {"plain", File::kStartupFileMaxBytes, true, ""},
        {"link-to-plain", File::kStartupFileMaxBytes, true, ""},
        {"plain", 18, true, ""},
        {"plain", 17, false, "18 bytes, more than the 17"},
        {"fifo", File::kStartupFileMaxBytes, false, "not a regular file"},
        {"link-to-fifo", File::kStartupFileMaxBytes, false, "not a regular file"},
        {"zero", File::kStartupFileMaxBytes, false, "not a regular file"},
        {"folder", File::kStartupFileMaxBytes, false, "it is a folder"},
        {"missing", File::kStartupFileMaxBytes, false, "Cannot open"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        LogTest::Capture::instance().clear();
        // Starting with text shows that success replaces the content and failure empties it.
        String content("left over");
        Status status = File::readStartupFile(Path(at(c.name).c_str()), content, c.limit);
        EXPECT_EQ(status, c.ok ? STATUS_SUCCESS : STATUS_FAILURE);
        if (c.ok) {
            EXPECT_EQ(toStd(content), "line one\nline two\n");
            continue;
        }
        EXPECT_TRUE(content.isEmpty());
        // Exactly one line must match, so a refusal that logs twice fails here as well.
        EXPECT_EQ(countLines(c.message), 1);
        EXPECT_EQ(countLines(at(c.name).c_str()), 1) << "the message names the file";
        FileStream stream;
        // Comes after the counts, so whatever this second way of opening logs cannot change them.
        EXPECT_EQ(stream.openStartup(Path(at(c.name).c_str()), c.limit), STATUS_FAILURE);
        EXPECT_FALSE(stream.isOpen());
    }
}

TEST(Excerpt, QuotesAShortPrintableCut)
{
    // max counts source characters before escaping: the nine characters of the fourth row become
    // 27 and still fit in 24 without dots. The dots appear only when something was cut, so
    // "abcdef" with 6 has none and with 0 is nothing but dots. The backslash is escaped too, which
    // keeps a real one apart from an escape.
    struct Case {
        std::string text;
        int max;
        char const* quoted;
    } cases[] = {
        {"952.38abc", 24, "952.38abc"},
        {"", 24, ""},
        {"root:x:0:0:root:/root:/bin/bash", 10, "root:x:0:0..."},
        {std::string("a\nb\tc\x01\x7f\xff\\", 9), 24, "a\\x0ab\\x09c\\x01\\x7f\\xff\\x5c"},
        {"abcdef", 6, "abcdef"},
        {"abcdef", 0, "..."},
    };
    for (Case const& c : cases)
        EXPECT_EQ(toStd(excerptOf(String(c.text.data(), static_cast<int>(c.text.size())), c.max)), c.quoted) << c.text;
}

}  // namespace
