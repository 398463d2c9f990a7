// Without the library in the module folder every entry point stays a stub and every operation
// fails: nothing may report success (the stubs once returned -1, which callers took for TRUE).
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "numeric/KLU.h"
#include "numeric/SparseSolver.h"
#include "sparse_support.h"
#include "system/tests/log_capture.h"

using namespace NumericTest;

namespace {

// Searches the captured log for a fragment, so the test can tie a failed load to its message. The
// test points the loader at a folder it has just created without a library, then calls the KLU
// wrapper, AMD and the solver in turn. What counts as failure differs by call: false, 0 or -1.
bool logged(std::string const& needle) {
    for (std::string const& t : LogTest::Capture::instance().texts())
        if (t.find(needle) != std::string::npos) return true;
    return false;
}

TEST(KluMissing, EveryOperationFails) {
    std::string folder = "/tmp/tavo_numeric_noklu_" + std::to_string(getpid());
    ASSERT_EQ(0, system(("mkdir -p " + folder).c_str()));
    useLibraryFolder(folder.c_str());
    // Cleared before the first KLU object exists, so the messages found below come from this load
    // attempt.
    LogTest::Capture::instance().clear();

    KLU<double> klu;
    EXPECT_FALSE(isKLULibLoaded());
    EXPECT_TRUE(logged("Could not load KLU library, not found at " + folder + "/libKLU.so"));
    EXPECT_TRUE(logged("Error loading KLU library."));

    int Ap[] = {0, 1};
    int Ai[] = {0};
    double Ax[] = {2.0};
    double B[] = {1.0};
    EXPECT_FALSE(klu.analyze(1, Ap, Ai));
    EXPECT_FALSE(klu.factorize(Ap, Ai, Ax));
    EXPECT_EQ(0, klu.refactorize(Ap, Ai, Ax));
    EXPECT_EQ(0, klu.solve(1, 1, B));
    // A condition number reports failure as -1, since 0 would not stand out from a computed value
    // as clearly.
    EXPECT_EQ(-1.0, klu.getConditionNumber(Ap, Ax));
    EXPECT_EQ("KLU library not loaded", std::string(klu.getLastErrorMsg().get()));

    KLU<Complex<double>> z;
    EXPECT_FALSE(z.analyze(1, Ap, Ai));
    EXPECT_EQ(0, z.solveTransposed(1, 1, B));

    AMD amd;
    int P[1];
    EXPECT_EQ(-1, amd.amd_order(1, Ap, Ai, P, nullptr, nullptr));

    SparseSolver solver;
    List<ListSet<int>> sets;
    ListSet<int> s;
    s.insertItem(0);
    sets.pushBackItem(s);
    Sparse a;
    ASSERT_EQ(STATUS_SUCCESS, a.allocateFrom(sets));
    // A regular 1 x 1 matrix holding 2, so a refusal cannot be blamed on a singular input.
    a.set(0, 0, Complex<double>(2, 0));
    EXPECT_EQ(0, solver.factorize(a));
    EXPECT_EQ("KLU library not loaded", std::string(solver.getLastErrorMsg().get()));
    EXPECT_EQ(0, solver.refactorize(a));
    Matrix<Complex<double>> x, b(1, 1);
    EXPECT_EQ(0, solver.solve(x, b));
    system(("rm -rf " + folder).c_str());
}

}  // namespace
