// Test support: random sparse complex systems, a dense LU reference, and pointing the process's
// library folder at the staged KLU shim (or another folder) before the library first loads.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "framework/reflection/Settings.h"
#include "numeric/Complex.h"
#include "numeric/SparseMatrix.h"
#include "system/List.h"
#include "system/ListMap.h"

namespace NumericTest {

typedef std::complex<double> Z;
typedef SparseMatrix<Complex<double>> Sparse;

// Names the folder as the settings' libraryPath; must run before the library is first loaded.
inline void useLibraryFolder(char const* folder) { settings()->libraryPath = Path(folder); }

// A random n x n matrix with up to `perRow` off-diagonal entries per row at random columns and a
// dominant diagonal (so it is regular); neither pattern nor values are symmetric.
inline List<ListMap<int, Complex<double>>> randomSegments(int n, int perRow, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> column(0, n - 1);
    List<ListMap<int, Complex<double>>> segments;
    for (int i = 0; i < n; ++i) {
        ListMap<int, Complex<double>> row;
        double sum = 0;
        for (int k = 0; k < perRow; ++k) {
            int j = column(rng);
            if (j == i) continue;
            Complex<double> v(value(rng), value(rng));
            row[j] = v;
        }
        for (auto const& p : row) sum += std::abs(p.value.toStd());
        row[i] = Complex<double>(sum + 1.0 + value(rng), value(rng));
        segments.pushBackItem(row);
    }
    return segments;
}

inline std::vector<Z> toDense(Sparse const& a) {
    int n = a.getSize();
    std::vector<Z> d(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int k = a.getRows()[i]; k < a.getRows()[i + 1]; ++k)
            d[static_cast<size_t>(i) * n + a.getColumns()[k]] = a.getValues()[k].toStd();
    return d;
}

// Solves the dense row-major system by LU with partial pivoting.
inline std::vector<Z> denseSolve(std::vector<Z> a, std::vector<Z> b) {
    int n = static_cast<int>(b.size());
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a[r * n + c]) > std::abs(a[p * n + c])) p = r;
        if (p != c) {
            for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[p * n + k]);
            std::swap(b[c], b[p]);
        }
        for (int r = c + 1; r < n; ++r) {
            Z f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    std::vector<Z> x(n);
    for (int r = n - 1; r >= 0; --r) {
        Z s = b[r];
        for (int k = r + 1; k < n; ++k) s -= a[r * n + k] * x[k];
        x[r] = s / a[r * n + r];
    }
    return x;
}

inline std::vector<Z> randomVector(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    std::vector<Z> v(n);
    for (Z& z : v) z = Z(value(rng), value(rng));
    return v;
}

}  // namespace NumericTest
