// SignalBlock: the base of signal blocks (an Object with an update hook that does nothing here).
// SignalBlocks: the root's passive registry of signal blocks: each block name is registered once
// with its owner's name, and "items" links the registered blocks in registration order. Writes
// through reflection change "items" only. The registry never owns or dereferences the blocks.
// Thread-safety: none; callers serialise. Ownership: blocks belong to the object tree; the links
// are non-owning and self-repairing.
#pragma once

#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "system/HashMap.h"
#include "system/List.h"
#include "system/String.h"

class SignalBlock : public Object {
public:
    SignalBlock() {}
    ~SignalBlock() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    virtual void update() {}

    static bool registrator;
};

class SignalBlocks {
public:
    SignalBlocks() {}
    SignalBlocks(SignalBlocks const& other) : items(other.items), blockOwners(other.blockOwners) {}
    SignalBlocks& operator=(SignalBlocks const& other);

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    bool hasItem(String const& blockName) const { return blockOwners.findValue(blockName) != nullptr; }
    // The owner registered for the name; owner unchanged when the name is unknown.
    void getOwner(String const& blockName, String& owner) const;
    // Registers the block under the name unless the name is registered already.
    void addItem(String const& blockName, String const& ownerName, SignalBlock* block);
    void clear();

    List<Link<SignalBlock>> items;
    HashMap<String, String> blockOwners;

    static bool registrator;
};
