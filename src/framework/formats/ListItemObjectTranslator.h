// ListItemObjectTranslator: decodes one value into a list field of an existing owner: plain
// items are inserted at the given index (-1 appends), referenced items (links, owned pointers)
// are created from the class the structure names (the item's class or a subclass) and appended.
// The new value becomes `created` when it is an object.
// Thread-safety and ownership: those of InstanceTranslator; the new item belongs to the list.
#pragma once

#include "framework/formats/InstanceTranslator.h"
#include "framework/reflection/Object.h"

class ListItemObjectTranslator : public InstanceTranslator<Object> {
public:
    ListItemObjectTranslator(Instance& owner, Field const* listField, Context* context, int index)
        : InstanceTranslator<Object>(owner, listField, context) {
        listItemIndex = index;
    }
    ~ListItemObjectTranslator() override {}

    Status onStructureBegin(DecoderContext& context, String const& name) override;
};
