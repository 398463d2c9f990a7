// DynamicFieldProperties: the three user-interface properties of a field that can change at run
// time (visible, readOnly, mergeWithParent). A plain value; the owner guards it.
#pragma once

class Descriptor;

struct DynamicFieldProperties {
    DynamicFieldProperties() : visible(true), readOnly(false), mergeWithParent(false) {}

    // The class descriptor ("DynamicFieldProperties").
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    bool visible;
    bool readOnly;
    bool mergeWithParent;

    static bool registrator;
};
