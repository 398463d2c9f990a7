// Rings of links: attaching, leaving and moving members between the rings of objects.
#include "framework/reflection/LinkNode.h"

#include <mutex>

#include "framework/reflection/Object.h"

namespace {
// One lock for every ring: a change may span two rings (a move), and resolving or dropping handles
// to one object happens on any thread. Always the innermost lock: nothing is called under it but
// the typed links' cache refresh.
std::recursive_mutex& ringLock()
{
    static std::recursive_mutex lock;
    return lock;
}
typedef std::lock_guard<std::recursive_mutex> RingGuard;
}  // namespace

LinkNode::LinkNode(LinkNode const& other) : hook(nullptr), next(this), back(this)
{
    RingGuard guard(ringLock());
    attachTo(other.hook);
}

LinkNode::LinkNode(Object const* object) : hook(nullptr), next(this), back(this)
{
    RingGuard guard(ringLock());
    attachTo(object);
}

LinkNode::~LinkNode()
{
    RingGuard guard(ringLock());
    if (hook) {
        back->next = next;
        next->back = back;
    }
}

void LinkNode::joinRingOf(LinkNode const& other)
{
    RingGuard guard(ringLock());
    attachTo(other.hook);
}

LinkNode& LinkNode::operator=(LinkNode const& other)
{
    assign(other);
    return *this;
}

LinkNode& LinkNode::operator=(Object const* object)
{
    assign(object);
    return *this;
}

Object* LinkNode::assign(LinkNode const& other)
{
    // The other node's target is read under the lock too: a ring move may be re-pointing it.
    RingGuard guard(ringLock());
    return assign(other.hook);
}

Object* LinkNode::assign(Object const* object)
{
    RingGuard guard(ringLock());
    if (object != hook) {
        if (hook) leaveRing();
        attachTo(object);
    }
    return getResolved();
}

Object* LinkNode::getResolved() const
{
    return hook && !hook->placeholder ? hook : nullptr;
}

void LinkNode::attach(Object const* object)
{
    RingGuard guard(ringLock());
    if (object == nullptr) {
        setup();
        onTargetChanged();
        return;
    }
    attachTo(object);
}

void LinkNode::attachTo(Object const* object)
{
    if (object == nullptr) return;
    LinkNode* anchor = const_cast<Links*>(&object->links);
    hook = anchor->hook;
    // Insert just before the anchor: the end of the ring walked from the anchor's next.
    next = anchor;
    back = anchor->back;
    back->next = this;
    anchor->back = this;
    onTargetChanged();
}

void LinkNode::leaveRing()
{
    back->next = next;
    next->back = back;
    setup();
    onTargetChanged();
}

void LinkNode::detach()
{
    RingGuard guard(ringLock());
    if (hook) leaveRing();
}

void LinkNode::setup()
{
    hook = nullptr;
    next = this;
    back = this;
}

void LinkNode::append(LinkNode const& other)
{
    RingGuard guard(ringLock());
    LinkNode* at = const_cast<LinkNode*>(&other);
    if (at == this) return;
    if (hook) leaveRing();
    hook = at->hook;
    next = at;
    back = at->back;
    back->next = this;
    at->back = this;
    onTargetChanged();
}

void LinkNode::moveRing(LinkNode const* anchorNode, Object const* target)
{
    LinkNode* anchor = const_cast<LinkNode*>(anchorNode);
    LinkNode* member = anchor->next;
    while (member != anchor) {
        LinkNode* following = member->next;
        if (member->hook != target) {
            if (member->hook) {
                member->back->next = member->next;
                member->next->back = member->back;
                member->setup();
            }
            if (target) {
                member->attachTo(target);
                member = following;
                continue;
            }
        }
        member->onTargetChanged();
        member = following;
    }
}

void LinkNode::resolve(Object const* object) const
{
    RingGuard guard(ringLock());
    if (object == nullptr || !object->placeholder) return;
    // Moving a ring into itself would never end, and there is nothing to do.
    if (&object->links == this || object == hook) return;
    moveRing(&object->links, hook);
}

void LinkNode::replace(Object const* object) const
{
    RingGuard guard(ringLock());
    if (object && &object->links == this) return;
    moveRing(this, object);
}

Name const& LinkNode::getName() const
{
    return hook ? hook->name : Name::getEmptyName();
}

bool LinkNode::isPlaceHolder() const
{
    return hook && hook->placeholder;
}

Natural LinkNode::getHash() const
{
    return hook ? hook->name.getHash() : 0;
}

bool LinkNode::operator<(LinkNode const& other) const
{
    if (hook == nullptr) return other.hook != nullptr;
    if (other.hook == nullptr) return false;
    bool unnamed = hook->name.isEmpty();
    bool otherUnnamed = other.hook->name.isEmpty();
    if (unnamed && otherUnnamed)
        return reinterpret_cast<uintptr_t>(hook) < reinterpret_cast<uintptr_t>(other.hook);
    if (unnamed) return true;
    if (otherUnnamed) return false;
    return hook->name < other.hook->name;
}

bool LinkNode::operator<(Name const& other) const
{
    return hook ? hook->name < other : false;
}

bool LinkNode::operator==(Name const& other) const
{
    return hook ? hook->name == other : false;
}

bool LinkNode::operator!=(Name const& other) const
{
    return hook ? hook->name != other : true;
}

void Links::swap(Links const& other) const
{
    RingGuard guard(ringLock());
    if (&other == this) return;
    // Three moves through a holding object: this ring's links to it, the other ring's links to
    // this target, then the held links to the other target.
    Object holding;
    moveRing(this, &holding);
    moveRing(&other, hook);
    moveRing(&holding.links, other.hook);
}

LinkNode const* Links::find(bool (*accept)(LinkNode const&, void const*), void const* context) const
{
    RingGuard guard(ringLock());
    for (LinkNode const* m = next; m != this; m = m->next)
        if (accept(*m, context)) return m;
    return nullptr;
}

int Links::getCount() const
{
    RingGuard guard(ringLock());
    int n = 0;
    for (LinkNode const* m = next; m != this; m = m->next) ++n;
    return n;
}
