#include "framework/reflection/ObjectPtrsManager.h"

#include "framework/reflection/Objects.h"
#include "system/NetworkInterfaceManager.h"

namespace {

bool isLoopbackOwner(String const& host)
{
    return host.beginsWith("127.") || host == String("localhost");
}

}  // namespace

Global<ObjectPtrsManager>* manager()
{
    static Global<ObjectPtrsManager> handle("ObjectPtrsManager");
    return &handle;
}

ObjectPtrsManager* ObjectPtrsManager::instance()
{
    return manager()->get();
}

ObjectPtr ObjectPtrsManager::getPointer(Name const& name, Protocol::Type mask)
{
    Name prepared = prepareName(name);
    ObjectPtr result;
    ObjectPtrsManager* self = instance();
    if (self == nullptr) return result;
    CallbackTable table;
    {
        std::lock_guard<std::mutex> guard(self->mMutex);
        table = self->callbacks;
    }
    for (auto const& entry : table) {
        I32 protocol = entry.getIndex();
        if ((protocol & I32(mask)) == 0) continue;
        if (protocol == Protocol::MEMORY && mask == Protocol::ALL) continue;
        if (entry.getValue().makeCall(prepared, result)) break;
    }
    return result;
}

Name ObjectPtrsManager::prepareName(Name const& name)
{
    Name copy(name);
    String full = name.getFullName();
    if (full.beginsWith("http://")) copy = Name(full.mid(7));
    // Only an owner written as a loopback address is rewritten: a plain path that happens to
    // begin with those letters is a name of this process and stays as it is.
    if (copy.hasOwner() && isLoopbackOwner(copy.getOwnerHost())) {
        // The System library answers 127.0.0.1 when the machine has no public address, so the
        // owner never becomes empty; an empty answer would leave the name as it was.
        String ip = NetworkInterfaceManager::edit().getFirstPublicIp(false);
        if (!ip.isEmpty()) {
            String text = String::format("%0:%1%2", ip, copy.getOwnerHostPort(), copy.getObjectPath());
            copy = Name(text);
        }
    }
    return copy;
}

void ObjectPtrsManager::registerSearchCallback(SearchCallback const& callback, Protocol::Type protocol)
{
    ObjectPtrsManager* self = instance();
    if (self == nullptr || !callback.isValid()) return;
    std::lock_guard<std::mutex> guard(self->mMutex);
    self->callbacks.insertItem(protocol, callback);
}

void ObjectPtrsManager::removeSearchCallback(Protocol::Type protocol)
{
    ObjectPtrsManager* self = instance();
    if (self == nullptr) return;
    std::lock_guard<std::mutex> guard(self->mMutex);
    self->callbacks.removeValue(protocol);
}

void ObjectPtrsManager::clearSearchCallbacks()
{
    ObjectPtrsManager* self = instance();
    if (self == nullptr) return;
    std::lock_guard<std::mutex> guard(self->mMutex);
    self->callbacks.clear();
}

ObjectPtrsManager::CallbackTable& ObjectPtrsManager::getCallbacks()
{
    return instance()->callbacks;
}

bool ObjectPtrsManager::hasCallback(Protocol::Type protocol)
{
    ObjectPtrsManager* self = instance();
    if (self == nullptr) return false;
    std::lock_guard<std::mutex> guard(self->mMutex);
    return self->callbacks.contains(protocol);
}

bool ObjectPtrsManager::searchObjects(Objects const* root, Name const& name, ObjectPtr& out)
{
    if (root == nullptr) return false;
    // The handle joins the object's ring before the index lock goes, so a delete (which leaves the
    // index under that lock first) cannot free the object in between.
    LockScope scope(root->lock);
    Object* found = root->getObject(name);
    if (found == nullptr) return false;
    out = ObjectPtr(found);
    return static_cast<bool>(out.ptrInterface);
}
