/*
 * Builds the descriptors of both classes and keeps the registry's two containers in step. The name
 * map decides whether a block name is taken, while the list of links holds the blocks without
 * their names. addItem writes to both, clear empties both and assignment copies both, so code that
 * changes one of them directly breaks the pairing.
 */
#include "infrastructure/execution/SignalBlocks.h"

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"

// Initialising this static builds the descriptor during program start-up.
bool SignalBlock::registrator = SignalBlock::getClassDescriptor() != nullptr;
bool SignalBlocks::registrator = SignalBlocks::getClassDescriptor() != nullptr;

Descriptor const* SignalBlock::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* SignalBlock::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<SignalBlock>("SignalBlock", &Object::getClassDescriptor);
}

Descriptor const* SignalBlocks::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<SignalBlocks>("SignalBlocks", nullptr, [](GenericDescriptor<SignalBlocks>& d) {
        d.addField("items", &SignalBlocks::items).transient = true;
    });
}

SignalBlocks& SignalBlocks::operator=(SignalBlocks const& other)
{
    if (this == &other) return *this;
    items.setEmpty();
    items = other.items;
    blockOwners = other.blockOwners;
    return *this;
}

void SignalBlocks::getOwner(String const& blockName, String& owner) const
{
    if (String const* found = blockOwners.findValue(blockName)) owner = *found;
}

void SignalBlocks::addItem(String const& blockName, String const& ownerName, SignalBlock* block)
{
    if (hasItem(blockName)) return;
    // The map is written first, so a refused insertion leaves no link without an owner entry.
    if (blockOwners.insertItem(blockName, ownerName) == nullptr) return;
    items.pushBackItem(Link<SignalBlock>(block));
}

void SignalBlocks::clear()
{
    blockOwners.clear();
    items.setEmpty();
}
