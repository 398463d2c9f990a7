// Tavo::Memento: the generic saved state: a tree of nodes, each a sorted map of name-value texts
// and a list of child nodes. Components write their state into mementos and restore it from them;
// being a reflected Object ("Tavo::Memento"), a memento tree is serialised, sent and edited like
// any other object.
//
// Ownership: children are shared by the nodes whose child lists hold them. Copy construction and
// assignment make the new node link to the same children as the source; addChild copies a node's
// values and shares its children; copy duplicates a whole tree. A child is deleted (safely: it
// leaves its root's index first) when the last node holding it in its child list is destroyed,
// whatever other links (a root's index, user links) refer to it; the other links are then emptied.
// removeChild, clear and assignment only drop entries: the dropped children are not deleted.
// Thread-safety: a node is used by one thread at a time and takes no lock of its own; destroying
// a node takes the root lock of each child it deletes.
#pragma once

#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/String.h"

class Descriptor;

namespace Tavo {

class Memento : public Object {
public:
    typedef Memento SelfType;
    typedef ListMap<String, String, LessThan<String>> Data;

    // Development hooks; they do nothing.
    struct dev {
        static void print(Memento const&) {}
        static void printData(Data const&) {}
    };

    // An empty node: default Object part, no values, no children.
    Memento();
    // Default Object part, the values copied, one new link per child of the source.
    Memento(Memento const& other);
    // Object's assignment; then (unless self-assignment) the values copied and the child links
    // replaced by links to the source's children.
    Memento& operator=(Memento const& other);
    ~Memento() override;

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // --- values ---
    // Replaces or inserts the value of the key; this node, for chaining.
    Memento* put(String const& key, String const& value);
    // The value of the key; the empty text when absent.
    String get(String const& key) const;
    void setData(Data const& values);
    Data const& getData() const { return data; }
    Data& getData() { return data; }

    // --- children ---
    // A new empty child owned by this node, named automatically under it, appended.
    Memento* createChild();
    // The same, named with the name.
    Memento* createChild(Name const& childName);
    // A new child made as a copy of the node (values copied, children shared), named with a new
    // guid text, appended.
    Memento* addChild(Memento const& node);
    // Removes the first entry that targets the link's node; false when none does. The node itself
    // is not deleted (the caller now decides its fate unless another node still holds it).
    bool removeChild(Link<Memento>& child);
    // Drops every value and child entry, freeing their storage; no child is deleted.
    void clear();
    List<Link<Memento>> const& getChildren() const { return children; }

    // --- copying and comparing ---
    // Replaces the target's values by this node's and appends to the target one copy of each
    // child (named by the child's short name), recursively; empty child links are skipped. A node
    // copied into itself is unchanged. Trees nested deeper than TAVO_MEMENTO_MAX_DEPTH are cut
    // there.
    void copy(Memento& target) const;
    // Equal values, equal child counts, and children equal position by position (the same node,
    // or nodes with equal content); a node equals itself.
    bool operator==(Memento const& other) const;
    bool operator!=(Memento const& other) const { return !(*this == other); }

    // True when every condition's key is in the values with an equal value (empty: true).
    static bool matchAll(Data const& conditions, Data const& values);
    // True when one condition's key is in the values with an equal value (empty conditions: true).
    static bool matchAny(Data const& conditions, Data const& values);

    // Logs the tree at the detail level, titled by the values of the title key.
    void print(String const& titleKey, int depth) const;

    void onDeserialized() override;

    Data data;
    List<Link<Memento>> children;

    static bool registrator;

    // Marks this node's child entries as its own, the mark that shared ownership counts (done by
    // every copy, assignment, decode and write of the "children" field).
    void claimChildren();

private:
    // Whether a child list other than this node's holds the child.
    bool isHeldElsewhere(Memento const* child) const;
    Memento* adopt(Memento* child);
    void copyInto(Memento& target, int depth) const;
    bool equals(Memento const& other, int depth) const;
    void printAt(String const& titleKey, int depth) const;

    bool mDestroying = false;
};

// Two value maps are equal when they hold the same keys with equal values.
bool operator==(Memento::Data const& a, Memento::Data const& b);
bool operator!=(Memento::Data const& a, Memento::Data const& b);

}  // namespace Tavo

// The deepest memento tree that copy, comparison and printing follow.
constexpr int TAVO_MEMENTO_MAX_DEPTH = 256;
