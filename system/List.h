// List<Type>: the growable contiguous array of the object side, over Buffer/ListCode.
// Item addresses stay valid until the next operation that grows or shrinks the list. Items change
// place by copy-construct and destroy (there are no move operations). A list whose share flag is
// set is never released: clear and destruction leave its items and buffer alone.
// Also Pair<K, T> and LessThan<Type>, the item and order types of the sorted containers.
// Not thread-safe: the owner of a list guards it. No operation reports an error; a failed
// allocation gives a null item address and changes nothing.
#pragma once

#include <functional>
#include <new>

#include "system/Buffer.h"
#include "system/Functionals.h"

template <class Type>
class List : public Buffer<Type> {
    typedef Buffer<Type> Base;

public:
    typedef Type ItemType;

    List() {}
    List(List const& other) : Base() { appendItems(other.getBegin(), other.getCount()); }
    List& operator=(List const& other) {
        if (this != &other) {
            setEmpty();
            appendItems(other.getBegin(), other.getCount());
        }
        return *this;
    }
    ~List() { clear(); }

    // Destroys all items and frees the buffer; nothing at all when the share flag is set.
    void clear() {
        if (this->share) return;
        setEmpty();
        // Most lists never had a buffer (every Name's owner list): nothing to free.
        if (this->data == nullptr && this->total == 0) return;
        typename Base::CodeType code(this);
        code.deleteBuffer();
    }

    // Destroys all items and sets the count to 0; keeps the buffer and the flags.
    void setEmpty() {
        if (this->count == 0) return;
        Type* first = this->data;
        Type* last = this->data + this->count;
        this->setCountKeepingFlags(0);
        destructRange<Type>(first, last);
    }

    // Appends a copy; the address of the new item, or null when no room could be made.
    Type* pushBackItem(Type const& item) { return insertItemAt(-1, item); }
    // Appends a value-initialised item made in place (no temporary copied in); its address, or
    // null when no room could be made.
    Type* pushBackNewItem() {
        Type* slot = openSlots(getCount(), 1);
        if (slot == nullptr) return nullptr;
        return new (static_cast<void*>(slot)) Type();
    }

    // Inserts a copy before position index (-1 or the count append); the new item's address, or
    // null when the index is out of range or no room could be made.
    Type* insertItemAt(int index, Type const& item) {
        int n = getCount();
        if (index == -1) index = n;
        if (index < 0 || index > n) return nullptr;
        if (contains(&item)) {
            // The source would move (or be freed) while room is made: copy it first.
            Type copy(item);
            return insertItemAt(index, copy);
        }
        Type* slot = openSlots(index, 1);
        if (slot == nullptr) return nullptr;
        new (static_cast<void*>(slot)) Type(item);
        return slot;
    }

    // Appends copies of n items (which must not lie in this list); false when no room.
    bool appendItems(Type const* items, int n) {
        if (n <= 0) return true;
        Type* slot = openSlots(getCount(), n);
        if (slot == nullptr) return false;
        for (int i = 0; i < n; ++i) new (static_cast<void*>(slot + i)) Type(items[i]);
        return true;
    }

    // Appends n default-constructed items (natives keep the raw bytes); the first, or null.
    Type* addItems(int n) {
        if (n <= 0) return nullptr;
        Type* slot = openSlots(getCount(), n);
        if (slot != nullptr) constructRange<Type>(slot, n);
        return slot;
    }

    // Removes the n items starting at `at` (which must lie inside the list), closing the gap.
    Type* lessItems(Type* at, int n) {
        Type* oldEnd = this->data + this->count;
        this->setCountKeepingFlags(this->count - n);
        Type* after = at + n;
        if constexpr (TypeTraits<Type>::isNative) {
            if (after != oldEnd) {
                typename Base::CodeType code(this);
                code.ListCode::move(after, oldEnd, at);
            }
        } else {
            destructRange<Type>(at, after);
            for (Type* from = after, *to = at; from != oldEnd; ++from, ++to)
                moveConstructHelper(*from, *to, Meta::ID<2>());
        }
        return at;
    }

    // Removes the item at index; false when out of range.
    bool removeItemAt(int index) {
        if (index < 0 || index >= getCount()) return false;
        lessItems(this->data + index, 1);
        return true;
    }

    // Makes room for n items in all; false when no memory could be had.
    bool reserve(int n) {
        if (n <= this->getCapacity()) return true;
        typename Base::CodeType code(this);
        return code.resizeBuffer(n);
    }

    // Index of the first item equal to the given one, or -1.
    int findIndexOf(Type const& item) const {
        for (int i = 0; i < getCount(); ++i)
            if (this->data[i] == item) return i;
        return -1;
    }

    using Base::getBegin;
    using Base::getCount;
    using Base::getEnd;
    using Base::isEmpty;

    Type& operator[](int index) { return this->data[index]; }
    Type const& operator[](int index) const { return this->data[index]; }
    Type* getItem(int index) { return index >= 0 && index < getCount() ? this->data + index : nullptr; }
    Type const* getItem(int index) const {
        return index >= 0 && index < getCount() ? this->data + index : nullptr;
    }

    // Range-for support.
    Type* begin() { return this->data; }
    Type* end() { return this->data + this->count; }
    Type const* begin() const { return this->data; }
    Type const* end() const { return this->data + this->count; }

    bool operator==(List const& other) const {
        if (getCount() != other.getCount()) return false;
        for (int i = 0; i < getCount(); ++i)
            if (!(this->data[i] == other.data[i])) return false;
        return true;
    }
    bool operator!=(List const& other) const { return !(*this == other); }

protected:
    bool contains(Type const* p) const {
        return this->count != 0 && std::less_equal<Type const*>()(this->data, p) &&
               std::less<Type const*>()(p, this->data + this->count);
    }

    // Opens n raw slots at index (fast path at the end when they fit); null when no room.
    Type* openSlots(int index, int n) {
        Natural c = this->count;
        if (static_cast<Natural>(index) == c && c + static_cast<Natural>(n) <= this->total) {
            this->setCountKeepingFlags(c + n);
            return this->data + index;
        }
        typename Base::CodeType code(this);
        return static_cast<Type*>(code.moreItems(this->data + index, n));
    }
};

// A key with its value: the item of ListMap.
template <class K, class T>
struct Pair {
    K index;
    T value;

    Pair() : index(), value() {}
    Pair(K const& k, T const& v) : index(k), value(v) {}

    K const& getIndex() const { return index; }
    K& getIndex() { return index; }
    T const& getValue() const { return value; }
    T& getValue() { return value; }
    void setIndex(K const& k) { index = k; }
    void setValue(T const& v) { value = v; }

    bool operator==(Pair const& o) const { return index == o.index && value == o.value; }
};

// The key order of the sorted containers: the type's less-than; pointers by unsigned address.
template <class Type>
struct LessThan {
    bool operator()(Type const& a, Type const& b) const { return a < b; }
};

template <class Type>
struct LessThan<Type*> {
    bool operator()(Type* a, Type* b) const { return std::less<Type*>()(a, b); }
};
