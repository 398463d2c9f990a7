// The name index: hashed entries keyed by full paths, and the insertion history.
#include "framework/reflection/ObjectsList.h"
#include "framework/descriptors/HashSetDescriptor.h"

#include <new>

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
    if (&other == this) return *this;
    clear();
    copyFrom(other);
    return *this;
}

void OrderedItems::copyFrom(OrderedItems const& other)
{
    for (auto const& pair : other.mForward) {
        HistoryLink* copy = new (std::nothrow) HistoryLink(*pair.value);
        if (copy == nullptr) continue;
        copy->history = this;
        if (mForward.insertItem(pair.index, copy) == nullptr) delete copy;
    }
    mNext = other.mNext;
    mNeedsRenumber = true;
}

int OrderedItems::findKeyOf(Object const* object) const
{
    if (object == nullptr) return 1;
    // Other threads may link to the object meanwhile: the walk is the ring's. The key itself is
    // this history's, guarded by its container.
    LinkNode const* found =
        object->links.find([](LinkNode const& n, void const* self) { return n.getTag() == self; }, this);
    return found ? static_cast<HistoryLink const*>(found)->key : 1;
}

void OrderedItems::insert(Object* object)
{
    renumber();
    int key = mNext;
    HistoryLink* link = (object && !contains(object)) ? new (std::nothrow) HistoryLink() : nullptr;
    if (link) {
        link->history = this;
        link->key = key;
        link->set(object);
        if (mForward.insertItem(key, link) == nullptr) delete link;
    } else {
        // The key is not used: renumbering brings the next key back to the lowest one present.
        mNeedsRenumber = true;
    }
    --mNext;
}

void OrderedItems::removeKey(int key)
{
    if (HistoryLink** link = mForward.findValue(key)) {
        HistoryLink* gone = *link;
        mForward.removeItem(key);
        delete gone;
    }
    mNeedsRenumber = true;
}

void OrderedItems::removeObject(Object const* object)
{
    int key = findKeyOf(object);
    if (key <= 0) removeKey(key);
    mNeedsRenumber = true;
}

Link<Object>* OrderedItems::get(int key)
{
    HistoryLink** link = mForward.findValue(key);
    return link ? *link : nullptr;
}

Link<Object> const* OrderedItems::get(int key) const
{
    HistoryLink* const* link = mForward.findValue(key);
    return link ? *link : nullptr;
}

void OrderedItems::renumber()
{
    if (!mNeedsRenumber) return;
    mNeedsRenumber = false;
    for (int k = mNext + 1; k <= 0; ++k) {
        if (mForward.hasItem(k)) {
            mNext = k - 1;
            return;
        }
    }
    mNext = 0;
}

int OrderedItems::first()
{
    renumber();
    return mNext + 1;
}

int OrderedItems::next(int key) const
{
    if (key >= 0) return key + 1;
    for (int k = key + 1; k <= 0; ++k)
        if (mForward.hasItem(k)) return k;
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
    mNeedsRenumber = true;
}

void OrderedItems::clear()
{
    for (auto& pair : mForward) delete pair.value;
    mForward.clear();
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
    if (!isOwned(name)) return -2;
    String const& key = name.getObjectFullPath();
    int bucket = mItems.bucketOfHash(ObjectLink::hashOf(key));
    if (bucket < 0) return -1;
    bool byPath = !name.hasOwner();
    List<int> const& positions = mItems.hash[bucket];
    int count = mItems.getCount();
    for (int p = 0; p < positions.getCount(); ++p) {
        int i = positions[p];
        if (i < 0 || i >= count) continue;
        Name const& entryName = mItems[i].getName();
        if (byPath ? entryName.getObjectFullPath() == key : entryName == name) return i;
    }
    return -1;
}

ObjectLink const* ObjectsList::findItem(Name const& name) const
{
    int i = findIndex(name);
    return i < 0 ? getEnd() : getBegin() + i;
}

void ObjectsList::insertItem(ObjectLink const& entry)
{
    ObjectLink* stored = mItems.insertItem(entry);
    if (stored && stored->data) mOrderedItems.insert(stored->data);
}

void ObjectsList::insertAbsentItem(ObjectLink const& entry)
{
    ObjectLink* stored = mItems.insertAbsentItem(entry);
    if (stored && stored->data) mOrderedItems.insert(stored->data);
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
