// PlaceHolder: the substitute object registered under the name of an object that is referenced
// but not present yet. Links to it read as null; when the real object is registered under that
// name, every link and index entry of the placeholder moves to it.
// Thread-safety and ownership: those of Object; `type` is not owned.
#pragma once

#include "framework/reflection/Object.h"

class PlaceHolder : public Object {
public:
    typedef PlaceHolder SelfType;
    typedef Empty OuterType;

    PlaceHolder();
    explicit PlaceHolder(String const& name);
    ~PlaceHolder() override {}

    // A placeholder that already holds the name (as setName would store it, nothing registered),
    // made without a heap block of its own for the name: a path without owners lives in the
    // placeholder's own block, its name a view of it. Null when no memory could be had. Deleted
    // as any object.
    static PlaceHolder* makeNamed(Name const& name);

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    Descriptor const* type;

    static bool registrator;
};
