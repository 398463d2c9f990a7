// InstanceList: a packed run of values of one type (first item, item size, count, descriptor),
// as push connections carry them. InstancesEnumerable walks it item by item without allocating.
// A list is a view: it owns nothing. Not thread-safe; the caller keeps the items alive and
// unchanged while they are walked.
#pragma once

#include "framework/reflection/Enumerator.h"
#include "framework/reflection/Instance.h"
#include "system/Types.h"

class InstanceList {
public:
    class InstancesEnumerable : public Enumerable<Instance> {
    public:
        InstancesEnumerable(void const* first, int count, int itemSize, Descriptor const* type)
            : d(type),
              i(static_cast<char const*>(first)),
              end(static_cast<char const*>(first) + (count > 0 && itemSize > 0 ? MemSize(count) * MemSize(itemSize) : 0)),
              next(itemSize) {}
        ~InstancesEnumerable() override {}
        // The current item with the list's descriptor, then one item size further; false at the end.
        bool getNext(Instance& item) override {
            if (i == nullptr || i >= end) return false;
            item.set(i, d);
            i += next;
            return true;
        }

        Descriptor const* d;
        char const* i;
        char const* end;
        int next;
    };

    InstanceList() : mFirst(nullptr), mSize(0), mCount(0), mDescriptor(nullptr) {}
    InstanceList(void const* first, int itemSize, int count, Descriptor const* type)
        : mFirst(first), mSize(itemSize), mCount(count), mDescriptor(type) {}
    // One value.
    InstanceList(Instance const& one, int itemSize)
        : mFirst(one.getData()), mSize(itemSize), mCount(one.isNull() ? 0 : 1), mDescriptor(one.getType()) {}
    // count values of T in an array.
    template <class T>
    static InstanceList of(T const* items, int count, Descriptor const* type) {
        return InstanceList(items, static_cast<int>(sizeof(T)), count, type);
    }

    // Whether the list can be walked without reading outside it: no items, or items at a
    // non-null address, with a descriptor, an item size at least the type's size (when the type
    // states one) and a total that fits a 32-bit signed byte count.
    bool isWellFormed() const;

    // The enumerator over the items, built in the holder's storage.
    void getEnumerable(StoredEnumerator<Instance>& holder) const {
        holder.construct<InstancesEnumerable>(mFirst, mCount, mSize, mDescriptor);
    }

    void const* getFirst() const { return mFirst; }
    int getSize() const { return mSize; }
    int getCount() const { return mCount; }
    Descriptor const* getDescriptor() const { return mDescriptor; }

    void const* mFirst;
    int mSize;
    int mCount;
    Descriptor const* mDescriptor;
};
