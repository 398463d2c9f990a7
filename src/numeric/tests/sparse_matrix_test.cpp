// The compressed sparse complex matrix: building, lookup, symmetry and the text file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "numeric/SparseMatrix.h"
#include "sparse_support.h"
#include "system/Path.h"
#include "system/tests/log_capture.h"

using NumericTest::Sparse;

namespace {

// Builds small compressed sparse matrices from a list of maps (indices with values) or a list of
// sets (indices only), one list item per row, then checks the stored arrays, access by index,
// symmetry and the text written to disk. The stored pattern is fixed when the matrix is built:
// later writes change values but add no entries. The expected arrays are worked out by hand from
// the few entries each test inserts.
std::vector<int> ints(int const* p, int n) { return std::vector<int>(p, p + n); }

TEST(SparseMatrix, CreateFromMapsAndLookups) {
    List<ListMap<int, Complex<double>>> segments;
    ListMap<int, Complex<double>> s0, s1, s2;
    s0[2] = Complex<double>(2, 0);
    s0[0] = Complex<double>(1, 0);
    s1[1] = Complex<double>(3, 0);
    segments.pushBackItem(s0);
    segments.pushBackItem(s1);
    segments.pushBackItem(s2);
    Sparse m;
    ASSERT_EQ(STATUS_SUCCESS, m.createFrom(3, segments));
    // Row i occupies positions rows[i] up to rows[i + 1], so three rows need four offsets. The
    // empty s2 repeats the final 3.
    EXPECT_EQ((std::vector<int>{0, 2, 3, 3}), ints(m.getRows(), 4));
    // Columns come out ascending within a row although s0 received 2 before 0, which puts the
    // value 2.0 at position 1.
    EXPECT_EQ((std::vector<int>{0, 2, 1}), ints(m.getColumns(), 3));
    EXPECT_EQ(3, m.getNumElements());
    EXPECT_EQ(2.0, m.getValues()[1].real);

    // Starts at 9 so that a get which left its output alone for an entry not stored would show.
    Complex<double> v(9, 9);
    m.get(0, 1, v);
    EXPECT_EQ(0.0, v.real);
    EXPECT_EQ(0.0, v.imaginary);
    EXPECT_EQ(-1, m.add(0, 1, Complex<double>(5, 5)));
    EXPECT_EQ(1, m.add(0, 2, Complex<double>(0.5, -1)));
    m.get(0, 2, v);
    EXPECT_EQ(2.5, v.real);
    EXPECT_EQ(-1.0, v.imaginary);
    // Replaces the stored 3 and does not add to it: 7 is expected, not 10.
    m.set(1, 1, Complex<double>(7, 1));
    m.get(1, 1, v);
    EXPECT_EQ(7.0, v.real);

    // First index at or past the size, or negative: nothing is touched.
    for (int i : {3, 4, -1}) {
        m.set(i, 0, Complex<double>(1, 1));
        // Reset in every round, or the zero from the previous index would hide a get that writes
        // nothing.
        v = Complex<double>(9, 9);
        m.get(i, 0, v);
        EXPECT_EQ(0.0, v.real) << i;
        EXPECT_EQ(-1, m.add(i, 0, Complex<double>(1, 1))) << i;
    }
    EXPECT_EQ(3, m.getNumElements());
}

TEST(SparseMatrix, RefusesInconsistentInput) {
    List<ListMap<int, Complex<double>>> segments;
    ListMap<int, Complex<double>> s0;
    s0[0] = Complex<double>(1, 0);
    segments.pushBackItem(s0);
    Sparse m;
    EXPECT_EQ(STATUS_FAILURE, m.createFrom(3, segments));  // n must be the number of maps
    EXPECT_EQ(0, m.getSize());
    segments[0][5] = Complex<double>(1, 0);  // inner index outside the matrix
    EXPECT_EQ(STATUS_FAILURE, m.createFrom(1, segments));
    EXPECT_EQ(0, m.getNumElements());
    List<ListSet<int>> sets;
    ListSet<int> bad;
    // A negative inner index is refused just like one past the end.
    bad.insertItem(-1);
    sets.pushBackItem(bad);
    EXPECT_EQ(STATUS_FAILURE, m.allocateFrom(sets));
}

TEST(SparseMatrix, AllocateFromSets) {
    Sparse m;
    List<ListSet<int>> none;
    ASSERT_EQ(STATUS_SUCCESS, m.allocateFrom(none));
    EXPECT_EQ(0, m.getSize());
    EXPECT_EQ(0, m.getNumElements());
    // Even with no rows the offset array exists and holds its leading 0.
    EXPECT_EQ(0, m.getRows()[0]);
    EXPECT_TRUE(m.isSymmetric());

    List<ListSet<int>> sets;
    ListSet<int> a, b;
    a.insertItem(1);
    a.insertItem(0);
    b.insertItem(1);
    sets.pushBackItem(a);
    sets.pushBackItem(b);
    ASSERT_EQ(STATUS_SUCCESS, m.allocateFrom(sets));
    EXPECT_EQ(2, m.getSize());
    EXPECT_EQ((std::vector<int>{0, 1, 1}), ints(m.getColumns(), 3));
    // Only the pattern was given, so the values must start at zero.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(0.0, m.getValues()[k].real);
}

TEST(SparseMatrix, SymmetryTolerance) {
    struct Case {
        double offset;
        bool symmetric;
    } const cases[] = {{0.0, true}, {5e-12, true}, {2e-11, false}};
    for (Case const& c : cases) {
        List<ListSet<int>> sets;
        ListSet<int> s;
        s.insertItem(0);
        s.insertItem(1);
        sets.pushBackItem(s);
        // The same set for both rows stores the full 2 x 2 pattern, so (0, 1) and (1, 0) both
        // exist to be set.
        sets.pushBackItem(s);
        Sparse m;
        ASSERT_EQ(STATUS_SUCCESS, m.allocateFrom(sets));
        m.set(0, 1, Complex<double>(1, 2));
        // Only the imaginary part differs. Equal parts of 2 and 2 count as symmetric, so the
        // mirror is compared without conjugation; the tolerance lies between 5e-12 and 2e-11.
        m.set(1, 0, Complex<double>(1, 2 + c.offset));
        EXPECT_EQ(c.symmetric, m.isSymmetric()) << c.offset;
    }
    // An entry below the diagonal whose mirror is not stored compares with zero.
    List<ListSet<int>> sets;
    ListSet<int> s0, s1;
    s0.insertItem(0);
    s1.insertItem(0);
    s1.insertItem(1);
    sets.pushBackItem(s0);
    sets.pushBackItem(s1);
    Sparse m;
    ASSERT_EQ(STATUS_SUCCESS, m.allocateFrom(sets));
    // The pattern is one-sided, but its values are all still zero.
    EXPECT_TRUE(m.isSymmetric());
    m.set(1, 0, Complex<double>(1, 0));
    EXPECT_FALSE(m.isSymmetric());
}

TEST(SparseMatrix, WriteToFile) {
    // The process id keeps concurrent runs out of each other's folder.
    std::string folder = "/tmp/tavo_numeric_" + std::to_string(getpid());
    ASSERT_EQ(0, system(("mkdir -p " + folder).c_str()));
    List<ListSet<int>> sets;
    ListSet<int> s;
    s.insertItem(1);
    sets.pushBackItem(s);
    // The empty second row makes the size 2, without which column 1 of the first row would be out
    // of range.
    sets.pushBackItem(ListSet<int>());
    Sparse m;
    ASSERT_EQ(STATUS_SUCCESS, m.allocateFrom(sets));
    m.set(0, 1, Complex<double>(2.5, -1));
    std::string file = folder + "/m.txt";
    ASSERT_EQ(STATUS_SUCCESS, m.writeToFile(Path(file.c_str())));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // Indices are written counting from 1, so entry (0, 1) appears as 1 and 2.
    EXPECT_EQ("1  2  2.5  -1\n", text.str());

    Sparse empty;
    // Written over the file that still holds the line above, so an empty result also proves that
    // the old content is dropped.
    ASSERT_EQ(STATUS_SUCCESS, empty.writeToFile(Path(file.c_str())));
    std::ifstream again(file);
    EXPECT_EQ(std::string(), std::string(std::istreambuf_iterator<char>(again), {}));

    // Drops earlier messages so that only the failed write below can satisfy the search.
    LogTest::Capture::instance().clear();
    std::string bad = folder + "/missing/m.txt";
    EXPECT_EQ(STATUS_FAILURE, m.writeToFile(Path(bad.c_str())));
    bool logged = false;
    for (std::string const& t : LogTest::Capture::instance().texts())
        logged |= t.find("Failed to open file '" + bad + "'") != std::string::npos;
    EXPECT_TRUE(logged);
    system(("rm -rf " + folder).c_str());
}

}  // namespace
