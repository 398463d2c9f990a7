// A library named libKLU.so that is not the project's shim (here the system KLU itself) is
// refused after loading: its common structure could differ, so its entry points are not used.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "numeric/KLU.h"
#include "sparse_support.h"
#include "system/tests/log_capture.h"

namespace {

TEST(KluForeign, RefusedWithoutTheShimSymbols) {
    std::string folder = "/tmp/tavo_numeric_foreign_" + std::to_string(getpid());
    ASSERT_EQ(0, system(("mkdir -p " + folder).c_str()));
    std::string target;
    for (char const* candidate : {"/usr/lib/x86_64-linux-gnu/libklu.so", "/usr/lib/libklu.so"})
        if (access(candidate, R_OK) == 0) target = candidate;
    ASSERT_FALSE(target.empty()) << "system KLU not found";
    ASSERT_EQ(0, symlink(target.c_str(), (folder + "/libKLU.so").c_str()));
    NumericTest::useLibraryFolder(folder.c_str());
    LogTest::Capture::instance().clear();

    EXPECT_FALSE(isKLULibLoaded());
    bool said = false;
    for (std::string const& t : LogTest::Capture::instance().texts())
        said |= t.find("not the project's KLU shim") != std::string::npos;
    EXPECT_TRUE(said);
    KLU<double> klu;
    int Ap[] = {0, 1};
    int Ai[] = {0};
    EXPECT_FALSE(klu.analyze(1, Ap, Ai));
    system(("rm -rf " + folder).c_str());
}

}  // namespace
