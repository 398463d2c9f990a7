/*
 * Builds, copies, compares, prints and destroys trees of value nodes whose children may be listed
 * by several parents. Shared lifetime rests on the owner mark of each child entry: claimChildren
 * sets it, and the destructor, through isHeldElsewhere, reads it to decide whether a child dies
 * with this node. Code that changes a child list must therefore claim the entries afterwards. The
 * recursive walks carry a depth that bounds them even if the lists form a cycle.
 */
#include "framework/reflection/Memento.h"

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/Guid.h"
#include "system/Log.h"

namespace Tavo {

bool Memento::registrator = Memento::getClassDescriptor() != nullptr;

Memento::Memento() {}

Memento::Memento(Memento const& other) : Object(), data(other.data), children(other.children)
{
    // The marks must name this node, or the source's destructor could miss this copy as a holder
    // and delete children it still lists.
    claimChildren();
}

Memento& Memento::operator=(Memento const& other)
{
    Object::operator=(other);
    if (this != &other) {
        data = other.data;
        children = other.children;
        claimChildren();
    }
    return *this;
}

Memento::~Memento()
{
    // Set before any child is deleted, so that cycles end. If A lists B and B lists A, destroying
    // A deletes B, and B's destructor then skips A because A is already marked.
    mDestroying = true;
    claimChildren();
    // Indexes, not pointers: deleting a child empties entries of this list but never moves them.
    for (int i = 0; i < children.getCount(); ++i) {
        Memento* child = children[i].edit();
        // A child listed twice here is deleted once: both entries belong to this node, so neither
        // counts as held elsewhere, and the first deletion empties the second entry.
        if (child == nullptr || child->mDestroying || isHeldElsewhere(child)) continue;
        safeDelete(child);
    }
    children.clear();
    data.clear();
}

Descriptor const* Memento::getDescriptor() const
{
    return getClassDescriptor();
}

Descriptor const* Memento::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Memento>("Tavo::Memento", &Object::getClassDescriptor, [](GenericDescriptor<Memento>& d) {
        d.addField("data", &Memento::data);
        // A child list written through the field (a copy from another node) is this node's
        // holding too, so the source's death does not delete children the copy still lists.
        d.addField("children", &Memento::children).setChangedCallback([](Instance const& owner, Field const&) {
            if (Memento* node = owner.edit<Memento>()) node->claimChildren();
        });
    });
}

void Memento::claimChildren()
{
    for (Link<Memento>& entry : children) entry.owner = this;
}

bool Memento::isHeldElsewhere(Memento const* child) const
{
    // Every link to the child runs through the child's ring; the entries of child lists are the
    // typed links their node has marked as its own.
    // The walk is the ring's, under its lock: links to the child may come and go on other threads.
    return child->links.find(
               [](LinkNode const& node, void const* self) {
                   Link<Memento> const* entry = dynamic_cast<Link<Memento> const*>(&node);
                   // A link without an owner, or one of this node's own entries, does not keep the
                   // child alive.
                   if (entry == nullptr || entry->owner == nullptr || entry->owner == self) return false;
                   Memento const* holder = dynamic_cast<Memento const*>(entry->owner);
                   // A holder that is itself being destroyed does not count, otherwise two dying
                   // nodes could each leave the child to the other.
                   return holder != nullptr && !holder->mDestroying;
               },
               this) != nullptr;
}

void Memento::onDeserialized()
{
    claimChildren();
}

Memento* Memento::put(String const& key, String const& value)
{
    // Removing first means the insert never meets the key already present.
    data.removeValue(key);
    data.insertItem(key, value);
    return this;
}

String Memento::get(String const& key) const
{
    String const* found = data.findValue(key);
    return found ? *found : String();
}

void Memento::setData(Data const& values)
{
    // getData hands out the map itself, so a caller can pass it straight back.
    if (&values == &data) return;
    data = values;
}

// Takes over the child in either outcome: if the list cannot store it, it is deleted here. Callers
// return the result and must not touch their own pointer afterwards.
Memento* Memento::adopt(Memento* child)
{
    if (child == nullptr) return nullptr;
    if (children.pushBackItem(Link<Memento>(child)) == nullptr) {
        safeDelete(child);
        return nullptr;
    }
    // Done after the push because the mark belongs on the entry in the list, not on the temporary
    // link.
    claimChildren();
    return child;
}

Memento* Memento::createChild()
{
    Memento* child = new (std::nothrow) Memento();
    if (child == nullptr) return nullptr;
    // The parent comes before setName, which picks the automatic name under it.
    child->parent = this;
    child->setName();
    return adopt(child);
}

Memento* Memento::createChild(Name const& childName)
{
    Memento* child = new (std::nothrow) Memento();
    if (child == nullptr) return nullptr;
    child->addToRoot(this, childName);
    return adopt(child);
}

Memento* Memento::addChild(Memento const& node)
{
    Memento* child = new (std::nothrow) Memento(node);
    if (child == nullptr) return nullptr;
    child->addToRoot(this, Name(String::format("%0%1", String(), Guid::getNew())));
    return adopt(child);
}

bool Memento::removeChild(Link<Memento>& child)
{
    for (int i = 0; i < children.getCount(); ++i) {
        if (children[i].getTarget() == child.getTarget()) {
            // The loop returns right after the removal, so shifted indexes do not matter. A child
            // listed twice keeps its second entry.
            children.removeItemAt(i);
            claimChildren();
            return true;
        }
    }
    return false;
}

void Memento::clear()
{
    data.clear();
    children.clear();
}

void Memento::copy(Memento& target) const
{
    copyInto(target, 0);
}

void Memento::copyInto(Memento& target, int depth) const
{
    // The depth test also ends the copy of a list that leads back to one of its ancestors.
    if (&target == this || depth >= TAVO_MEMENTO_MAX_DEPTH) return;
    target.data = data;
    // The source's list may be the target's own descendant's: walk a snapshot of the entries.
    List<Link<Memento>> sources(children);
    for (Link<Memento> const& entry : sources) {
        Memento const* child = entry.get();
        if (child == nullptr) continue;
        Memento* made = target.createChild(Name(child->getName().getShortName()));
        // Children are added to those already there: copying 3 children into a node that has 2
        // gives 5. Clear the target first for an exact copy. A child that cannot be created is
        // left out with its whole subtree.
        if (made != nullptr) child->copyInto(*made, depth + 1);
    }
}

bool Memento::operator==(Memento const& other) const
{
    return equals(other, 0);
}

bool Memento::equals(Memento const& other, int depth) const
{
    if (this == &other) return true;
    // Reaching the limit counts as different, so two separate trees that are alike down to this
    // depth compare unequal, while a shared node has already matched by address.
    if (depth >= TAVO_MEMENTO_MAX_DEPTH) return false;
    if (!Tavo::operator==(data, other.data)) return false;
    if (children.getCount() != other.children.getCount()) return false;
    for (int i = 0; i < children.getCount(); ++i) {
        Memento const* a = children[i].get();
        Memento const* b = other.children[i].get();
        // Also covers two empty links at the same position.
        if (a == b) continue;
        if (a == nullptr || b == nullptr) return false;
        if (!a->equals(*b, depth + 1)) return false;
    }
    return true;
}

bool Memento::matchAll(Data const& conditions, Data const& values)
{
    // Only the conditions are walked, so extra values do not matter: the condition a=1 matches the
    // values a=1, b=2.
    for (auto const& condition : conditions) {
        String const* value = values.findValue(condition.getIndex());
        if (value == nullptr || !(*value == condition.getValue())) return false;
    }
    return true;
}

bool Memento::matchAny(Data const& conditions, Data const& values)
{
    // Without this test an empty set of conditions would fall through the loop and give false.
    if (conditions.isEmpty()) return true;
    for (auto const& condition : conditions) {
        String const* value = values.findValue(condition.getIndex());
        if (value != nullptr && *value == condition.getValue()) return true;
    }
    return false;
}

void Memento::print(String const& titleKey, int depth) const
{
    // Deeper nodes have their title logged by the parent in printAt, so only the root logs its
    // own.
    if (depth == 0) Log::debug("%0", get(titleKey));
    printAt(titleKey, depth);
}

void Memento::printAt(String const& titleKey, int depth) const
{
    if (depth >= TAVO_MEMENTO_MAX_DEPTH) return;
    String prefix;
    // Depth 2 gives two indented bars and a closing one: "|   |   |".
    for (int i = 0; i < depth; ++i) prefix += "|   ";
    prefix += "|";
    int count = data.getCount();
    for (int i = 0; i < count; ++i) {
        auto const& entry = data.getItemAt(i);
        if (i + 1 < count) {
            if (!(entry.getIndex() == titleKey)) Log::debug("%0 |- %1 = %2", prefix, entry.getIndex(), entry.getValue());
        } else {
            Log::debug("%0 `- %1 = %2", prefix, entry.getIndex(), entry.getValue());
        }
    }
    for (Link<Memento> const& entry : children) {
        Memento const* child = entry.get();
        if (child == nullptr) continue;
        String title = child->get(titleKey);
        if (title.isEmpty()) title = String::format("(no %0)", titleKey);
        Log::debug("%0\n%0-- %1", prefix, title);
        child->printAt(titleKey, depth + 1);
    }
}

bool operator==(Memento::Data const& a, Memento::Data const& b)
{
    // With equal counts and unique keys, finding each entry of a in b is enough; b cannot then
    // hold a key that a lacks.
    if (a.getCount() != b.getCount()) return false;
    for (auto const& entry : a) {
        String const* value = b.findValue(entry.getIndex());
        if (value == nullptr || !(*value == entry.getValue())) return false;
    }
    return true;
}

bool operator!=(Memento::Data const& a, Memento::Data const& b)
{
    return !Tavo::operator==(a, b);
}

}  // namespace Tavo
