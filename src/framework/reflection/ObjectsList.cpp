// The name index: hashed entries keyed by full paths, and the insertion history.
#include "framework/reflection/ObjectsList.h"

#include <cstdint>

#include "framework/descriptors/HashSetDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/ObjectLinkDescriptor.h"
#include "framework/reflection/Objects.h"

namespace ObjectsInternal {

// --- OrderedItems ---

OrderedItems::OrderedItems(OrderedItems const& other)
{
    copyFrom(other);
}

OrderedItems& OrderedItems::operator=(OrderedItems const& other)
{
    // Without this test, clear would empty the source before it is read. The clear itself is
    // needed because copyFrom adds to mCount and overwrites slots without destroying the links in
    // them.
    if (&other == this) return *this;
    clear();
    copyFrom(other);
    return *this;
}

void OrderedItems::copyFrom(OrderedItems const& other)
{
    // Holes are copied too, so each link keeps the key it has in the source: slot 2 stays key -2.
    // When a push fails, the break leaves only the padding loop; the next round pads again, so a
    // link that gets a place still sits at its own index.
    for (int i = 0; i < other.mSlots.getCount(); ++i) {
        HistoryLink* const source = other.mSlots[i];
        HistoryLink* copy = source ? mPool.make(*source, static_cast<OrderedItems const*>(this)) : nullptr;
        while (mSlots.getCount() <= i)
            if (mSlots.pushBackItem(nullptr) == nullptr) break;
        if (i < mSlots.getCount()) {
            mSlots[i] = copy;
            if (copy) ++mCount;
        } else {
            mPool.destroy(copy);
        }
    }
    // Failed copies can leave nulls at the end, and renumber relies on the last slot being in use.
    trimSlots();
    mNext = other.mNext;
    mNeedsRenumber = true;
}

void OrderedItems::trimSlots()
{
    int n = mSlots.getCount();
    while (n > 0 && mSlots[n - 1] == nullptr) --n;
    if (n < mSlots.getCount()) mSlots.lessItems(mSlots.getBegin() + n, mSlots.getCount() - n);
}

int OrderedItems::findKeyOf(Object const* object) const
{
    // Keys are zero or negative, so 1 can stand for "not recorded".
    if (object == nullptr) return 1;
    // Other threads may link to the object meanwhile: the walk is the ring's. The key itself is
    // this history's, guarded by its container.
    LinkNode const* found =
        object->links.find([](LinkNode const& n, void const* self) { return n.getTag() == self; }, this);
    return found ? static_cast<HistoryLink const*>(found)->key : 1;
}

void OrderedItems::insert(Object* object)
{
    // Must come before mNext is read: after a removal at the end, mNext is stale and would leave a
    // gap.
    renumber();
    int key = mNext;
    HistoryLink* link = (object && !contains(object)) ? mPool.make() : nullptr;
    bool placed = false;
    if (link) {
        link->history = this;
        link->key = key;
        link->set(object);
        // The next key lies at or below every key present, so its slot is at the end or beyond.
        placed = true;
        while (placed && mSlots.getCount() <= -key) placed = mSlots.pushBackItem(nullptr) != nullptr;
        if (placed) {
            mSlots[-key] = link;
            ++mCount;
        } else {
            trimSlots();
            mPool.destroy(link);
        }
    }
    // An unused key: renumbering brings the next key back to the lowest one present.
    if (!placed) mNeedsRenumber = true;
    // Moves even when nothing was placed. With keys 0 to -2 present, inserting a recorded object
    // again takes mNext from -3 to -4, and the flag set above brings it back to -3 before the next
    // insertion.
    --mNext;
}

// The other links keep their keys. Removing -1 from keys 0, -1, -2 leaves a hole in slot 1;
// removing -2 after that trims both slots, and the next key becomes -1.
void OrderedItems::removeKey(int key)
{
    if (HistoryLink* const* slot = slotOf(key)) {
        if (HistoryLink* gone = *slot) {
            mSlots[-key] = nullptr;
            --mCount;
            trimSlots();
            mPool.destroy(gone);
        }
    }
    mNeedsRenumber = true;
}

// The key is read from the object's own ring, so the object must still exist here. For one that is
// already gone, removeKey is the way.
void OrderedItems::removeObject(Object const* object)
{
    int key = findKeyOf(object);
    if (key <= 0) removeKey(key);
    mNeedsRenumber = true;
}

Link<Object>* OrderedItems::get(int key)
{
    HistoryLink* const* slot = slotOf(key);
    return slot ? *slot : nullptr;
}

Link<Object> const* OrderedItems::get(int key) const
{
    HistoryLink* const* slot = slotOf(key);
    return slot ? *slot : nullptr;
}

void OrderedItems::renumber()
{
    if (!mNeedsRenumber) return;
    mNeedsRenumber = false;
    // The last slot holds the lowest key present: the next key is one below it.
    mNext = -mSlots.getCount();
}

int OrderedItems::first()
{
    renumber();
    return mNext + 1;
}

// Steps over holes towards key 0, the oldest. A link counts as present even if its object has
// died, so callers must check what the link refers to.
int OrderedItems::next(int key) const
{
    if (key >= 0) return key + 1;
    for (int k = key + 1; k <= 0; ++k)
        if (get(k) != nullptr) return k;
    return 1;
}

Link<Object>* OrderedItems::editLast()
{
    renumber();
    if (mNext == 0) return nullptr;
    return get(mNext + 1);
}

void OrderedItems::removeLast()
{
    renumber();
    if (mNext == 0) return;
    removeKey(mNext + 1);
    ++mNext;
    // Adding one to mNext is right only if the slot before the removed one is in use. With slots
    // A, null, C, removing C trims down to A, and renumbering then gives -1 rather than -2.
    mNeedsRenumber = true;
}

void OrderedItems::clear()
{
    for (HistoryLink* link : mSlots) mPool.destroy(link);
    mSlots.clear();
    mCount = 0;
    mNext = 0;
    mNeedsRenumber = false;
}

// --- ObjectsList ---

ObjectsList::ObjectsList(ObjectsList const& other) : mOwner(nullptr)
{
    copyFrom(other);
}

ObjectsList& ObjectsList::operator=(ObjectsList const& other)
{
    if (&other != this) copyFrom(other);
    return *this;
}

// The owner is not copied: an assigned list keeps its own, and a copy-constructed one has none, so
// isOwned accepts every name there.
void ObjectsList::copyFrom(ObjectsList const& other)
{
    mOrderedItems = other.mOrderedItems;
    mItems = other.mItems;
}

bool ObjectsList::isOwned(Name const& name) const
{
    return mOwner == nullptr || mOwner->getIsOwner(name);
}

String ObjectsList::buildKeyName(Name const& name) const
{
    return name.getObjectFullPath();
}

int ObjectsList::findIndex(Name const& name) const
{
    U32 hash;
    return findIndex(name, hash);
}

int ObjectsList::findIndex(Name const& name, U32& hash) const
{
    String const& key = name.getObjectFullPath();
    // Computed before the ownership test, because callers may use the hash even when the answer is
    // -2.
    hash = ObjectLink::hashOf(key);
    if (!isOwned(name)) return -2;
    bool byPath = !name.hasOwner();
    // Entries hash by their object's full path, so only entries placed under the key's hash can match.
    return mItems.findInBucketOfHash(hash, [&](int i) {
        Name const& entryName = mItems[i].getName();
        return byPath ? entryName.getObjectFullPath() == key : entryName == name;
    });
}

int ObjectsList::findIndexExpecting(Object const* expected, Name const& name, U32& hash) const
{
    if (expected != nullptr && !name.hasOwner() && !expected->name.hasOwner() && isOwned(name)) {
        // Its first entry only: one in this list's storage is guarded by this list's lock, the
        // one that the caller holds.
        // The ring may change under another index's lock meanwhile: read as it stands (then checked).
        ObjectLink const* entry = __atomic_load_n(&expected->mSelfLink.next, __ATOMIC_ACQUIRE);
        // The ring's neighbour may be an entry of another index, so its address is tested against
        // this list's storage before anything is read through it. Integers are compared because
        // ordering pointers into unrelated arrays is unspecified.
        auto const at = reinterpret_cast<std::uintptr_t>(entry);
        if (entry != nullptr && entry != &expected->mSelfLink && at >= reinterpret_cast<std::uintptr_t>(getBegin()) &&
            at < reinterpret_cast<std::uintptr_t>(getEnd()) && entry->data == expected &&
            expected->name.getObjectFullPath() == name.getObjectFullPath()) {
            hash = entry->getHash();
            return static_cast<int>(entry - getBegin());
        }
    }
    return findIndex(name, hash);
}

ObjectLink const* ObjectsList::findItem(Name const& name) const
{
    int i = findIndex(name);
    // Both negative answers, absent and not owned, become getEnd().
    return i < 0 ? getEnd() : getBegin() + i;
}

void ObjectsList::insertItem(ObjectLink const& entry)
{
    ObjectLink* stored = mItems.insertItem(entry);
    // An object already in the history gets no second link, so it keeps its first place in the
    // order.
    if (stored && stored->data) mOrderedItems.insert(stored->data);
}

void ObjectsList::insertAbsentItem(ObjectLink const& entry)
{
    ObjectLink* stored = mItems.insertAbsentItem(entry);
    if (stored && stored->data) mOrderedItems.insert(stored->data);
}

void ObjectsList::insertAbsentEntryOf(Object* object)
{
    insertAbsentEntryOf(object, ObjectLink::hashOf(object->name.getObjectFullPath()));
}

// The hash must be that of the object's present full path; under any other, findIndex would search
// a different bucket and miss the entry.
void ObjectsList::insertAbsentEntryOf(Object* object, U32 h)
{
    ObjectLink* stored = mItems.emplaceAbsentItem(h, [&](ObjectLink& entry) { entry.setHashed(object, h); });
    if (stored) mOrderedItems.insert(object);
}

void ObjectsList::removeItem(Name const& name)
{
    int i = findIndex(name);
    if (i < 0) return;
    removeItem(getBegin() + i);
}

bool ObjectsList::removeItemOf(Name const& name, Object const* object)
{
    int i = findIndex(name);
    if (i < 0 || mItems[i].data != object) return false;
    removeItem(getBegin() + i);
    return true;
}

void ObjectsList::removeItem(ObjectLink const* entry)
{
    if (entry < getBegin() || entry >= getEnd()) return;
    // Read first, since the entry is gone after the removal below.
    Object* object = entry->data;
    mItems.removeItem(const_cast<ObjectLink*>(entry));
    if (object) mOrderedItems.removeObject(object);
}

Descriptor const* ObjectsList::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<ObjectsList>("ObjectsInternal::ObjectsList", nullptr, [](GenericDescriptor<ObjectsList>& d) {
        ObjectLinkDescriptor::getInstance();
        d.addField("mItems", &ObjectsList::mItems);
    });
}

void ObjectsList::clear()
{
    mOrderedItems.clear();
    mItems.clear();
}

}  // namespace ObjectsInternal
