// The model's data files and address tables.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "dil/manager/TavoExchangeManagerC.h"
#include "dil/manager/TavoRtModel.h"
#include "framework/reflection/tests/log_capture.h"
#include "manager_model_fixture.h"

using namespace ManagerTest;

namespace {

struct ModelDataTest : ::testing::Test {
    void SetUp() override {
        enterFreshFolder("model_data");
        buildTables();
        model = TavoRtModel::getRtModelInstance();
        model->getParameters().clear();
        model->getAcquisitionSources().clear();
    }
    void TearDown() override {
        model->getParameters().clear();
        model->getAcquisitionSources().clear();
        clearTables();
        leaveFolder();
    }
    TavoRtModel* model = nullptr;
};

TEST_F(ModelDataTest, RecordsAreCheckedAgainstTheTables) {
    // The tables give parameter 0 two elements and parameter 1 four, all of 8 bytes, and parameter
    // 2 three elements of 4 bytes. The element size has to match exactly; fewer elements than the
    // entry has still load, with a log line (3 of 4), and more are refused (5 of 4).
    struct Case {
        char const* file;
        int result;           // of TavoRtModel_InitializeParameters
        // Records ahead of a bad one stay: a good a followed by a bad b gives result 1 and 1
        // entry.
        int entries;          // in the map afterwards
        char const* message;  // expected log fragment, or ""
    } cases[] = {
        {"a\n0\nF64\n2\nb\n1\nF64\n4\n", 0, 2, ""},
        {"a\n0\nF64\n2\nb\n1\nNoSuchType\n4\n", 1, 1, "Error: Invalid data type NoSuchType for element b"},
        {"a\n3\nF64\n1\n", 1, 0, "Error: Invalid indice 3 for element a"},
        {"a\n2\nF32\n3\n", 0, 1, ""},
        {"a\n2\nF64\n3\n", 1, 0, "Element a have a mismatch size"},
        // Narrower than its entry: refused as well (it would leave part of the entry unwritten).
        {"a\n0\nF32\n2\n", 1, 0, "Element a have a mismatch size between metadata (4 bytes) and the model (8 bytes)"},
        {"a\n1\nF64\n5\n", 1, 0, "Element a have more elements in metadata (5) than in the model (4)"},
        {"a\n1\nF64\n3\n", 0, 1, "have a mismatch number of elements"},
        {"a\nx1\nF64\n3\n", 1, 0, "Invalid indice x1"},
        {"a\n1\nF64\n", 1, 0, "truncated record for element a"},
        {"", 1, 0, "TavoRealTimeParametersCreator.data is empty"},
        {"a\n1\nF64\n3\nb\n", 1, 1, "truncated record for element b in TavoRealTimeParametersCreator.data line 5"},
        {"a\n1x\nF64\n3\n", 1, 0, "Invalid indice 1x for element a (TavoRealTimeParametersCreator.data line 2)"},
        {"a\n1\nF64\n3 \n", 1, 0, "Invalid number of elements 3  for element a"},
        // 2^64 + 1 would wrap to the index 1.
        {"a\n18446744073709551617\nF64\n3\n", 1, 0, "Invalid indice 18446744073709551617 for element a"},
        {"a\r\n0\r\nF64\r\n2\r\nb\r\n1\r\nF64\r\n4\r\n", 0, 2, ""},
    };
    for (auto const& c : cases) {
        model->getParameters().clear();
        writeFile("TavoRealTimeParametersCreator.data", c.file);
        LogCapture log;
        // Qualified because the fixture's pointer member model hides the function of that name.
        EXPECT_EQ(TavoRtModel_InitializeParameters(&ManagerTest::model()), c.result) << c.file;
        EXPECT_EQ(model->getParameters().getCount(), c.entries) << c.file;
        // An empty message means that the log is not checked, not that nothing was logged.
        if (c.message[0] != 0) {
            EXPECT_EQ(log.count(c.message), 1) << c.file;
        }
    }
}

// Without a parameter service nothing is made: each parameter is named, none is marked created,
// and a data file whose parameters all fail fails the load; sources need no service.
TEST_F(ModelDataTest, ParametersNobodyCreatedAreNamedAndFailTheLoad) {
    writeFile("TavoRealTimeParametersCreator.data", "a\n0\nF64\n2\nb\n1\nF64\n4\n");
    writeFile("TavoAcquisitionSourcesCreator.data", "fast\n1\nF64\n3\n");
    // This step just fills the map; creation is tried in loadParameters, hence the result 0 here
    // and created still false below.
    ASSERT_EQ(TavoRtModel_InitializeParameters(&ManagerTest::model()), 0);
    ASSERT_EQ(TavoRtModel_InitializeAcquisitionSources(&ManagerTest::model()), 0);
    for (auto& entry : model->getParameters()) EXPECT_FALSE(entry.value.created);
    {
        LogCapture log;
        EXPECT_EQ(model->loadParameters(), STATUS_FAILURE);
        EXPECT_EQ(log.count("Parameter a could not be created"), 1);
        EXPECT_EQ(log.count("Parameter b could not be created"), 1);
        EXPECT_EQ(log.count("None of the 2 parameters of TavoRealTimeParametersCreator.data could be created"), 1);
    }
    for (auto& entry : model->getParameters()) EXPECT_FALSE(entry.value.created) << entry.index.get();
    EXPECT_EQ(model->getParameters().getCount(), 2);
    // With an empty map nothing can fail, which is not the same as everything having failed: 0
    // created of 0 is a success, 0 of 2 a failure.
    model->getParameters().clear();
    EXPECT_EQ(model->loadParameters(), STATUS_SUCCESS) << "a data file without parameters loads";
    EXPECT_EQ(model->loadAcquisitionSources(), STATUS_SUCCESS);
    EXPECT_EQ(model->getAcquisitionSources().getCount(), 1);
}

TEST_F(ModelDataTest, ADataFileThatIsNotARegularFileIsRefusedByName) {
    // Opening a fifo that has no writer can block, and /dev/zero never ends, so the kind of file
    // has to be settled before any reading starts. The device is reached through a symlink, so the
    // link's target is what counts.
    struct Case {
        char const* what;
        void (*make)(char const* path);
        char const* message;
    } cases[] = {
        {"folder", [](char const* path) { ASSERT_EQ(::mkdir(path, 0755), 0); }, "it is a folder"},
        {"fifo", [](char const* path) { ASSERT_EQ(::mkfifo(path, 0644), 0); }, "not a regular file"},
        {"device", [](char const* path) { ASSERT_EQ(::symlink("/dev/zero", path), 0); }, "not a regular file"},
        {"unreadable", [](char const* path) {
             writeFile(path, "a\n1\nF64\n3\n");
             ASSERT_EQ(::chmod(path, 0), 0);
         }, "Cannot open TavoRealTimeParametersCreator.data"},
    };
    for (auto const& c : cases) {
        if (std::strcmp(c.what, "unreadable") == 0 && ::geteuid() == 0) continue;  // root reads anything
        // rmdir removes a folder and unlink the other kinds; the one that does not fit fails
        // without effect, so the results are ignored. The name must be free, or mkdir, mkfifo and
        // symlink would fail.
        char const* path = "TavoRealTimeParametersCreator.data";
        ::rmdir(path);
        ::unlink(path);
        c.make(path);
        LogCapture log;
        EXPECT_EQ(TavoRtModel_InitializeParameters(&ManagerTest::model()), 1) << c.what;
        EXPECT_EQ(log.count(c.message), 1) << c.what;
        EXPECT_EQ(log.count("cannot read data file TavoRealTimeParametersCreator.data"), 1) << c.what;
        ::rmdir(path);
        ::unlink(path);
    }
}

TEST_F(ModelDataTest, ABadRecordIsQuotedShortAndEscaped) {
    // As if the file were a link to a file of secrets: its lines never reach the log whole.
    std::string secret = "daemon:*:20228:0:99999:7:::x";
    writeFile("TavoRealTimeParametersCreator.data", ("a\n" + secret + "\x01\nF64\n1\n").c_str());
    LogCapture log;
    EXPECT_EQ(TavoRtModel_InitializeParameters(&ManagerTest::model()), 1);
    // The bad index line is quoted up to its 24th character, then three dots; the secret has 28.
    EXPECT_EQ(log.count("Invalid indice daemon:*:20228:0:99999:7..."), 1);
    EXPECT_EQ(log.count(secret.c_str()), 0);
}

TEST_F(ModelDataTest, RecordsBindTheTableAddressAndAMissingFileLoadsNothing) {
    writeFile("TavoAcquisitionSourcesCreator.data", "fast\n1\nF64\n3\n");
    ASSERT_EQ(TavoRtModel_InitializeAcquisitionSources(&ManagerTest::model()), 0);
    auto r = TavoRtModel_GetDataPoint(String("fast"), Tavo::InOrOut::OUTPUT);
    EXPECT_EQ(r.instance.getData(), ManagerTest::model().s1);
    EXPECT_EQ(r.numDataPoint, 3);
    auto missing = TavoRtModel_GetDataPoint(String("fast"), Tavo::InOrOut::INPUT);
    EXPECT_EQ(missing.instance.getData(), nullptr) << "parameters are another map";
    // A miss still reports 1 data point, so a caller has to test the instance's address, not the
    // count.
    EXPECT_EQ(missing.numDataPoint, 1);
    LogCapture log;
    // A missing file is allowed and gives 0 with a warning, whereas an empty one gives 1. The null
    // model does not matter here, as there is no record to bind.
    EXPECT_EQ(TavoRtModel_InitializeParameters(nullptr), 0);
    EXPECT_EQ(log.count("Warning: file 'TavoRealTimeParametersCreator.data' does not exist."), 1);
}

TEST_F(ModelDataTest, ControlSignalOffsetsStayInsideTheirBase) {
    alignas(8) unsigned char base[64];
    // Offset plus count times size must stay within the 64 bytes: 8 + 7 * 8 = 64 fits, 8 + 8 * 8 =
    // 72 does not, nor does 64 + 8. 4294967295 + 8 would wrap to 7 in 32 bits, so the check must
    // not be fooled by a wrapped sum.
    struct Case { char const* file; int result; } cases[] = {
        {"c\n8\nF64\n7\n", 0}, {"c\n8\nF64\n8\n", 1}, {"c\n64\nF64\n1\n", 1}, {"c\n4294967295\nF64\n1\n", 1}};
    for (auto const& c : cases) {
        writeFile("TavoControlSignalsCreator.data", c.file);
        EXPECT_EQ(TavoRtModel_InitializeAssociatedParameters(base, sizeof base), c.result) << c.file;
    }
    // Still the address from the first case: the three refused records have not replaced it.
    EXPECT_EQ(TavoRtModel_GetDataPoint(String("c"), Tavo::InOrOut::INPUT).instance.getData(), base + 8);
}

TEST_F(ModelDataTest, BasePathJoinsWithOneSlash) {
    // An empty base must add no slash, which would turn f.data into a path from the file system's
    // root.
    struct Case { char const* base; char const* file; char const* path; } cases[] = {
        {"", "f.data", "f.data"}, {"dir", "f.data", "dir/f.data"}, {"dir/", "f.data", "dir/f.data"}, {"dir//", "/f.data", "dir/f.data"}};
    for (auto const& c : cases) {
        TavoRtModel_setBasePath(c.base);
        EXPECT_STREQ(model->dataFilePath(String(c.file)).get(), c.path);
    }
    // The base path outlasts this test; left at "dir//", later tests would look for their data
    // files there.
    TavoRtModel_setBasePath("");
}

TEST_F(ModelDataTest, AddressLookupsAreBounded) {
    ModelData& m = ManagerTest::model();
    EXPECT_EQ(TavoGetParameterAdress(1, 3), &m.p1[3]);
    EXPECT_EQ(TavoGetParameterAdress(1, 4), nullptr);
    EXPECT_EQ(TavoGetParameterAdress(3, 0), nullptr);
    // Parameter 2 has 4-byte elements, so element 2 lies 8 bytes in: the stride has to follow the
    // parameter's own element size.
    EXPECT_EQ(TavoGetParameterAdress(2, 2), &m.p2[2]);
    EXPECT_EQ(TavoGetSignalAdress(1, 2), &m.s1[2]);
    EXPECT_EQ(TavoGetSignalAdress(2, 0), nullptr);
    // 2 + 4 + 3: the total counts elements, not the 3 parameters.
    EXPECT_EQ(TavoGetTotalNumParameters(), 9u);
    // Without tables the lookups must find nothing rather than follow the earlier addresses.
    clearTables();
    EXPECT_EQ(TavoGetSignalAdress(0, 0), nullptr);
    EXPECT_EQ(TavoGetTotalNumParameters(), 0u);
}

TEST_F(ModelDataTest, ParameterCopySkipsAndMarksNonDoubles) {
    ModelData& m = ManagerTest::model();
    for (int i = 0; i < 4; ++i) m.p1[i] = 10.0 + i;
    // 4 + 4 + 8 = 16 bytes without padding, the layout the copy is expected to write. element
    // counts within its parameter, not over all parameters.
    struct Record { uint32_t parameter, element; uint64_t value; };
    Record out[8];
    // The fill pattern tells an untouched record from a written one.
    std::memset(out, 0xAB, sizeof out);
    // Asks for 3 records from overall element 2: parameter 0 takes up elements 0 and 1, so the
    // copy starts at element 0 of parameter 1.
    TavoCopyParametersWithIdAndIndex(out, 3, 2);
    double expected[] = {10.0, 11.0, 12.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].parameter, 1u);
        EXPECT_EQ(out[i].element, static_cast<uint32_t>(i));
        double v;
        std::memcpy(&v, &out[i].value, 8);
        EXPECT_EQ(v, expected[i]);
    }
    EXPECT_EQ(out[3].parameter, 0xABABABABu) << "no more than asked for";
    // Asks for 8 records from overall element 6 = 2 + 4, the first of parameter 2, but just 9 - 6
    // = 3 are left, so three are checked.
    TavoCopyParametersWithIdAndIndex(out, 8, 6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].parameter, 2u);
        EXPECT_EQ(out[i].value, 0x7FFFFFFFFFFFFFFFull) << "a 4-byte parameter is marked";
    }
}

}  // namespace
