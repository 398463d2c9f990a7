// Shared ownership: Tavo::RefCounted objects owned by strong handles (Tavo::SharedPtr) and
// observed by weak handles (Tavo::WeakPtr).
// The strong count lives in a data block (Tavo::RefCountedData) made on first need; the block
// outlives the object while weak handles hold it. The counts are thread-safe: any thread may take
// or drop references to one object at the same time, and the thread that drops the last strong
// reference deletes the object. One handle object is not thread-safe: do not write a handle
// while another thread reads or writes that same handle.
// An object owned by SharedPtrs must be destroyed only by its last strong reference; if it is
// deleted directly, weak handles see it as gone (lock gives null) rather than dangling.
#pragma once

#include <type_traits>

#include "system/Atomic.h"
#include "system/Lock.h"
#include "system/Memory.h"
#include "system/Types.h"
#include "system/UniquePtr.h"

namespace Tavo {

class RefCounted;
class RefCountedData;
template <class T>
class WeakPtr;

// Strong handle. For T derived from RefCounted it owns the object; for T = RefCountedData it
// holds the block. Assignment takes the new reference before dropping the old one, so
// self-assignment and assignment from a handle the old object owns are safe.
template <class T>
class SharedPtr {
public:
    SharedPtr() : data(nullptr) {}
    SharedPtr(decltype(nullptr)) : data(nullptr) {}
    // Takes a strong reference; stays null when the object is already gone.
    SharedPtr(T* object) : data(take(object)) {}
    SharedPtr(SharedPtr const& other) : data(take(other.data)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr(SharedPtr<U> const& other) : data(take(other.get())) {}
    ~SharedPtr() { release(); }

    SharedPtr& operator=(SharedPtr const& other) {
        assign(other.data);
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr& operator=(SharedPtr<U> const& other) {
        assign(other.get());
        return *this;
    }
    SharedPtr& operator=(T* object) {
        assign(object);
        return *this;
    }

    void assign(T* object) {
        T* taken = take(object);
        T* old = data;
        data = taken;
        drop(old);
    }
    // Drops the reference; the handle is null before the object may be deleted.
    void release() {
        T* old = data;
        data = nullptr;
        drop(old);
    }
    void clear() { release(); }

    T* get() const { return data; }
    T* operator->() const { return data; }
    T& operator*() const { return *data; }
    explicit operator bool() const { return data != nullptr; }
    bool operator==(SharedPtr const& other) const { return data == other.data; }
    bool operator!=(SharedPtr const& other) const { return data != other.data; }
    bool operator==(T const* object) const { return data == object; }
    bool operator!=(T const* object) const { return data != object; }

private:
    friend class RefCounted;
    friend class WeakPtr<T>;
    struct Adopt {};
    // Takes over a strong reference the caller already holds.
    SharedPtr(T* object, Adopt) : data(object) {}

    typedef std::remove_const_t<T> Mutable;
    static T* take(T* object) {
        if (!object) return nullptr;
        return const_cast<Mutable*>(object)->increaseRefCount() ? object : nullptr;
    }
    static void drop(T* object) {
        if (object && const_cast<Mutable*>(object)->decreaseRefCount() == 0) delete object;
    }

    T* data;
};

// The data block of a RefCounted object. Made through the tracked allocation under the label
// "RefCounted's Data"; held by the object and by every weak handle on it.
class RefCountedData {
public:
    explicit RefCountedData(RefCounted* reference)
        : mSharedCount(0), mReference(reference), mReferenceCount(0), mReferenceDestroyed(false) {}
    RefCountedData(RefCountedData const&) = delete;
    RefCountedData& operator=(RefCountedData const&) = delete;

    // Handles on the block (SharedPtr<RefCountedData>).
    bool increaseRefCount() {
        mSharedCount.increment();
        return true;
    }
    int decreaseRefCount() { return mSharedCount.decrement(); }

    // Takes a strong reference: false, changing nothing, once the object is gone.
    bool increaseDataRefCount() {
        LockScope guard(mLock);
        if (mReferenceDestroyed) return false;
        mReferenceCount = mReferenceCount + 1;
        return true;
    }
    // Drops a strong reference and returns the count left; 0 tells the caller it dropped the last
    // one and must delete the object. A release with no strong reference left is refused and
    // gives -1, so an over-release can never lead to a second delete.
    int decreaseDataRefCount() {
        LockScope guard(mLock);
        if (mReferenceCount <= 0) return -1;
        int left = mReferenceCount - 1;
        mReferenceCount = left;
        if (left == 0) {
            mReferenceDestroyed = true;
            mReference = nullptr;
        }
        return left;
    }
    // Takes a strong reference and gives the object, or null once it is gone.
    RefCounted* lockReference() {
        LockScope guard(mLock);
        if (mReferenceDestroyed || !mReference) return nullptr;
        mReferenceCount = mReferenceCount + 1;
        return mReference;
    }
    // The object is being destroyed, whoever deletes it: mark it gone for good.
    void referenceGone(RefCounted const* reference) {
        LockScope guard(mLock);
        if (mReference != reference) return;
        mReference = nullptr;
        mReferenceCount = 0;
        mReferenceDestroyed = true;
    }

    I32 getSharedCount() const { return mSharedCount.get(); }
    I32 getReferenceCount() {
        LockScope guard(mLock);
        return mReferenceCount;
    }
    bool isReferenceDestroyed() {
        LockScope guard(mLock);
        return mReferenceDestroyed;
    }
    RefCounted* getReference() {
        LockScope guard(mLock);
        return mReference;
    }

private:
    Atomic mSharedCount;
    RefCounted* mReference;
    volatile I32 mReferenceCount;
    volatile bool mReferenceDestroyed;
    Lock mLock;
};

// Base of every object a SharedPtr may own. Holds no count of its own; objects never shared
// never get a data block.
class RefCounted {
public:
    RefCounted() {}
    // A copy starts with no data block and a new lock: counts are never copied.
    RefCounted(RefCounted const&) : mData(), mDataLock() {}
    RefCounted& operator=(RefCounted const&) { return *this; }
    virtual ~RefCounted() {
        RefCountedData* block = mData.data;
        if (block) block->referenceGone(this);
        // mDataLock goes first (member order), then the object's own handle on the block.
    }

    // The handle on the data block, made on first need; null only when it could not be allocated
    // (the next call tries again).
    SharedPtr<RefCountedData>& getRefCountedData() {
        if (__atomic_load_n(&mData.data, __ATOMIC_ACQUIRE)) return mData;
        LockScope guard(mDataLock);
        if (!mData.data) {
            RefCountedData* block = TAVO_NEW("RefCounted's Data", RefCountedData, this);
            if (block) {
                block->increaseRefCount();
                __atomic_store_n(&mData.data, block, __ATOMIC_RELEASE);
            }
        }
        return mData;
    }
    // True when a strong reference was taken.
    bool increaseRefCount() {
        SharedPtr<RefCountedData>& block = getRefCountedData();
        return block ? block->increaseDataRefCount() : false;
    }
    // The strong count left; 0 means the caller dropped the last one and must delete the object.
    int decreaseRefCount() {
        SharedPtr<RefCountedData>& block = getRefCountedData();
        return block ? block->decreaseDataRefCount() : -1;
    }

    // Inspection, without making a block: the strong count (0 without a block).
    I32 getRefCount() const {
        RefCountedData* block = __atomic_load_n(&mData.data, __ATOMIC_ACQUIRE);
        return block ? block->getReferenceCount() : 0;
    }
    bool hasRefCountedData() const { return __atomic_load_n(&mData.data, __ATOMIC_ACQUIRE) != nullptr; }

private:
    SharedPtr<RefCountedData> mData;
    Lock mDataLock;
};

namespace RefCountedStuff {
template <class T>
T* downcast(RefCounted* object) {
    if constexpr (requires { static_cast<T*>(object); })
        return static_cast<T*>(object);
    else
        return dynamic_cast<T*>(object);
}
}  // namespace RefCountedStuff

// Weak handle: holds the object's data block, never the object. lock() gives a strong handle
// while the object lives and null (emptying this handle) once it is gone.
template <class T>
class WeakPtr {
public:
    WeakPtr() {}
    WeakPtr(SharedPtr<T> const& strong) { attach(strong.get()); }
    // From an object the caller holds a strong reference to (for example `this`).
    explicit WeakPtr(T* object) { attach(object); }
    WeakPtr(WeakPtr const& other) : mData(other.mData) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    WeakPtr(WeakPtr<U> const& other) : mData(other.getData()) {}

    WeakPtr& operator=(WeakPtr const& other) {
        mData = other.mData;  // SharedPtr assignment is safe for self-assignment
        return *this;
    }
    WeakPtr& operator=(SharedPtr<T> const& strong) {
        WeakPtr fresh(strong);
        mData = fresh.mData;
        return *this;
    }

    void clear() { mData.clear(); }
    // True while it holds a block whose object has not been destroyed.
    explicit operator bool() const { return mData && !mData->isReferenceDestroyed(); }

    SharedPtr<T> lock() {
        SharedPtr<RefCountedData> block = mData;
        if (!block) return SharedPtr<T>();
        RefCounted* object = block->lockReference();
        if (!object) {
            mData.clear();
            return SharedPtr<T>();
        }
        T* typed = RefCountedStuff::downcast<T>(object);
        if (!typed) {
            // Not a T after all: give back the reference just taken.
            if (block->decreaseDataRefCount() == 0) delete object;
            return SharedPtr<T>();
        }
        return SharedPtr<T>(typed, typename SharedPtr<T>::Adopt());
    }

    SharedPtr<RefCountedData> const& getData() const { return mData; }

private:
    void attach(T* object) {
        if (object) mData = const_cast<std::remove_const_t<T>*>(object)->getRefCountedData();
    }

    SharedPtr<RefCountedData> mData;
};

}  // namespace Tavo
