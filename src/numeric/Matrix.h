// Matrix<T>: a dense column-major matrix of trivially copyable T (the right-hand side and the
// result of the sparse solver): an element buffer from Memory::allocateBuffer, the leading count
// (rows between columns), the row and the column counts. Not copyable: it owns its buffer and
// frees it with Memory::release. Not thread-safe: the owner guards it.
#pragma once

#include <type_traits>

#include "system/Memory.h"
#include "system/Types.h"

template <class T>
class Matrix {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");

public:
    Matrix() : buffer(nullptr), leading(0), rows(0), columns(0) {}
    // Zeroed rows x columns; empty when the buffer cannot be had.
    Matrix(int rowCount, int columnCount) : Matrix() { resize(rowCount, columnCount); }
    ~Matrix() { release(); }
    Matrix(Matrix const&) = delete;
    Matrix& operator=(Matrix const&) = delete;

    // Frees the buffer and makes a zeroed rows x columns one (leading count = rows). -1, leaving
    // the matrix empty, for a negative count or when no buffer can be had.
    Status resize(int rowCount, int columnCount) {
        release();
        if (rowCount < 0 || columnCount < 0) return STATUS_FAILURE;
        MemSize bytes = static_cast<MemSize>(rowCount) * static_cast<MemSize>(columnCount) * sizeof(T);
        if (bytes > 0) {
            buffer = static_cast<T*>(Memory::allocateBuffer(bytes));
            if (buffer == nullptr) return STATUS_FAILURE;
            Memory::zeroRange(buffer, bytes);
        }
        leading = rowCount;
        rows = rowCount;
        columns = columnCount;
        return STATUS_SUCCESS;
    }
    void release() {
        if (buffer != nullptr) Memory::release(buffer);
        buffer = nullptr;
        leading = rows = columns = 0;
    }

    int getRows() const { return rows; }
    int getColumns() const { return columns; }
    int getLeading() const { return leading; }
    T* getBuffer() { return buffer; }
    T const* getBuffer() const { return buffer; }
    // Element (row, column); no bounds check.
    T& at(int row, int column) { return buffer[static_cast<MemSize>(column) * leading + row]; }
    T const& at(int row, int column) const { return buffer[static_cast<MemSize>(column) * leading + row]; }

private:
    T* buffer;
    int leading;
    int rows;
    int columns;
};
