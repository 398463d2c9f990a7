// The library is loaded by absolute path only: a module folder given as a relative path would be
// resolved against whatever the working folder is (or the system's search path), so it is
// refused even where a libKLU.so lies under that relative path.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "numeric/KLU.h"
#include "sparse_support.h"
#include "system/tests/log_capture.h"

namespace {

TEST(KluRelativePath, RefusedThoughTheLibraryIsThere) {
    std::string staged = TAVO_TEST_KLU_DIR;
    std::string parent = staged.substr(0, staged.rfind('/'));
    std::string leaf = staged.substr(staged.rfind('/') + 1);
    ASSERT_EQ(0, chdir(parent.c_str()));
    ASSERT_EQ(0, access((leaf + "/libKLU.so").c_str(), R_OK)) << "the relative path must reach the library";
    NumericTest::useLibraryFolder(leaf.c_str());
    LogTest::Capture::instance().clear();
    EXPECT_FALSE(isKLULibLoaded());
    bool said = false, handedOn = false;
    for (std::string const& t : LogTest::Capture::instance().texts()) {
        said |= t.find("the module folder " + leaf + " is not an absolute path") != std::string::npos;
        handedOn |= t.find("Library " + leaf + "/libKLU.so") != std::string::npos;
    }
    EXPECT_TRUE(said);
    // The layer refuses on its own: the relative path never reaches the library loader, whatever
    // that loader would do with it.
    EXPECT_FALSE(handedOn);
}

}  // namespace
