// NotificationCenter: publication, listeners, notification passes; DirtyObject.
#include "framework/reflection/NotificationCenter.h"

#include <new>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectRef.h"
#include "system/Global.h"
#include "system/Log.h"

namespace {

// The published center. It never owns the center: centers are tree objects, deleted by their
// tree through safeDelete.
struct PublishedCenter {
    Lock lock;
    NotificationCenter* center = nullptr;
};

PublishedCenter* published()
{
    static Global<PublishedCenter> handle("mNotifInstance");
    return handle.get();
}

int findLiveByName(List<ObjectPtr> const& list, Name const& name)
{
    for (int i = 0; i < list.getCount(); ++i) {
        // A local listener whose object is gone has no name to compare; the next pass drops it.
        if (list[i] && list[i].getName() == name) return i;
    }
    return -1;
}

}  // namespace

bool NotificationCenter::registrator = NotificationCenter::getClassDescriptor() != nullptr;

NotificationCenter::NotificationCenter() : mPassesRunning(0), mProtocols(ObjectPtrsManager::Protocol::LOCAL)
{
    transient = true;
    if (PublishedCenter* slot = published()) {
        LockScope guard(slot->lock);
        slot->center = this;
    }
    deferredDelegates.startAutoProcessing();
}

NotificationCenter::~NotificationCenter()
{
    if (PublishedCenter* slot = published()) {
        LockScope guard(slot->lock);
        if (slot->center == this) slot->center = nullptr;
    }
    // No pass runs once the worker is joined; what is still queued is freed with the queue.
    deferredDelegates.stopAutoProcessing();
    LockScope guard(mListLock);
    mlisteners.clear();
    mRetired.clear();
}

NotificationCenter& NotificationCenter::operator=(NotificationCenter const& other)
{
    Object::operator=(other);
    if (&other != this) {
        List<ObjectPtr> copy = other.getListeners();
        List<ObjectPtr> old;
        {
            LockScope guard(mListLock);
            old = mlisteners;
            for (ObjectPtr const& p : old) retireLocked(p);
            mlisteners = copy;
        }
        List<ObjectPtr> retired = takeRetired();
    }
    return *this;
}

Descriptor const* NotificationCenter::getDescriptor() const
{
    return getClassDescriptor();
}

Descriptor const* NotificationCenter::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<NotificationCenter>(
        "NotificationCenter", &Object::getClassDescriptor, [](GenericDescriptor<NotificationCenter>& d) {
            // A new centre would take over the published one and start a worker: never from text.
            d.setCreatableFromOutside(false);
            typedef Status (NotificationCenter::*ByName)(String const&);
            d.addMethod("addListener", MethodBuilder::create(static_cast<ByName>(&NotificationCenter::addListener)));
            d.addMethod("removeListener",
                        MethodBuilder::create(static_cast<ByName>(&NotificationCenter::removeListener)));
        });
}

void NotificationCenter::onUnload()
{
    Log::debug("..Unloading Notification Center..");
    deferredDelegates.stopAutoProcessing();
}

NotificationCenter* NotificationCenter::GetRootInstance()
{
    PublishedCenter* slot = published();
    if (slot == nullptr) return nullptr;
    LockScope guard(slot->lock);
    return slot->center;
}

Status NotificationCenter::announce(Object const* changed)
{
    if (changed == nullptr || changed->notificationQuench()) return STATUS_FAILURE;
    if (changed->getName().toString().isEmpty()) return STATUS_FAILURE;
    return announce(changed->getName().toString());
}

Status NotificationCenter::announce(String const& objectUrl)
{
    if (objectUrl.isEmpty()) return STATUS_FAILURE;
    PublishedCenter* slot = published();
    if (slot == nullptr) return STATUS_FAILURE;
    LockScope guard(slot->lock);
    if (slot->center == nullptr) return STATUS_FAILURE;
    return slot->center->enqueueAnnouncement(objectUrl);
}

Status NotificationCenter::enqueueAnnouncement(String const& objectUrl)
{
    DirtyObject* job = new (std::nothrow) DirtyObject(objectUrl, this);
    if (job == nullptr) return STATUS_FAILURE;
    // No wait for a free entry: the publication lock is held, and announcing must not stall.
    return deferredDelegates.enqueueCall(job, &DirtyObject::doSetObjectAsDirty, &DirtyObject::release, 0);
}

void NotificationCenter::setListenerProtocols(Protocols mask)
{
    mProtocols.set(I32(mask));
}

NotificationCenter::Protocols NotificationCenter::getListenerProtocols() const
{
    return Protocols(mProtocols.get());
}

Status NotificationCenter::addListener(String const& url)
{
    return addListener(url, getListenerProtocols());
}

Status NotificationCenter::removeListener(String const& url)
{
    return removeListener(url, getListenerProtocols());
}

Status NotificationCenter::addListener(String const& url, Protocols mask)
{
    // Resolved outside the list lock: a search may take a while.
    ObjectPtr pointer = ObjectPtrsManager::getPointer(Name(url), mask);
    if (!pointer) return STATUS_FAILURE;
    List<ObjectPtr> retired = takeRetired();
    LockScope guard(mListLock);
    if (findLiveByName(mlisteners, pointer.getName()) >= 0) return STATUS_FAILURE;
    return mlisteners.pushBackItem(pointer) ? Status(STATUS_SUCCESS) : Status(STATUS_FAILURE);
}

Status NotificationCenter::removeListener(String const& url, Protocols mask)
{
    ObjectPtr pointer = ObjectPtrsManager::getPointer(Name(url), mask);
    if (!pointer) return STATUS_FAILURE;
    ObjectPtr removed;
    {
        LockScope guard(mListLock);
        int index = findLiveByName(mlisteners, pointer.getName());
        if (index < 0) return STATUS_FAILURE;
        removed = mlisteners[index];
        mlisteners.removeItemAt(index);
        retireLocked(removed);
    }
    // Last references go on this thread, outside the lock.
    List<ObjectPtr> retired = takeRetired();
    removed = ObjectPtr();
    return STATUS_SUCCESS;
}

void NotificationCenter::retireLocked(ObjectPtr const& pointer)
{
    if (mPassesRunning > 0) mRetired.pushBackItem(pointer);
}

List<ObjectPtr> NotificationCenter::takeRetired()
{
    List<ObjectPtr> retired;
    LockScope guard(mListLock);
    if (mPassesRunning == 0 && mRetired.getCount() > 0) {
        retired = mRetired;
        mRetired.clear();
    }
    return retired;
}

Status NotificationCenter::putMessageToListeners(String const& objectUrl, String const&)
{
    Status result = STATUS_SUCCESS;
    List<ObjectPtr> snapshot;
    {
        LockScope guard(mListLock);
        snapshot = mlisteners;
        ++mPassesRunning;
    }
    List<ObjectPtr::Interface const*> dropped;
    for (ObjectPtr const& listener : snapshot) {
        if (!listener) {
            dropped.pushBackItem(listener.ptrInterface.get());
            continue;
        }
        ObjectRef reference = *listener;
        if (reference.call(String("objectChanged"), objectUrl) == STATUS_FAILURE) {
            String baseName = listener.getName().getBaseName();
            StringStringizer value(baseName);
            Stringizer const* values[] = {&value};
            Log::logFormat(2, "NotificationCenter::putMessageToListeners - notification failed to the listener %0", 1,
                           values);
            Log::info("NotificationCenter::putMessageToListeners - listener removed");
            result = STATUS_FAILURE;
            dropped.pushBackItem(listener.ptrInterface.get());
        }
    }
    LockScope guard(mListLock);
    // By identity: an entry removed or re-added by a callback meanwhile is left alone. Removed
    // entries are retired, never dropped here; so are the snapshot's references, all still held
    // by the list or the retired ones while this pass counts as running.
    for (ObjectPtr::Interface const* gone : dropped) {
        for (int i = 0; i < mlisteners.getCount(); ++i) {
            if (mlisteners[i].ptrInterface.get() == gone) {
                mRetired.pushBackItem(mlisteners[i]);
                mlisteners.removeItemAt(i);
                break;
            }
        }
    }
    snapshot.clear();
    --mPassesRunning;
    return result;
}

List<ObjectPtr> NotificationCenter::getListeners() const
{
    LockScope guard(mListLock);
    return mlisteners;
}

int NotificationCenter::getListenerCount() const
{
    LockScope guard(mListLock);
    return mlisteners.getCount();
}

DirtyObject::DirtyObject(String const& url, NotificationCenter* owner) : objectURL(url), center(owner) {}

Status DirtyObject::doSetObjectAsDirty()
{
    // The center it was queued on is alive while its worker runs the job.
    NotificationCenter* target = center ? center : NotificationCenter::GetRootInstance();
    Status result = target ? target->putMessageToListeners(objectURL, String()) : Status(STATUS_FAILURE);
    delete this;
    return result;
}

void DirtyObject::release()
{
    delete this;
}
