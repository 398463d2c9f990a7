// ListCode: the untyped storage engine behind every list header. It allocates, grows and frees the
// buffer and relocates items, but never creates or destroys an item by itself: items change place
// only through the virtual move/moveBackward of the element-code object (byte copy here; the
// generic element code of Buffer copy-constructs and destroys).
// A ListCode object is built on the stack for one call; it owns nothing. Not thread-safe: the owner
// of the list guards it. Growth is x2 with a minimum of 8; buffers never shrink except in
// deleteBuffer. Nothing is freed for a header whose share flag is set.
#pragma once

#include "system/ListBase.h"
#include "system/Types.h"

class ListCode {
public:
    template <class Type>
    explicit ListCode(ListBase<Type>* header)
        : list(*reinterpret_cast<ListBase<Byte>*>(header)), size(sizeof(Type)) {}
    ListCode(ListCode const&) = delete;
    ListCode& operator=(ListCode const&) = delete;

    virtual ~ListCode() {}  // inline: one of these ends every storage call
    // Relocates the items [first, last) to target, ascending; returns the end at the target.
    virtual void* move(void* first, void* last, void* target);
    // Relocates the items [first, last) to end at targetEnd, descending; returns the start there.
    virtual void* moveBackward(void* first, void* last, void* targetEnd);

    // With 0: completes a new, empty header (nothing is allocated). Returns data.
    void* moreItems(int n);
    // Opens n raw slots at `at` (an address from data to data + count) and returns the first one,
    // re-based into the new buffer when the buffer moved; count rises by n, flags kept.
    // Null with nothing changed when at or n is invalid, the count would pass 2^30 - 1, or no
    // memory could be had.
    void* moreItems(void* at, int n);
    // Makes room for n items in all (never shrinks). False when no memory could be had.
    bool resizeBuffer(int n);
    // Frees the buffer of an emptied list; accepts an empty list and null data. Does nothing for a
    // shared header.
    void deleteBuffer();
    // Drops a shared header's hold on a buffer it does not own: the header becomes empty and
    // unshared, and the buffer is left alone. Does nothing for an unshared header.
    void releaseShared();
    // Marks the header as a view over a buffer it does not own (count items, capacity count).
    // The header must be empty and own no buffer.
    void setShared(void* items, int n);

    // The capacity the engine grows to when `needed` items do not fit `total`.
    static Natural grownCapacity(Natural total, Natural needed);

protected:
    ListBase<Byte>& list;
    Natural size;

private:
    bool replaceBuffer(Natural newTotal, Natural at, Natural gap);
};

static_assert(sizeof(ListCode) == 24, "ListCode is a vtable, a header reference and an item size");
