// Rings of links: attaching, leaving and moving members between the rings of objects.
#include "framework/reflection/LinkNode.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "framework/reflection/Object.h"

namespace {
// One lock for every ring: a change may span two rings (a move), and resolving or dropping handles
// to one object happens on any thread. Always the innermost lock, and never taken twice: nothing is
// called under it but the typed links' cache refresh and the predicates of Links::find, which take
// no lock and change no ring.
// Its holds are a few pointer writes (a ring move walks one ring), and a decode takes it for every
// link it sets: taking it is one exchange and leaving it one plain store, where a mutex pays a
// second locked instruction and two calls. A waiter spins briefly, then sleeps in short naps, so a
// holder of lower priority preempted on the waiter's core still gets to finish.
class RingLock {
public:
    void lock()
    {
        if (!mHeld.exchange(true, std::memory_order_acquire)) return;
        wait();
    }
    void unlock() { mHeld.store(false, std::memory_order_release); }

private:
    [[gnu::noinline]] void wait()
    {
        for (int spins = 0;; ++spins) {
            if (!mHeld.load(std::memory_order_relaxed) && !mHeld.exchange(true, std::memory_order_acquire)) return;
            if (spins < kSpins) {
                relax();
                continue;
            }
            timespec nap{0, kNapNanoseconds};
            nanosleep(&nap, nullptr);
        }
    }
    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    static constexpr int kSpins = 128;
    static constexpr long kNapNanoseconds = 20000;
    std::atomic<bool> mHeld{false};
};

// Constant-initialised: no guard to test on each take, and ready before any static object links.
constinit RingLock gRingLock;
RingLock& ringLock()
{
    return gRingLock;
}

using RingGuard = std::lock_guard<RingLock>;

// When a node needs no lock: a node whose `next` is itself is in no ring. An anchor's ring always
// holds the anchor, so a member is never left alone in a ring: it is alone only when it left (or
// never joined). Only the node's owner puts it into a ring (construction, assignment, attach,
// append). Any thread may take it out, under the ring lock (a move to null), and does so with the
// store of next = itself as the very last write to the node; a move from one ring to another
// re-links a member without passing through that state. So an owner that reads next == itself
// (acquire) holds a node no other thread can reach until the owner joins it to a ring again, and
// sees every write that left it so: it may read and change the node without the lock. Every other
// change of a node, and every change of a ring, happens under the lock. `next` and `hook` are read
// outside the lock (a copy reads the source's, on the copier's thread), so the lock-free reads and
// every write of them are atomic; on common processors these are plain moves.
inline LinkNode* nextOf(LinkNode const* node)
{
    return __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);
}
inline void setNext(LinkNode* node, LinkNode* next)
{
    __atomic_store_n(&node->next, next, __ATOMIC_RELEASE);
}
inline Object* hookOf(LinkNode const* node)
{
    return __atomic_load_n(&node->hook, __ATOMIC_RELAXED);
}
inline void setHook(LinkNode* node, Object* hook)
{
    __atomic_store_n(&node->hook, hook, __ATOMIC_RELAXED);
}
inline bool isAlone(LinkNode const* node)
{
    return nextOf(node) == node;
}
// Alone and without target: an empty link.
inline bool isEmpty(LinkNode const* node)
{
    return isAlone(node) && hookOf(node) == nullptr;
}
// Takes the member out of its ring (its neighbours joined); the member's own fields are left.
inline void unlink(LinkNode* member)
{
    setNext(member->back, member->next);
    member->next->back = member->back;
}
}  // namespace

LinkNode::LinkNode(LinkNode const& other) : hook(nullptr), next(this), back(this)
{
    joinRingOf(other);
}

LinkNode::LinkNode(Object const* object) : hook(nullptr), next(this), back(this)
{
    if (object == nullptr) return;
    RingGuard guard(ringLock());
    attachTo(object);
}

LinkNode::~LinkNode()
{
    if (isAlone(this)) return;
    RingGuard guard(ringLock());
    if (hook) unlink(this);
}

void LinkNode::joinRingOf(LinkNode const& other)
{
    // An empty source gives nothing to join (a source that its owner fills meanwhile is copied
    // as it was before).
    if (isEmpty(&other)) return;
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
    if (isEmpty(this) && isEmpty(&other)) return nullptr;
    // The other node's target is read under the lock too: a ring move may be re-pointing it.
    RingGuard guard(ringLock());
    return assignLocked(other.hook);
}

Object* LinkNode::assign(Object const* object)
{
    if (object == nullptr && isEmpty(this)) return nullptr;
    RingGuard guard(ringLock());
    return assignLocked(object);
}

Object* LinkNode::assignLocked(Object const* object)
{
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
    if (object == nullptr) {
        if (isAlone(this)) {
            setup();
            onTargetChanged();
            return;
        }
        RingGuard guard(ringLock());
        setup();
        onTargetChanged();
        return;
    }
    RingGuard guard(ringLock());
    attachTo(object);
}

void LinkNode::attachTo(Object const* object)
{
    if (object == nullptr) return;
    LinkNode* anchor = const_cast<Links*>(&object->links);
    setHook(this, anchor->hook);
    // Insert just before the anchor: the end of the ring walked from the anchor's next.
    back = anchor->back;
    setNext(this, anchor);
    setNext(back, this);
    anchor->back = this;
    onTargetChanged();
}

void LinkNode::leaveRing()
{
    unlink(this);
    setup();
    onTargetChanged();
}

void LinkNode::leaveForGood()
{
    unlink(this);
    setHook(this, nullptr);
    back = this;
    onTargetChanged();
    // The last write: from here on the owner may find the node alone and drop it.
    setNext(this, this);
}

void LinkNode::detach()
{
    if (isAlone(this)) {
        if (hook) {
            setup();
            onTargetChanged();
        }
        return;
    }
    RingGuard guard(ringLock());
    if (hook) leaveRing();
}

void LinkNode::setup()
{
    setHook(this, nullptr);
    back = this;
    setNext(this, this);
}

void LinkNode::append(LinkNode const& other)
{
    RingGuard guard(ringLock());
    LinkNode* at = const_cast<LinkNode*>(&other);
    if (at == this) return;
    if (hook) leaveRing();
    setHook(this, at->hook);
    back = at->back;
    setNext(this, at);
    setNext(back, this);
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
            if (target == nullptr) {
                // Read nothing of the member after this: its owner may drop it at once.
                if (member->hook)
                    member->leaveForGood();
                else
                    member->onTargetChanged();
                member = following;
                continue;
            }
            // Straight from ring to ring, never alone on the way (see nextOf).
            if (member->hook) unlink(member);
            member->attachTo(target);
            member = following;
            continue;
        }
        member->onTargetChanged();
        member = following;
    }
}

void LinkNode::resolve(Object const* object) const
{
    resolveKeeping(object, nullptr);
}

void LinkNode::resolveKeeping(Object const* object, LinkNode* keeper) const
{
    RingGuard guard(ringLock());
    if (object != nullptr && object->placeholder && &object->links != this && object != hook)
        moveRing(&object->links, hook);
    // Moving a ring into itself would never end, and there is nothing to move then.
    if (keeper != nullptr && object != nullptr) keeper->attachTo(object);
}

void LinkNode::replace(Object const* object) const
{
    // A ring of nobody: nothing to move (a link joining meanwhile is taken as joining after it).
    if (isAlone(this)) return;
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
    if (&other == this) return;
    RingGuard guard(ringLock());
    // The two member chains change anchors whole: each ring keeps its members' order, and no
    // member is ever alone on the way.
    LinkNode* a = const_cast<Links*>(this);
    LinkNode* b = const_cast<Links*>(&other);
    LinkNode* aFirst = a->next;
    LinkNode* aLast = a->back;
    LinkNode* bFirst = b->next;
    LinkNode* bLast = b->back;
    auto take = [](LinkNode* anchor, LinkNode* first, LinkNode* last, LinkNode* from) {
        if (first == from) {
            anchor->back = anchor;
            setNext(anchor, anchor);
            return;
        }
        first->back = anchor;
        setNext(last, anchor);
        anchor->back = last;
        setNext(anchor, first);
    };
    take(a, bFirst, bLast, b);
    take(b, aFirst, aLast, a);
    for (LinkNode* m = a->next; m != a; m = m->next) {
        setHook(m, a->hook);
        m->onTargetChanged();
    }
    for (LinkNode* m = b->next; m != b; m = m->next) {
        setHook(m, b->hook);
        m->onTargetChanged();
    }
}

LinkNode const* Links::find(bool (*accept)(LinkNode const&, void const*), void const* context) const
{
    // An empty ring has nothing to find (a link joining meanwhile is taken as joining after).
    if (isAlone(this)) return nullptr;
    RingGuard guard(ringLock());
    for (LinkNode const* m = next; m != this; m = m->next)
        if (accept(*m, context)) return m;
    return nullptr;
}

int Links::getCount() const
{
    if (isAlone(this)) return 0;
    RingGuard guard(ringLock());
    int n = 0;
    for (LinkNode const* m = next; m != this; m = m->next) ++n;
    return n;
}
