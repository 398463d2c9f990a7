// ImportContext: a deserialisation context that imports the objects of a load into an existing
// tree under a final parent. When the load completes (onAllObjectsDeserialized) every object of
// `items` is moved under the final parent with a name that does not clash (copyAppendix appended
// at most maxAppend times), the imported top-level name optionally replaced by newName, and
// imported objects are merged with placeholders in either direction. The context is anchored at
// `items`: a decoder reading with it gives every loaded object (and every placeholder for a link
// it could not resolve inside the document) `items` as parent and enters it there under its read
// name, so links between imported objects resolve among themselves before the move. A caller may
// also enter objects into `items` itself.
// Thread-safety: that of Context (one thread). Ownership: the imported objects are the tree's
// once placed; `items` is an index only and deletes nothing.
#pragma once

#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "system/String.h"

class ImportContext : public Context {
public:
    static constexpr int maxAppend = 10;

    // No final parent: nothing is moved. copyAppendix "_copy", no renaming.
    ImportContext();
    explicit ImportContext(Object* finalParent);
    ~ImportContext() override {}

    void onAllObjectsDeserialized() override;
    // Logs the imported objects ("Registered objects:" and one line per object).
    void print();

    Objects items;
    Object* finalParent;
    String copyAppendix;
    String newName;
    String oldTopName;
    bool topNameReplaced;
};
