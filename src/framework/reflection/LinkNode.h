// LinkNode and Links: the untyped member of the ring of links that point at one Object, and the
// ring's anchor, which every Object embeds. Because every link to an object is threaded through
// the object's own anchor, the object can re-point or cut all of them without knowing who holds
// them: links made to a placeholder are bound to the real object once it is registered, links
// follow an object that is replaced, and an object that dies leaves no dangling link behind.
//
// Thread-safety: every change of a ring (joining, leaving, moving, counting) holds one process-wide
// ring lock, so handles to one object may be made and dropped on any thread; it is the innermost
// lock (taken under a root's index lock, never the other way, and never twice); typed links refresh
// their cache under it and a walk of a ring goes through Links::find. A node in no ring is its
// owner's alone: making, copying, clearing and dropping empty links take no lock (LinkNode.cpp says
// why that is safe). Reading a node's target is not locked: a link whose target another thread
// changes must be kept alive by the caller. Ownership: a node never owns its target; the target
// never owns its links.
#pragma once

#include "system/Name.h"
#include "system/Types.h"

class Object;

class LinkNode {
public:
    // An empty node: no target, a ring of itself.
    LinkNode() : hook(nullptr), next(this), back(this) {}
    // Joins the ring of the other node's target (at its end); an empty other gives an empty node.
    LinkNode(LinkNode const& other);
    // Attached to the object, or empty for null.
    LinkNode(Object const* object);
    virtual ~LinkNode();

    // Re-points the node; nothing happens when the target does not change.
    LinkNode& operator=(LinkNode const& other);
    LinkNode& operator=(Object const* object);
    // As the assignments; the resolved target: null when there is none or it is a placeholder.
    Object* assign(LinkNode const& other);
    Object* assign(Object const* object);

    // Joins the object's ring without leaving a current one (for empty nodes); null empties.
    void attach(Object const* object);
    // Leave the ring if attached; the node becomes an empty ring of itself.
    void detach();
    void remove() { detach(); }
    // Resets to empty without touching any neighbour (for memory holding a copied, unjoined state).
    void setup();
    // Joins the ring of the other node just before it, taking its target.
    void append(LinkNode const& other);
    // Sets the target only, without any ring change.
    void initialize(Object const* object) { hook = const_cast<Object*>(object); }

    // If the object is a placeholder, moves every link of its ring into this node's target's ring.
    void resolve(Object const* object) const;
    // resolve, then, in the same hold of the ring lock, joins `keeper` (an empty node, or null for
    // none) to the placeholder's ring: a walker of that ring never finds it emptied and not kept.
    void resolveKeeping(Object const* object, LinkNode* keeper) const;
    // Moves every link of the ring this node anchors into the object's ring; null detaches them.
    void replace(Object const* object) const;

    // The target's name, or the empty name.
    Name const& getName() const;
    bool isPlaceHolder() const;
    // Name::getHash of the target's name; 0 without target.
    Natural getHash() const;
    // The raw target (a placeholder included); null for an empty node.
    Object* getTarget() const { return hook; }
    // The target unless it is a placeholder.
    Object* getResolved() const;
    LinkNode const* getNext() const { return next; }
    LinkNode const* getBack() const { return back; }
    bool isAttached() const { return hook != nullptr; }
    // A tag that special-purpose links use to recognise themselves in a ring; null for others.
    virtual void const* getTag() const { return nullptr; }

    // Identity of the targets.
    bool operator==(LinkNode const& other) const { return hook == other.hook; }
    bool operator!=(LinkNode const& other) const { return hook != other.hook; }
    // Empty first; then unnamed targets by address; then named targets by Name.
    bool operator<(LinkNode const& other) const;
    // Name comparisons, so that sorted sets of links can be searched by name.
    bool operator<(Name const& other) const;
    bool operator==(Name const& other) const;
    bool operator!=(Name const& other) const;

    Object* hook;
    LinkNode* next;
    LinkNode* back;

protected:
    // Called after every change of target, under the ring lock, so typed links can refresh their
    // cached pointer.
    virtual void onTargetChanged() {}
    // For an empty node: joins the ring of the other node's target, read under the ring lock.
    void joinRingOf(LinkNode const& other);

private:
    friend class Links;
    void leaveRing();
    // Under the ring lock, for a ring move to null: leaves the ring, and only then lets its owner
    // see it alone.
    void leaveForGood();
    void attachTo(Object const* object);
    Object* assignLocked(Object const* object);
    // Moves every member of the ring anchored at `anchor` into the ring of `target`.
    static void moveRing(LinkNode const* anchor, Object const* target);
};

// The anchor of an object's ring; its hook names the object the ring's links point at.
class Links : public LinkNode {
public:
    Links() {}
    // A copy is an empty anchor: the links of the source stay with the source.
    Links(Links const&) : LinkNode() {}
    Links& operator=(Links const&) { return *this; }
    ~Links() override {}

    // Sets the target of the ring without any ring change.
    void set(Object const* object) { hook = const_cast<Object*>(object); }
    // If the object is a placeholder, moves its links into this anchor's ring.
    void replacePlaceHolder(Object const* object) const { resolve(object); }
    // The same, and the empty keeper (null: none) joins the emptied placeholder's ring meanwhile.
    void replacePlaceHolderKeeping(Object const* object, LinkNode* keeper) const { resolveKeeping(object, keeper); }
    // Moves every link of this ring to the object; null detaches them all.
    void replaceObject(Object const* object) const { replace(object); }
    // Exchanges the links of the two rings.
    void swap(Links const& other) const;
    // Number of links in the ring (the anchor not counted).
    int getCount() const;
    // The first link of the ring that `accept` takes, walked under the ring lock (so links may
    // join and leave on other threads meanwhile); null when none. `accept` runs under that lock,
    // the innermost one: it takes no lock and changes no ring.
    LinkNode const* find(bool (*accept)(LinkNode const& link, void const* context), void const* context) const;
    // Detaches every link of the ring; the anchor stays.
    void detachAll() const { replace(nullptr); }
};
