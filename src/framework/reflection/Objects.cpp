// Objects: the container with its name index, lock and ordered deletion.
#include "framework/reflection/Objects.h"

#include <new>

#include "framework/reflection/ClassDescriptor.h"
#include "system/Log.h"
#include "system/NetworkInterfaceManager.h"

bool Objects::registrator = Objects::getClassDescriptor() != nullptr;

Objects::Objects()
{
    items.initialize(this);
}

Objects::Objects(String const& text) : Object(text)
{
    items.initialize(this);
    addObject(this);
}

Objects::Objects(Objects const& other) : Object(other), items(other.items), lock()
{
    items.initialize(this);
}

Objects& Objects::operator=(Objects const& other)
{
    if (&other == this) return *this;
    Object::operator=(other);
    LockScope scope(lock);
    items = other.items;
    items.initialize(this);
    return *this;
}

namespace {
// Marks the links through which containers hold objects outside their index.
char const kHeldLinkTag = 0;
}  // namespace

void const* Objects::HeldLink::getTag() const
{
    return &kHeldLinkTag;
}

Objects::~Objects()
{
    // Retired placeholders die with the container that retired them; adopted objects, like
    // indexed ones, are deleted only by deleteAllObjects.
    List<Object*> retired;
    {
        LockScope scope(lock);
        for (HeldLink* held : mHeld) {
            Object* o = held->getTarget();
            if (o != nullptr && o->placeholder) retired.pushBackItem(o);
            mHeldPool.destroy(held);
        }
        mHeld.clear();
        items.clear();
    }
    for (Object* o : retired) {
        o->parent = static_cast<Object const*>(nullptr);
        delete o;
    }
}

Descriptor const* Objects::getDescriptor() const
{
    return getClassDescriptor();
}

Descriptor const* Objects::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Objects>("Objects", &Object::getClassDescriptor,
                              [](GenericDescriptor<Objects>& d) {
                                  // The tree's own index.
                                  d.addField("items", &Objects::items).structural = true;
                              });
}

unsigned Objects::generateID()
{
    return Object::nextAutomaticId();
}

bool Objects::getIsOwner(Name const& other) const
{
    // Asked on every look-up: a container without owner (the usual case) answers without a copy.
    if (!name.hasOwner()) return true;
    if (name.getOwnerHostPort() != other.getOwnerHostPort()) return false;
    String const& ip = other.getOwnerHostIp();
    if (ip == "127.0.0.1") return true;
    if (ip == name.getOwnerHostIp()) return true;
    List<String> const& publicIps = NetworkInterfaceManager::edit().getPublicIpList();
    for (String const& candidate : publicIps)
        if (candidate == ip) return true;
    return false;
}

Object* Objects::getObject(Name const& key) const
{
    LockScope scope(lock);
    ObjectsInternal::ObjectLink const* entry = items.findItem(key);
    return entry != items.getEnd() ? entry->data : nullptr;
}

namespace {
Status reportNameTaken(char const*, Name const& taken)
{
    return Log::report(STATUS_FAILURE, String::format("name already taken: %0", taken));
}
}  // namespace

bool Objects::enterLocked(Object* object, int found, U32 hash)
{
    if (found >= 0) {
        ObjectsInternal::ObjectLink const& entry = items.mItems[found];
        if (Object* held = entry.data) {
            if (held == object) return true;
            if (!held->placeholder) return false;
            // The awaited object arrives: the placeholder's links and entries move to it. The
            // placeholder, now reached by nothing (its ring is empty), is retired into this
            // container's keeping; the keeping's link joins it while its links move, in one hold
            // of the ring lock.
            object->links.replacePlaceHolderKeeping(held, makeHeldLocked());
            // The object holds the entry's name, so the hash of its key is the one just computed.
            if (entry.isPlaceHolder()) entry.replacePlaceHolderHashed(object, hash);
            return true;
        }
    }
    // An owned name that was not found has no equal entry to overwrite.
    if (found == -1)
        items.insertAbsentEntryOf(object, hash);
    else
        items.insertItem(ObjectsInternal::ObjectLink(object));
    return true;
}

Status Objects::addObject(Object* object)
{
    if (object == nullptr) return STATUS_FAILURE;
    {
        LockScope scope(lock);
        U32 hash;
        int found = items.findIndex(object->name, hash);
        if (enterLocked(object, found, hash)) return STATUS_SUCCESS;
    }
    return reportNameTaken(__PRETTY_FUNCTION__, object->name);
}

Object* Objects::getArrivedObjectOf(Object const* placeholder) const
{
    if (placeholder == nullptr || !placeholder->placeholder) return nullptr;
    LockScope scope(lock);
    if (!placeholder->mSelfLink.isHeadAlone()) return nullptr;
    ObjectsInternal::ObjectLink const* entry = items.findItem(placeholder->name);
    Object* holder = entry != items.getEnd() ? entry->data : nullptr;
    return holder != nullptr && holder != placeholder && !holder->placeholder ? holder : nullptr;
}

Objects::RenameResult Objects::renameLocked(Object* object, Name const& full, bool refuseHeldName,
                                            Object const* expected)
{
    U32 hash;
    int found = items.findIndexExpecting(expected, full, hash);
    Object* holder = found >= 0 ? items.mItems[found].data : nullptr;
    bool heldByOther = holder && holder != object && !holder->placeholder;
    if (refuseHeldName && heldByOther) return RENAME_TAKEN;
    if (!(full == object->name)) {
        // A name another live object holds is refused before anything changes, so the object
        // keeps its entry and name and stays reachable (and deletable) through this root.
        if (heldByOther) return RENAME_TAKEN;
        // A renamed object leaves its old entry, so no stale entry stays behind in the index.
        // An object in no index (its entry ring empty) has none to leave; a removal may move
        // entries, so the new name is looked up again then.
        if (!object->mSelfLink.isHeadAlone() && items.removeItemOf(object->name, object))
            found = items.findIndex(full, hash);
        if (!object->placeOwnName(full)) object->name = full;
    }
    return enterLocked(object, found, hash) ? RENAMED : RENAME_NOT_ENTERED;
}

Status Objects::renameObject(Object* object, Name const& full, char const* caller)
{
    if (object == nullptr) return STATUS_FAILURE;
    RenameResult result;
    {
        LockScope scope(lock);
        result = renameLocked(object, full, false);
    }
    if (result == RENAMED) return STATUS_SUCCESS;
    if (result == RENAME_TAKEN) return reportNameTaken(caller, full);
    return reportNameTaken("Status Objects::addObject(Object*)", object->name);
}

Status Objects::renameObjectUnlessTaken(Object* object, Name const& full, bool& taken, Object const* expected)
{
    taken = false;
    if (object == nullptr) return STATUS_FAILURE;
    RenameResult result;
    {
        LockScope scope(lock);
        result = renameLocked(object, full, true, expected);
    }
    taken = result == RENAME_TAKEN;
    return result == RENAMED ? STATUS_SUCCESS : STATUS_FAILURE;
}

void Objects::reserveEntries(int more)
{
    if (more <= 0) return;
    LockScope scope(lock);
    int n = items.getCount();
    if (more > static_cast<int>(ListBase<char>::MAXIMUM_COUNT) - n) return;
    items.mItems.reserve(n + more);
}

void Objects::holdLocked(Object* object)
{
    if (isHeldOutsideIndex(object)) return;
    holdUnlinkedLocked(object);
}

void Objects::holdUnlinkedLocked(Object* object)
{
    if (HeldLink* held = makeHeldLocked()) held->attach(object);
}

Objects::HeldLink* Objects::makeHeldLocked()
{
    if (mHeld.getCount() >= mHeldSweepAt) {
        // Drop the links of objects deleted elsewhere (newest first), so the list follows what is
        // really held; one pass closes the gaps.
        for (int i = mHeld.getCount() - 1; i >= 0; --i) {
            if (mHeld[i]->getTarget() != nullptr) continue;
            mHeldPool.destroy(mHeld[i]);
            mHeld[i] = nullptr;
        }
        int kept = 0;
        for (int i = 0; i < mHeld.getCount(); ++i)
            if (mHeld[i] != nullptr) mHeld[kept++] = mHeld[i];
        if (kept < mHeld.getCount()) mHeld.lessItems(mHeld.getBegin() + kept, mHeld.getCount() - kept);
        mHeldSweepAt = 2 * mHeld.getCount() + 16;
    }
    HeldLink* held = mHeldPool.make();
    if (held == nullptr) return nullptr;
    if (mHeld.pushBackItem(held) != nullptr) return held;
    mHeldPool.destroy(held);
    return nullptr;
}

void Objects::adoptObject(Object* object)
{
    if (object == nullptr || object == this || object->placeholder) return;
    LockScope scope(lock);
    holdLocked(object);
}

bool Objects::isHeldOutsideIndex(Object const* object)
{
    if (object == nullptr) return false;
    return object->links.find([](LinkNode const& n, void const* tag) { return n.getTag() == tag; },
                              &kHeldLinkTag) != nullptr;
}

bool Objects::removeEntryOf(Object const* object, Name const& entryName)
{
    LockScope scope(lock);
    return items.removeItemOf(entryName, object);
}

void Objects::removeObject(Object* object)
{
    if (object == nullptr) return;
    removeEntryOf(object, object->name);
}

void Objects::forEachObject(ObjectVisitor const& visitor) const
{
    LockScope scope(lock);
    ObjectsInternal::ObjectsList& list = const_cast<ObjectsInternal::ObjectsList&>(items);
    for (int key = list.firstOrdered(); key <= 0; key = list.nextOrdered(key)) {
        Link<Object> const* link = list.getOrdered(key);
        if (link && link->getTarget()) visitor(link->getTarget());
    }
}

void Objects::deleteObject(Object* object)
{
    if (object == nullptr || object == this) return;
    object->onUnload();
    removeEntryOf(object, object->name);
    // Its own index (a container is its own root) and its parent's root, then every link.
    object->unregisterFromRoot();
    delete object;
}

void Objects::deleteAllObjects()
{
    // First pass, newest first, over a copy of the history taken under the lock; onUnload runs
    // without it. The container's own onUnload runs once, after the second pass.
    {
        // The copies join the objects' rings, so they are made and dropped under the lock.
        List<Link<Object>>* snapshot = nullptr;
        {
            LockScope scope(lock);
            snapshot = new (std::nothrow) List<Link<Object>>();
            for (int key = items.firstOrdered(); snapshot && key <= 0; key = items.nextOrdered(key))
                if (Link<Object> const* link = items.getOrdered(key)) snapshot->pushBackItem(*link);
            for (int i = mHeld.getCount() - 1; snapshot && i >= 0; --i) snapshot->pushBackItem(*mHeld[i]);
        }
        if (snapshot) {
            for (Link<Object>& link : *snapshot) {
                Object* o = link.edit();
                if (o && o != this) o->onUnload();
            }
            LockScope scope(lock);
            delete snapshot;
        }
    }
    // Second pass, until the history is empty.
    for (;;) {
        Object* victim = nullptr;
        {
            LockScope scope(lock);
            int key = items.firstOrdered();
            if (key > 0) break;
            Link<Object>* last = items.editOrdered(key);
            // Placeholders read null through a link but are deleted too: nobody else owns them.
            victim = last ? last->getTarget() : nullptr;
            if (victim == this) victim = nullptr;
            if (victim) items.removeItemOf(victim->name, victim);
            // The entry removal drops the key too, unless the entry was not found by its name.
            items.mOrderedItems.removeKey(key);
        }
        if (victim == nullptr) continue;
        // Cut the parent so the destructor finds no root to report to.
        victim->parent = static_cast<Object const*>(nullptr);
        victim->unregisterFromRoot();
        delete victim;
    }
    // Then what is held outside the index, newest first. An object held here may since have
    // been entered in another root: it leaves that index before its parent is cut.
    for (;;) {
        Object* victim = nullptr;
        {
            LockScope scope(lock);
            if (mHeld.isEmpty()) break;
            int last = mHeld.getCount() - 1;
            HeldLink* held = mHeld[last];
            mHeld.removeItemAt(last);
            victim = held->getTarget();
            mHeldPool.destroy(held);
        }
        if (victim == nullptr || victim == this) continue;
        victim->unregisterFromRoot();
        victim->parent = static_cast<Object const*>(nullptr);
        delete victim;
    }
    onUnload();
    {
        LockScope scope(lock);
        items.removeItemOf(name, this);
        items.clear();
    }
}
