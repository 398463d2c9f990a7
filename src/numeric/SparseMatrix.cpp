/*
 * Builds the compressed arrays from one container per segment, then serves lookups and value
 * changes on them. Both creation methods go through build, which differs between them only in the
 * adapter that reads an entry. Reads, writes and the symmetry test locate entries through find,
 * which depends on the index order laid down by build.
 */
#include "numeric/SparseMatrix.h"

#include <cmath>

#include "numeric/Numerics.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/Path.h"
#include "system/Stream.h"

template <class T>
void SparseMatrix<T>::reset() {
    rows.setEmpty();
    columns.setEmpty();
    values.setEmpty();
    size = 0;
}

// Appends segments in order, each in its container's iteration order, which must be ascending for
// find to work. Segments of 2, 0 and 1 entries give rows 0, 2, 2, 3.
template <class T>
template <class Segments, class ValueOf>
Status SparseMatrix<T>::build(int n, Segments const& segments, ValueOf valueOf) {
    // Earlier contents go first, so a failed build does not bring the previous matrix back.
    reset();
    int count = segments.getCount();
    if (n != count) return STATUS_FAILURE;
    // Summed in 64 bits because positions are int: the total must be compared with the int limit
    // before it is narrowed.
    long long nnz = 0;
    for (auto const& segment : segments) nnz += segment.getCount();
    // Reserving the full sizes here means the appends below stay within capacity.
    if (nnz > 0x7FFFFFFF || !rows.reserve(count + 1) || !columns.reserve(static_cast<int>(nnz)) ||
        !values.reserve(static_cast<int>(nnz))) {
        reset();
        return STATUS_FAILURE;
    }
    for (auto const& segment : segments) {
        rows.pushBackItem(values.getCount());
        for (auto const& entry : segment) {
            int j = valueOf.index(entry);
            if (j < 0 || j >= n) {
                reset();
                return STATUS_FAILURE;
            }
            columns.pushBackItem(j);
            values.pushBackItem(valueOf.value(entry));
        }
    }
    // The closing offset gives the last segment its end, so rows[i + 1] is valid for every
    // segment; getNumElements reads it as the total.
    rows.pushBackItem(values.getCount());
    size = n;
    return STATUS_SUCCESS;
}

namespace {
// These adapters tell build how to read an entry: a map supplies index and value, a set only the
// index.
template <class T>
struct FromMap {
    int index(Pair<int, T> const& p) const { return p.index; }
    T value(Pair<int, T> const& p) const { return p.value; }
};
template <class T>
struct FromSet {
    int index(int j) const { return j; }
    T value(int) const { return T(); }
};
}  // namespace

template <class T>
Status SparseMatrix<T>::createFrom(int n, List<ListMap<int, T>> const& segments) {
    return build(n, segments, FromMap<T>());
}

template <class T>
Status SparseMatrix<T>::allocateFrom(List<ListSet<int>> const& segments) {
    return build(segments.getCount(), segments, FromSet<T>());
}

// Searches the half-open range [lo, hi) of segment i. The check on i protects the read of rows[i +
// 1]; j needs none, as an index out of range is simply not found.
template <class T>
int SparseMatrix<T>::find(int i, int j) const {
    if (i < 0 || i >= size) return -1;
    int lo = rows[i];
    int hi = rows[i + 1];
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int c = columns[mid];
        if (j < c)
            hi = mid;
        else if (j > c)
            lo = mid + 1;
        else
            return mid;
    }
    return -1;
}

template <class T>
void SparseMatrix<T>::set(int i, int j, T const& value) {
    int k = find(i, j);
    if (k >= 0) values[k] = value;
}

template <class T>
void SparseMatrix<T>::get(int i, int j, T& value) const {
    int k = find(i, j);
    value = k >= 0 ? values[k] : T();
}

template <class T>
int SparseMatrix<T>::add(int i, int j, T const& v) {
    int k = find(i, j);
    if (k >= 0) values[k] += v;
    return k;
}

// A missing mirror reads as zero, so a lone (2, 0) entry of 1e-12 still passes, while one of 1e-10
// fails.
template <class T>
bool SparseMatrix<T>::isSymmetric() const {
    constexpr double kTolerance = 1e-11;
    for (int i = 0; i < size; ++i) {
        for (int k = rows[i]; k < rows[i + 1]; ++k) {
            int j = columns[k];
            if (j > i) continue;
            T mirror;
            get(j, i, mirror);
            if (std::fabs(values[k].real - mirror.real) >= kTolerance ||
                std::fabs(values[k].imaginary - mirror.imaginary) >= kTolerance)
                return false;
        }
    }
    return true;
}

template <class T>
Status SparseMatrix<T>::writeToFile(Path const& path) const {
    FileStream file(path, File::Mode::OVERWRITE, 0x80000);
    if (!file.isOpen()) {
        Log::error("Failed to open file '%0'", path);
        return STATUS_FAILURE;
    }
    Status result = STATUS_SUCCESS;
    {
        // The inner scope ends the writer's life before the file it points to is closed.
        Writer writer(&file);
        for (int i = 0; i < size && result == STATUS_SUCCESS; ++i)
            for (int k = rows[i]; k < rows[i + 1] && result == STATUS_SUCCESS; ++k)
                result = writeLine(writer, i, columns[k], values[k]);
        // Buffered text may reach the file only here, so a failed flush must count as a failed
        // write. An earlier failure is kept even if the flush succeeds.
        if (writer.flushBuffer() != STATUS_SUCCESS) result = STATUS_FAILURE;
    }
    file.close();
    if (result != STATUS_SUCCESS) Log::error("Failed to write file '%0'", path);
    return result;
}

// The member templates are defined in this source file, so another element type needs its own
// instantiation here to link.
template class SparseMatrix<Complex<double>>;
