// The list header shared by every list-like container, String and Path: the item address, a count
// word (count in bits 0-29, share bit 30, stack bit 31) and a capacity word (total in bits 0-29,
// dirty bit 30, grows bit 31). The layout is fixed; only ListCode (the storage engine) writes data,
// total and the flags. The typed layer changes count only, always keeping the flag bits.
// Not thread-safe: the owner of a container guards it.
#pragma once

#include "system/Types.h"

class ListCode;

template <class Type>
class ListBase {
    friend class ListCode;

public:
    ListBase() : data(nullptr), bits(0) {}
    // A header is never copied: the copy is a fresh, empty header.
    ListBase(ListBase const&) : data(nullptr), bits(0) {}
    ListBase& operator=(ListBase const&) = delete;

    int getCount() const { return static_cast<int>(count); }
    bool isEmpty() const { return count == 0; }
    int getCapacity() const { return static_cast<int>(total); }
    // Set when the header does not own its items and buffer.
    bool isShared() const { return share != 0; }

    Type* getBegin() { return data; }
    Type const* getBegin() const { return data; }
    Type* getEnd() { return data + count; }
    Type const* getEnd() const { return data + count; }

    static constexpr Natural MAXIMUM_COUNT = 0x3FFFFFFF;

protected:
    Type* data;
    union {
        struct {
            Natural count : 30;
            Natural share : 1;
            Natural stack : 1;
            Natural total : 30;
            Natural dirty : 1;
            Natural grows : 1;
        };
        U64 bits;
    };

    // Writes a new count and keeps both flag bits of the count word.
    void setCountKeepingFlags(Natural n) { count = n & MAXIMUM_COUNT; }
};

static_assert(sizeof(ListBase<char>) == 16, "list header is a pointer and two 32-bit words");
