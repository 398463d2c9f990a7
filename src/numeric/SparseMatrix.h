// SparseMatrix<Complex<double>>: a compressed sparse matrix along its first index ("row"):
// segment i holds the stored entries (i, j) at positions rows[i] <= k < rows[i + 1], with
// strictly increasing inner indices columns[k] and values values[k]. The structure is fixed when
// the matrix is built (createFrom, allocateFrom); later operations change only values, and none
// of them allocates. Lookups are binary searches; an entry that is not stored reads as zero and
// cannot be written. Not thread-safe: one thread at a time.
#pragma once

#include "numeric/Complex.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/ListSet.h"
#include "system/Types.h"

class Path;

template <class T>
class SparseMatrix {
public:
    SparseMatrix() : size(0) {}

    // One map (inner index -> value) per segment. -1, leaving the matrix empty, when n is not
    // the number of maps, an inner index is outside [0, n), or memory runs out.
    Status createFrom(int n, List<ListMap<int, T>> const& segments);
    // One set of inner indices per segment, all values zero; size = number of sets. -1, leaving
    // the matrix empty, when an index is outside [0, size) or memory runs out.
    Status allocateFrom(List<ListSet<int>> const& segments);

    // Overwrites a stored entry; nothing when (i, j) is not stored or i is outside [0, size).
    void set(int i, int j, T const& value);
    // The stored value, or zero.
    void get(int i, int j, T& value) const;
    // Adds v to a stored entry and gives its position in values; -1 (nothing changed) when not stored.
    int add(int i, int j, T const& v);
    // Position of (i, j) in values, -1 when not stored.
    int find(int i, int j) const;

    // Every stored (i, j) with j <= i equals its mirror (j, i) (zero when not stored) within 1e-11
    // in each part. An empty matrix is symmetric.
    bool isSymmetric() const;
    // One line "<i+1>  <j+1>  <real>  <imaginary>" per stored entry; -1 (logged) when the file
    // cannot be opened or written.
    Status writeToFile(Path const& path) const;

    int getSize() const { return size; }
    int getNumElements() const { return rows.isEmpty() ? 0 : rows[rows.getCount() - 1]; }
    int* getRows() { return rows.getBegin(); }
    int const* getRows() const { return rows.getBegin(); }
    int* getColumns() { return columns.getBegin(); }
    int const* getColumns() const { return columns.getBegin(); }
    T* getValues() { return values.getBegin(); }
    T const* getValues() const { return values.getBegin(); }

private:
    template <class Segments, class ValueOf>
    Status build(int n, Segments const& segments, ValueOf valueOf);
    void reset();

    List<int> rows;
    List<int> columns;
    List<T> values;
    int size;
};

extern template class SparseMatrix<Complex<double>>;
