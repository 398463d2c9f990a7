// Index entries: the ring of entries anchored at each object's mSelfLink head.
#include "framework/reflection/ObjectLink.h"

#include "framework/reflection/Object.h"
#include "system/Hashing.h"

namespace ObjectsInternal {

U32 ObjectLink::hashOf(String const& keyText)
{
    return Hashing::computeSimpleKeyOver(keyText.getBegin(), static_cast<MemSize>(keyText.getCount()));
}

ObjectLink::ObjectLink(Object const* object) : hashCode(0), previous(nullptr), next(nullptr), data(nullptr)
{
    if (object) referTo(object);
}

ObjectLink::ObjectLink(ObjectLink const& other)
    : hashCode(other.hashCode), previous(nullptr), next(nullptr), data(nullptr)
{
    if (other.data) referTo(other.data);
}

ObjectLink& ObjectLink::operator=(ObjectLink const& other)
{
    if (&other == this || other.data == data) {
        if (data == nullptr) hashCode = other.hashCode;
        return *this;
    }
    clear();
    if (other.data)
        referTo(other.data);
    else
        hashCode = other.hashCode;
    return *this;
}

void ObjectLink::referTo(Object const* object)
{
    Object* target = const_cast<Object*>(object);
    data = target;
    hashCode = hashOf(target->name.getObjectFullPath());
    target->registerObjectLink(this);
}

void ObjectLink::unchain()
{
    if (previous) previous->next = next;
    if (next) next->previous = previous;
    previous = nullptr;
    next = nullptr;
}

void ObjectLink::clear()
{
    unchain();
    data = nullptr;
}

void ObjectLink::set(Object const* object)
{
    if (object == nullptr) {
        if (data == nullptr) hashCode = 0;
        clear();
        return;
    }
    clear();
    referTo(object);
}

void ObjectLink::setHashed(Object const* object, U32 hash)
{
    clear();
    if (object == nullptr) return;
    data = const_cast<Object*>(object);
    hashCode = hash;
    data->registerObjectLink(this);
}

void ObjectLink::set(ObjectLink const& other)
{
    *this = other;
}

Name const& ObjectLink::getName() const
{
    return data ? data->name : Name::getEmptyName();
}

bool ObjectLink::isPlaceHolder() const
{
    return data && data->placeholder;
}

void ObjectLink::replacePlaceHolder(Object const* object) const
{
    replacePlaceHolderWith(object, nullptr);
}

void ObjectLink::replacePlaceHolderHashed(Object const* object, U32 hash) const
{
    replacePlaceHolderWith(object, &hash);
}

void ObjectLink::replacePlaceHolderWith(Object const* object, U32 const* hash) const
{
    if (data == nullptr || !data->placeholder || data == object) return;
    ObjectLink* self = const_cast<ObjectLink*>(this);
    ObjectLink* head = &data->mSelfLink;
    // Every other entry of the placeholder, starting after this one; the head stays behind.
    for (ObjectLink* member = self->next; member && member != self;) {
        ObjectLink* following = member->next;
        if (member != head) {
            member->unchain();
            member->data = nullptr;
            if (object) member->referTo(object);
        }
        member = following;
    }
    self->unchain();
    self->data = nullptr;
    if (object == nullptr) return;
    if (hash != nullptr)
        self->setHashed(object, *hash);
    else
        self->referTo(object);
}

void ObjectLink::initializeHead()
{
    hashCode = 0;
    data = nullptr;
    previous = this;
    next = this;
}

void ObjectLink::appendToHead(ObjectLink* entry)
{
    if (entry == nullptr || entry == this) return;
    entry->unchain();
    if (next == nullptr) initializeHead();
    entry->next = this;
    entry->previous = previous;
    previous->next = entry;
    previous = entry;
}

void ObjectLink::clearMembers()
{
    if (next == nullptr) return;
    // Each member leaves the ring as it loses its object, so the invariant "an entry with an
    // object is in that object's ring" holds and no cleared entry can be re-pointed later.
    while (next != this && next != nullptr) {
        ObjectLink* member = next;
        member->unchain();
        member->data = nullptr;
    }
}

void ObjectLink::leaveAsHead()
{
    unchain();
}

}  // namespace ObjectsInternal
