// Information register (registration, host push and pull) and data log (lists, entry choice,
// display, save, busy lists, the entry formatter).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoInfoRegister.h"
#include "executive/TavoPrint.h"
#include "system/File.h"
#include "system/tests/full_disk.h"

namespace {

// Exercises the information register and the data log by calling them directly and reading what
// they print, which a print sink collects in gLines. The register tests share one global register
// that their fixture zeroes before each test. The data log tests obtain a handle from
// TavoInitDataLog, write entries straight into TvDataLog, then display or save them and close the
// list. Closing does not give a handle back, so the test that uses them all up has to run last and
// the others skip when none is left.
std::vector<std::string> gLines;

void capture(void*, const char*, const char* text, int length) { gLines.emplace_back(text, static_cast<size_t>(length)); }

// Installs the sink for its own lifetime, so it is removed even when a failed assertion leaves the
// test early. The sink and gLines are global: a second instance alive at the same time would clear
// the first one's lines and, on leaving, stop its capture.
struct PrintCapture {
    PrintCapture() {
        gLines.clear();
        TavoSetPrintSink(capture, nullptr);
    }
    ~PrintCapture() { TavoSetPrintSink(nullptr, nullptr); }
    // Looks at each printed piece separately, so a text split over two prints is not found.
    bool has(const std::string& s) const {
        for (auto& l : gLines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
    // Keeps what follows the arrow of each entry line and skips headings and totals, so that the
    // order of entries can be compared as a whole.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (auto& l : gLines) {
            auto p = l.find("--> ");
            if (p != std::string::npos) out.push_back(l.substr(p + 4));
        }
        return out;
    }
};

TV_INFO_REGISTER record(const char* name) {
    TV_INFO_REGISTER r;
    // Clears the fields that are not filled below, so that each text is terminated and no stray
    // bytes reach the register.
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.productName, sizeof r.productName, "Product");
    snprintf(r.productVersionString, sizeof r.productVersionString, "1.2");
    snprintf(r.build, sizeof r.build, "b7");
    return r;
}

class InfoRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(TavoInitInfoRegister(3), 0);
        // The storage must remain usable after this call, because the next line writes to it.
        // Zeroing sets nbRegistered back to 0, so names from an earlier test do not count as
        // duplicates.
        TavoFreeInfoRegister();
        memset(pInfoRegisterBlobStruct, 0, sizeof *pInfoRegisterBlobStruct);
    }
    void TearDown() override { TavoFreeInfoRegister(); }
};

TEST_F(InfoRegisterTest, DuplicateNameIsRefusedAndPullCarriesOneRecord) {
    TV_INFO_REGISTER_HANDLE h = nullptr;
    EXPECT_EQ(TavoInfoRegister(record("blockA"), &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name, "blockA");
    EXPECT_EQ(TavoInfoRegister(record("blockA"), nullptr), 11);
    EXPECT_EQ(pInfoRegisterBlobStruct->nbRegistered, 1);
    BlobType data = nullptr;
    BlobSize size = 0;
    EXPECT_EQ(TavoInfoRegister_cb_fct(SUBSYS_TO_HOST_CB, &data, &size, pInfoRegisterBlobStruct), 0);
    // The pull is sized by the records registered: a two-byte count and one record of 171 bytes.
    // The pointer returned is the register itself, not a copy.
    EXPECT_EQ(size, 173u);
    EXPECT_EQ(data, pInfoRegisterBlobStruct);
}

TEST_F(InfoRegisterTest, InvalidRecordsAndFullRegister) {
    TV_INFO_REGISTER r = record("x");
    memset(r.productName, 'P', sizeof r.productName);  // no terminating zero
    EXPECT_EQ(TavoInfoRegister(r, nullptr), 22);
    EXPECT_EQ(TavoInfoRegister(record(""), nullptr), 22);
    // Filling up to the maximum also proves that the two refused records above took no place. Only
    // the next one meets a full register, which answers 13 instead of 22.
    for (int i = 0; i < TV_INFO_REGISTER_MAX; ++i) {
        char name[32];
        snprintf(name, sizeof name, "b%d", i);
        ASSERT_EQ(TavoInfoRegister(record(name), nullptr), 0);
    }
    EXPECT_EQ(TavoInfoRegister(record("one-too-many"), nullptr), 13);
}

TEST_F(InfoRegisterTest, HostPushIsBoundsCheckedAndTerminated) {
    ASSERT_EQ(TavoInfoRegister(record("kept"), nullptr), 0);
    // A copy of the whole register, compared after each refused push to show that not even part of
    // the push was written.
    std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(pInfoRegisterBlobStruct),
                                      reinterpret_cast<unsigned char*>(pInfoRegisterBlobStruct) + TV_INFO_REGISTER_BLOB_SIZE);
    struct Case {
        const char* what;
        uint16_t count;
        BlobSize size;
    } refused[] = {
        {"too short for its count", 2, 2 + TV_INFO_REGISTER_SIZE},
        {"count above the register", 300, TV_INFO_REGISTER_BLOB_SIZE},
        {"larger than the register", 1, TV_INFO_REGISTER_BLOB_SIZE + 1},
        {"no count", 0, 1},
    };
    // The spare bytes keep the oversized row inside this buffer. The fill has no zero byte, so no
    // text in the image ends by itself.
    std::vector<unsigned char> image(TV_INFO_REGISTER_BLOB_SIZE + 16, 0xAB);
    for (const Case& c : refused) {
        memcpy(image.data(), &c.count, 2);
        BlobType data = image.data();
        BlobSize size = c.size;
        EXPECT_EQ(TavoInfoRegister_cb_fct(HOST_TO_SUBSYS_CB, &data, &size, pInfoRegisterBlobStruct), 22) << c.what;
        EXPECT_EQ(memcmp(before.data(), pInfoRegisterBlobStruct, before.size()), 0) << c.what;
    }
    // A valid push of two records whose texts fill their fields: taken, texts cut to terminate.
    uint16_t two = 2;
    memcpy(image.data(), &two, 2);
    BlobType data = image.data();
    BlobSize size = 2 + 2 * TV_INFO_REGISTER_SIZE;
    EXPECT_EQ(TavoInfoRegister_cb_fct(HOST_TO_SUBSYS_CB, &data, &size, pInfoRegisterBlobStruct), 0);
    EXPECT_EQ(pInfoRegisterBlobStruct->nbRegistered, 2);
    // The image had no terminator, so 31 characters mean that the field's last byte was given up
    // for the zero.
    EXPECT_EQ(strlen(pInfoRegisterBlobStruct->registeredStruc[1].name), 31u);
    EXPECT_EQ(strlen(pInfoRegisterBlobStruct->registeredStruc[1].build), 31u);
    PrintCapture pc;
    EXPECT_EQ(TavoPrintInfoRegister(nullptr), 0);
    EXPECT_TRUE(pc.has("has registered the following information:"));
}

// ---- Data log ----

void writeEntry(TvDataLogEntryList* l, unsigned at, const char* text, std::initializer_list<int> params = {}) {
    // Writes the slot directly and leaves EntryCount alone, so the caller must set it to the next
    // slot to be written. `at` and the number of parameters must fit their arrays, as nothing is
    // checked here.
    TvDataLogEntry& e = l->EntryList[at];
    snprintf(e.String, sizeof e.String, "%s", text);
    e.NbParam = static_cast<unsigned>(params.size());
    unsigned i = 0;
    for (int p : params) e.ParamList[i++] = p;
    e.StepNumber = at;
    e.dataLogNb = at;
}

struct ChoiceCase {
    const char* what;
    unsigned max;
    std::vector<unsigned> written;
    // The slot the next entry would take. In a full list this is also the oldest entry: with 5
    // slots and a count of 2, the order is 2, 3, 4, 0, 1, and the newest two are 0 and 1.
    unsigned entryCount;
    int n;
    std::vector<std::string> shown;
};

TEST(DataLogTest, DisplayShowsNewestOldestFirst) {
    const ChoiceCase cases[] = {
        {"partly filled, N above the count", 5, {0, 1, 2}, 3, 10, {"e0", "e1", "e2"}},
        {"full and wrapped", 5, {0, 1, 2, 3, 4}, 2, 5, {"e2", "e3", "e4", "e0", "e1"}},
        {"full, newest two", 5, {0, 1, 2, 3, 4}, 2, 2, {"e0", "e1"}},
        {"N of 0", 5, {0, 1}, 2, 0, {}},
    };
    for (const ChoiceCase& c : cases) {
        if (TvDataLogNbList >= TV_DATA_LOG_MAX_LISTS) GTEST_SKIP() << "no list handles left";
        // Each row uses up one more handle, which is why the check for a free one stands inside
        // the loop.
        int h = TavoInitDataLog(static_cast<int>(c.max), const_cast<char*>("lbl"));
        ASSERT_GE(h, 0);
        for (unsigned at : c.written) writeEntry(TvDataLog[h], at, ("e" + std::to_string(at)).c_str());
        TvDataLog[h]->EntryCount = c.entryCount;
        PrintCapture pc;
        TavoDisplayDataLog(h, c.n);
        EXPECT_EQ(pc.entries(), c.shown) << c.what;
        EXPECT_TRUE(pc.has("Displayed " + std::to_string(c.shown.size()) + " entries")) << c.what;
        EXPECT_TRUE(pc.has("Displaying up to " + std::to_string(c.n) + " from Data Log labelled : lbl")) << c.what;
        TavoCloseDataLog(h);
    }
}

TEST(DataLogTest, EntryTextIsNeverAFormatForOutsideConversions) {
    struct Case {
        const char* text;
        std::vector<int> params;
        const char* out;
        // A refused text must come out unchanged with a negative result. Parameters are plain
        // ints, so %s and %n would use one as a pointer; a conversion without a parameter, a
        // starred width and a width of 1000 are refused as well.
        bool refused;
    } cases[] = {
        {"speed %d rpm", {42}, "speed 42 rpm", false},
        {"%5d|%-3x|%c|%04X", {7, 255, 'A', 0xBE}, "    7|ff |A|00BE", false},
        {"100%% done", {}, "100% done", false},
        {"%ld as int", {5}, "5 as int", false},
        {"name %s", {1}, "name %s", true},
        {"count %n", {1}, "count %n", true},
        {"%d and %d", {1}, "%d and %d", true},
        {"%1000d", {1}, "%1000d", true},
        {"%*d", {3, 4}, "%*d", true},
        {"tail %", {}, "tail %", true},
    };
    for (const Case& c : cases) {
        char out[300];
        int rc = TavoDataLogFormat(out, sizeof out, c.text, c.params.data(), static_cast<unsigned>(c.params.size()));
        EXPECT_STREQ(out, c.out) << c.text;
        EXPECT_EQ(rc < 0, c.refused) << c.text;
    }
    // Room for five characters and the zero: the full text 12345678 is cut to 12345.
    char small[6];
    TavoDataLogFormat(small, sizeof small, "%d%d", std::vector<int>{12345, 678}.data(), 2);
    EXPECT_STREQ(small, "12345");
}

TEST(DataLogTest, SaveWritesFileWithOrWithoutHeaders) {
    if (TvDataLogNbList >= TV_DATA_LOG_MAX_LISTS) GTEST_SKIP() << "no list handles left";
    int h = TavoInitDataLog(4, const_cast<char*>("saved"));
    ASSERT_GE(h, 0);
    writeEntry(TvDataLog[h], 0, "v=%d", {3});
    writeEntry(TvDataLog[h], 1, "bad %s");
    TvDataLog[h]->EntryList[1].NbParam = 9;  // counted, not written
    writeEntry(TvDataLog[h], 2, "w=%x", {255});
    TvDataLog[h]->EntryCount = 3;
    char path[] = "/tmp/tavo_datalog_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // mkstemp only supplies a unique name. With the file removed, the save has to create it, so
    // the mode checked below is the save's own.
    unlink(path);
    auto slurp = [&]() {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    PrintCapture pc;
    TavoSaveDataLog(h, 10, path, 1);
    // The entry whose parameter count is out of range is left out of the file, yet the total
    // printed below still says 3.
    EXPECT_EQ(slurp(), "v=3\nw=ff\n");
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(pc.has("Saved 3 entries"));
    // A save the disk refuses, at a write or at the push to the disk, leaves the previous file
    // whole and no temporary beside it.
    auto leftovers = [&]() {
        // The shell expands the pattern, so output appears only when a temporary file exists; the
        // complaint about no match is discarded.
        std::string pattern = std::string("ls ") + path + ".*.tmp 2>/dev/null";
        FILE* ls = popen(pattern.c_str(), "r");
        char buf[256];
        bool any = ls != nullptr && fgets(buf, sizeof buf, ls) != nullptr;
        if (ls != nullptr) pclose(ls);
        return any;
    };
    // The data lines alone take 9 bytes and would fit in 16, so this save includes the headings to
    // run into the limit. The verdict comes back as the lambda's result.
    int refused = withFileSizeLimit(16, [&]() {
        gLines.clear();
        TavoSaveDataLog(h, 10, path, 0);
        return pc.has("TV_SAVE_DATA_LOG could not write file") && pc.has("Saved 0 entries") ? 0 : 1;
    });
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(slurp(), "v=3\nw=ff\n");
    EXPECT_FALSE(leftovers());
    gLines.clear();
    FileSystem::setSyncFault(EIO);
    TavoSaveDataLog(h, 10, path, 0);
    // Taken back at once, or the saves further down would fail at the sync too.
    FileSystem::setSyncFault(0);
    EXPECT_TRUE(pc.has("TV_SAVE_DATA_LOG could not write file")) << "sync refused";
    EXPECT_TRUE(pc.has("Saved 0 entries"));
    EXPECT_EQ(slurp(), "v=3\nw=ff\n");
    EXPECT_FALSE(leftovers());
    // Saved through a link, the link stays and its file takes the lines.
    std::string link = std::string(path) + ".link";
    ASSERT_EQ(symlink(path, link.c_str()), 0);
    TavoSaveDataLog(h, 10, const_cast<char*>(link.c_str()), 0);
    struct stat linkSt;
    // lstat examines the link itself, whereas stat would follow it and could not tell whether the
    // save had replaced it by a file.
    EXPECT_EQ(lstat(link.c_str(), &linkSt), 0);
    EXPECT_TRUE(S_ISLNK(linkSt.st_mode));
    unlink(link.c_str());
    std::string full = slurp();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(full.rfind("Displaying up to 10 from Data Log labelled saved\nDisplaying entries before step", 0), 0u);
    EXPECT_NE(full.find("STEP[0] (       0) --> v=3\n"), std::string::npos);
    EXPECT_NE(full.find("STEP[2] (       2) --> w=ff\n"), std::string::npos);
    EXPECT_NE(full.find("Displayed 3 entries"), std::string::npos);
    unlink(path);
    gLines.clear();
    TavoSaveDataLog(h, 10, const_cast<char*>("/nonexistent-dir/x.txt"), 0);
    EXPECT_TRUE(pc.has("TV_SAVE_DATA_LOG could not open file /nonexistent-dir/x.txt"));
    EXPECT_TRUE(pc.has("Saved 0 entries"));
    // A disk that refuses the lines: the save is not reported as done.
    for (char bDataOnly : {char(0), char(1)}) {
        gLines.clear();
        TavoSaveDataLog(h, 10, const_cast<char*>("/dev/full"), bDataOnly);
        EXPECT_TRUE(pc.has("TV_SAVE_DATA_LOG could not write file /dev/full (No space left on device)")) << +bDataOnly;
        EXPECT_TRUE(pc.has("Saved 0 entries")) << +bDataOnly;
        EXPECT_FALSE(pc.has("Saved 3 entries")) << +bDataOnly;
    }
    TavoCloseDataLog(h);
}

TEST(DataLogTest, BusyListTimesOutAndTheHolderKeepsIt) {
    if (TvDataLogNbList >= TV_DATA_LOG_MAX_LISTS) GTEST_SKIP() << "no list handles left";
    int h = TavoInitDataLog(2, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_STREQ(TvDataLog[h]->Label, "No label");
    writeEntry(TvDataLog[h], 0, "x");
    TvDataLog[h]->EntryCount = 1;
    // Keeps the wait short: the display below has to run into this limit, because the test itself
    // holds the list.
    TavoDataLog_SetBusyLimitMs(30);
    ASSERT_EQ(TavoDataLogTake(h), 0);
    PrintCapture pc;
    TavoDisplayDataLog(h, 5);
    EXPECT_TRUE(pc.has("TV_DISPLAY_DATA_LOG Timed out because log is used by another thread"));
    EXPECT_TRUE(pc.has("Displayed 0 entries"));
    // The same thread is refused as well, so a hold does not nest. A result of 0 here would mean
    // that the timed-out display had released a list it never held.
    EXPECT_EQ(TavoDataLogTake(h), 4) << "the holder's hold must survive a reader's time-out";
    TavoDataLogRelease(h);
    // Two threads never hold the list together.
    std::atomic<int> inside{0}, overlap{0};
    auto worker = [&]() {
        for (int i = 0; i < 2000; ++i) {
            // A take that times out is skipped without a release, since releasing would end the
            // other thread's hold.
            if (TavoDataLogTake(h) != 0) continue;
            // fetch_add returns the value before the addition, so anything but 0 means the other
            // thread was inside. The counter has to drop again before the release, or the next
            // holder would be counted as an overlap.
            if (inside.fetch_add(1) != 0) overlap++;
            inside.fetch_sub(1);
            TavoDataLogRelease(h);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(overlap.load(), 0);
    TavoDataLog_SetBusyLimitMs(0);
    TavoCloseDataLog(h);
}

// Last: it uses up the list handles, which are never given out again.
TEST(DataLogTest, ListLimits) {
    PrintCapture pc;
    int big = TavoInitDataLog(TV_DATA_LOG_MAX_ENTRIES, const_cast<char*>("big"));
    EXPECT_GE(big, 0);
    TavoCloseDataLog(big);
    EXPECT_EQ(TavoInitDataLog(TV_DATA_LOG_MAX_ENTRIES + 1, nullptr), -1);
    EXPECT_TRUE(pc.has("TavoInitDataLog: number of list entries too large, max is 1000000"));
    EXPECT_TRUE(pc.has("TavoInitDataLog: model can run but no entries can be saved or displayed"));
    int last = -1;
    // Relies on TvDataLogNbList growing with each new list and not shrinking on close; otherwise
    // the loop would not end.
    while (TvDataLogNbList < TV_DATA_LOG_MAX_LISTS) {
        last = TavoInitDataLog(1, nullptr);
        ASSERT_GE(last, 0);
        TavoCloseDataLog(last);
    }
    gLines.clear();
    EXPECT_EQ(TavoInitDataLog(1, nullptr), -1);
    EXPECT_TRUE(pc.has("TavoInitDataLog: too many lists created, max is 256"));
}

}  // namespace
