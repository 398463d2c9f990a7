// An acquisition MAT file whose writes failed is left readable as what it holds, or removed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "executive/TavoHostSend.h"
#include "executive/TavoPrint.h"

namespace {

namespace fs = std::filesystem;

// A V4 file of `rows` rows named "v" whose header claims `claimed` columns, followed by
// `bytes` bytes of columns (the last may be cut).
void writeMat(const fs::path& p, int32_t rows, int32_t claimed, size_t bytes) {
    FILE* f = fopen(p.c_str(), "wb");
    // Leaves only this helper, not the calling test, which then goes on and fails at its own
    // checks.
    ASSERT_NE(f, nullptr);
    // Type, rows, columns, imaginary flag and name length, 20 bytes in all. The name length of 2
    // counts the terminating zero written with "v", so the data starts at byte 22.
    int32_t h[5] = {0, rows, claimed, 0, 2};
    fwrite(h, sizeof h, 1, f);
    fwrite("v", 2, 1, f);
    std::vector<unsigned char> data(bytes, 0x3f);
    if (bytes) fwrite(data.data(), 1, bytes, f);
    fclose(f);
}

class HostMatCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = fs::temp_directory_path() / ("host_mat_close_" + std::to_string(getpid()));
        fs::create_directories(mDir);
        // The sink gets the address of mOut and appends by the length given. TearDown removes it
        // before the fixture, and mOut with it, is destroyed.
        TavoSetPrintSink([](void* to, const char*, const char* text, int n) { static_cast<std::string*>(to)->append(text, n); },
                         &mOut);
    }
    void TearDown() override {
        TavoSetPrintSink(nullptr, nullptr);
        fs::remove_all(mDir);
    }
    fs::path mDir;
    std::string mOut;
};

TEST_F(HostMatCloseTest, HeaderCountsTheWholeColumnsOnDiskOrTheFileIsRemoved) {
    struct Case {
        const char* what;
        int32_t rows, claimed;
        size_t bytes;
        int result;
        int32_t columns;
        const char* said;
    };
    // A column takes 8 bytes per row. Four rows make 32 bytes, so 3 * 32 + 10 bytes hold three
    // whole columns and a cut one; two rows make 16, so 5 * 16 bytes hold five.
    const Case cases[] = {
        {"header claims more than the disk holds, last column cut", 4, 10, 3 * 32 + 10, 0, 3, "keeps the 3 whole columns"},
        {"header never rewritten after the loss", 2, 0, 5 * 16, 0, 5, "keeps the 5 whole columns"},
        {"nothing after the header", 3, 7, 0, 0, 0, "keeps the 0 whole columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mOut.clear();
        fs::path p = mDir / "g.mat";
        writeMat(p, c.rows, c.claimed, c.bytes);
        // Starts at a value no row expects, so a count that was never stored shows up.
        int32_t columns = -1;
        EXPECT_EQ(TavoHostFile_CompleteLostMat(p.c_str(), &columns), c.result);
        EXPECT_EQ(columns, c.columns);
        EXPECT_NE(mOut.find(c.said), std::string::npos) << mOut;
        EXPECT_NE(mOut.find(p.string()), std::string::npos) << mOut;
        FILE* f = fopen(p.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int32_t h[5];
        ASSERT_EQ(fread(h, sizeof h, 1, f), 1u);
        fclose(f);
        EXPECT_EQ(h[2], c.columns);
        // The cut column must be gone from the disk too: the first row ends at 22 + 8 * 4 * 3 =
        // 118 bytes, 10 fewer than were written.
        EXPECT_EQ(fs::file_size(p), 22u + 8u * c.rows * c.columns);
    }
}

// An acquisition file's first row is its samples' time: the report says up to which time the
// file keeps them.
TEST_F(HostMatCloseTest, TheReportSaysUpToWhichTimeTheSamplesAreKept) {
    fs::path p = mDir / "t.mat";
    writeMat(p, 2, 0, 0);
    FILE* f = fopen(p.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    // Seven doubles at two per column give three whole columns. The lone 0.004 is a time without
    // its sample, so the report must stop at 0.003.
    const double columns[] = {0.001, 10, 0.002, 20, 0.003, 30, 0.004};  // the last one cut
    fwrite(columns, sizeof columns, 1, f);
    fclose(f);
    int32_t kept = -1;
    EXPECT_EQ(TavoHostFile_CompleteLostMat(p.c_str(), &kept), 0);
    EXPECT_EQ(kept, 3);
    EXPECT_NE(mOut.find("keeps the 3 whole columns on disk, its samples up to t = 0.003 s"), std::string::npos) << mOut;
}

TEST_F(HostMatCloseTest, AFileWithoutAWholeHeaderIsRemovedAndNamed) {
    fs::path p = mDir / "cut.mat";
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("\0\0\0\0\4\0", 6, 1, f);
    fclose(f);
    // Six bytes cannot hold the 20-byte header, so there is nothing to complete. The null pointer
    // shows that the column count is optional; 1 means the file was removed.
    EXPECT_EQ(TavoHostFile_CompleteLostMat(p.c_str(), nullptr), 1);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_NE(mOut.find("MAT-file " + p.string() + " could not be completed; removed"), std::string::npos) << mOut;
}

// Headers that do not describe a real matrix (no rows would divide by a column of zero bytes) are
// never used to size anything: the file is removed.
TEST_F(HostMatCloseTest, AHeaderThatDescribesNoMatrixIsRemoved) {
    struct Case {
        const char* what;
        int32_t h[5];
    } cases[] = {
        {"no rows", {0, 0, 4, 0, 2}},
        {"negative rows", {0, -3, 4, 0, 2}},
        {"not a double matrix", {10, 2, 4, 0, 2}},
        {"complex", {0, 2, 4, 1, 2}},
        {"no name", {0, 2, 4, 0, 0}},
        {"a name longer than any", {0, 2, 4, 0, 5000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mOut.clear();
        fs::path p = mDir / "h.mat";
        FILE* f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(c.h, sizeof c.h, 1, f);
        // Enough bytes follow for even the 5000-byte name to fit, so each row is refused for what
        // its header says and not for a short file.
        std::vector<char> rest(6000, 0);
        fwrite(rest.data(), 1, rest.size(), f);
        fclose(f);
        EXPECT_EQ(TavoHostFile_CompleteLostMat(p.c_str(), nullptr), 1);
        EXPECT_FALSE(fs::exists(p));
        EXPECT_NE(mOut.find("could not be completed; removed"), std::string::npos) << mOut;
    }
}

TEST_F(HostMatCloseTest, ANameThatIsNotARegularFileIsNeverRemoved) {
    fs::path p = mDir / "fifo.mat";
    // A plain open for reading blocks on a FIFO that has no writer, so this test would hang if the
    // file type were not dealt with first. The result 2 stands for a name left in place.
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    EXPECT_EQ(TavoHostFile_CompleteLostMat(p.c_str(), nullptr), 2);
    EXPECT_TRUE(fs::exists(p));
    EXPECT_NE(mOut.find("not a regular file"), std::string::npos) << mOut;
}

}  // namespace
