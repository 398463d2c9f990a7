// LinkObjectTranslator: decodes one object into a link field of an existing owner: the
// document's structure names the object's class (which must be the link's class or derive from
// it), the object is created, read and loaded, the field is pointed at it, and it becomes
// `created`. A field that is not a link fails the structure (the object stays loaded).
// Thread-safety and ownership: those of InstanceTranslator; the new object is the caller's.
#pragma once

#include "framework/formats/InstanceTranslator.h"
#include "framework/reflection/Object.h"

class LinkObjectTranslator : public InstanceTranslator<Object> {
public:
    LinkObjectTranslator(Instance& owner, Field const* linkField, Context* context)
        : InstanceTranslator<Object>(owner, linkField, context) {}
    ~LinkObjectTranslator() override {}

    Status onStructureBegin(DecoderContext& context, String const& name) override;
};
