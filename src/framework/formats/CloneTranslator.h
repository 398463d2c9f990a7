// CloneTranslator: reads a copy of an object back under a new name: every Name value equal to
// the old name becomes the new name, so the source object keeps its links and its index entry.
// TavoCloneObject: the deep copy of Object::clone: the object is written into memory (tiny
// binary, or the text format when tiny binary is not available) without its linked objects and
// read back under the new name; links in the copy point at the same objects as the source's.
// Thread-safety: the source is read unlocked; the caller keeps other threads off it.
// Ownership: the copy belongs to the caller; it is attached to the source's root by its parent
// link only.
#pragma once

#include "framework/formats/InstanceLoader.h"
#include "framework/formats/InstanceTranslator.h"
#include "system/Name.h"

class CloneTranslator : public InstanceTranslator<Object> {
public:
    CloneTranslator(Context* context, Name const& newName, Name const& oldName)
        : InstanceTranslator<Object>(context), newName(newName), oldName(oldName) {}
    ~CloneTranslator() override {}

    // The copy's own name is new: the source keeps its links and its entry.
    void translateName(Name& name) override;

    Name newName;
    Name oldName;
};

// A deep copy of the object under the new name; null when it cannot be made (nothing is left).
Object* TavoCloneObject(Object* object, Name const& newName);
