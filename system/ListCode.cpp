// The untyped storage engine of the list header.
#include "system/ListCode.h"

#include <cstdlib>
#include <cstring>

// Works on raw addresses and an item size, so one body of code serves lists of every item type. A
// request for slots is first checked and turned into an item index, then met either by shifting
// the tail within the buffer or by relocating everything into a larger one. Relocation goes
// through the two virtual move methods, which here copy bytes and which element code can override.
// The header's share flag decides whether an old buffer is freed or left alone.
void* ListCode::move(void* first, void* last, void* target) {
    size_t bytes = static_cast<Byte*>(last) - static_cast<Byte*>(first);
    if (bytes != 0 && first != target) std::memmove(target, first, bytes);
    return static_cast<Byte*>(target) + bytes;
}

void* ListCode::moveBackward(void* first, void* last, void* targetEnd) {
    size_t bytes = static_cast<Byte*>(last) - static_cast<Byte*>(first);
    Byte* target = static_cast<Byte*>(targetEnd) - bytes;
    if (bytes != 0 && first != target) std::memmove(target, first, bytes);
    return target;
}

Natural ListCode::grownCapacity(Natural total, Natural needed) {
    const Natural maximum = ListBase<Byte>::MAXIMUM_COUNT;
    // Doubling in 64 bits cannot wrap before the clamp. With total 10 and needed 50 it goes 20,
    // 40, 80.
    U64 grown = total < 8 ? 8 : static_cast<U64>(total) * 2;
    while (grown < needed) grown *= 2;
    if (grown > maximum) grown = maximum;
    return static_cast<Natural>(grown);
}

void* ListCode::moreItems(int n) {
    (void)n;  // only the initial call with 0 is made; an empty header needs nothing more
    return list.data;
}

// Moves the items into a new buffer of newTotal items, leaving a gap of `gap` raw slots before
// item `at`. The old buffer is freed unless the header did not own it.
bool ListCode::replaceBuffer(Natural newTotal, Natural at, Natural gap) {
    // Allocation comes before any change, so a failure leaves the header and its items as they
    // were.
    Byte* fresh = static_cast<Byte*>(std::malloc(static_cast<size_t>(newTotal) * size));
    if (fresh == nullptr) return false;
    Byte* old = list.data;
    Natural count = list.count;
    if (old != nullptr) {
        if (at != 0) move(old, old + static_cast<size_t>(at) * size, fresh);
        // With count 5, at 2 and gap 3, items 0-1 keep their places and items 2-4 land at 5-7. The
        // count is left for the caller to raise.
        if (at != count)
            move(old + static_cast<size_t>(at) * size, old + static_cast<size_t>(count) * size,
                 fresh + static_cast<size_t>(at + gap) * size);
    }
    if (list.share)
        list.share = 0;  // the new buffer is the header's own; the viewed one stays with its owner
    else
        std::free(old);
    list.data = fresh;
    list.total = newTotal;
    return true;
}

void* ListCode::moreItems(void* at, int n) {
    if (n < 0 || size == 0) return nullptr;
    Natural count = list.count;
    Byte* begin = list.data;
    Byte* where = static_cast<Byte*>(at);
    Natural index;
    if (begin == nullptr) {
        if (where != nullptr) return nullptr;
        index = 0;
    } else {
        // The end address itself is accepted, because that is how an append arrives.
        if (where < begin || where > begin + static_cast<size_t>(count) * size) return nullptr;
        size_t offset = static_cast<size_t>(where - begin);
        if (offset % size != 0) return nullptr;
        index = static_cast<Natural>(offset / size);
    }
    if (n == 0) return begin == nullptr ? nullptr : where;
    U64 needed = static_cast<U64>(count) + static_cast<U64>(n);
    if (needed > ListBase<Byte>::MAXIMUM_COUNT) return nullptr;

    if (needed <= list.total && begin != nullptr) {
        // The tail moves up over itself, so it must go last item first; ascending element-wise
        // moves would overwrite items not yet relocated.
        if (index != count)
            moveBackward(where, begin + static_cast<size_t>(count) * size,
                         begin + static_cast<size_t>(needed) * size);
    } else {
        if (!replaceBuffer(grownCapacity(list.total, static_cast<Natural>(needed)), index,
                           static_cast<Natural>(n)))
            return nullptr;
    }
    list.count = static_cast<Natural>(needed);
    // Computed from the index because `where` may point into the freed buffer by now.
    return list.data + static_cast<size_t>(index) * size;
}

bool ListCode::resizeBuffer(int n) {
    if (n < 0 || static_cast<Natural>(n) > ListBase<Byte>::MAXIMUM_COUNT) return false;
    if (static_cast<Natural>(n) <= list.total && list.data != nullptr) return true;
    if (n == 0) return true;
    Natural count = list.count;
    // Passing count as the position with no gap moves all items in one run, and the capacity
    // becomes exactly n, without doubling.
    return replaceBuffer(static_cast<Natural>(n), count, 0);
}

void ListCode::deleteBuffer() {
    if (list.share) return;
    std::free(list.data);
    list.data = nullptr;
    list.count = 0;
    list.total = 0;
}

void ListCode::releaseShared() {
    if (!list.share) return;
    list.data = nullptr;
    list.count = 0;
    list.total = 0;
    list.share = 0;
}

void ListCode::setShared(void* items, int n) {
    if (list.data != nullptr && !list.share) std::free(list.data);
    list.data = static_cast<Byte*>(items);
    list.count = n < 0 ? 0 : static_cast<Natural>(n);
    // With no spare capacity, an append to the fresh view goes to a new buffer instead of writing
    // past the viewed items.
    list.total = list.count;
    list.share = 1;
}
