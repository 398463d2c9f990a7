// A library that carries the shim's symbols and version but reports another size of the KLU
// common structure is refused: its entry points would write past the storage reserved for it.
#include <gtest/gtest.h>

#include <string>

#include "numeric/KLU.h"
#include "sparse_support.h"
#include "system/tests/log_capture.h"

namespace {

TEST(KluWrongCommon, RefusedNamingBothSizes) {
    NumericTest::useLibraryFolder(TAVO_TEST_WRONG_SHIM_DIR);
    LogTest::Capture::instance().clear();
    EXPECT_FALSE(isKLULibLoaded());
    bool said = false;
    for (std::string const& t : LogTest::Capture::instance().texts())
        said |= t.find("is unusable: KLU common structure of 168 bytes, expected 160") != std::string::npos;
    EXPECT_TRUE(said);
    KLU<double> klu;
    int Ap[] = {0, 1};
    int Ai[] = {0};
    EXPECT_FALSE(klu.analyze(1, Ap, Ai));
    EXPECT_EQ("KLU library not loaded", std::string(klu.getLastErrorMsg().get()));
}

}  // namespace
