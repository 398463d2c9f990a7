// FieldInstance: the walker of field paths. A field path is a '/'-separated text whose steps are,
// depending on the type reached so far, a field name (at a class or structure), a decimal index
// (at a list) or a text key (at a map keyed by String); a link or polymorphic holder in the middle
// of a path is crossed to its target. The walk ends at one value and then knows its Instance, the
// Field through which it was reached, the instance holding that field and the innermost Object
// passed on the way. The console, object pointers, push connections and Objects::getInstance all
// resolve their paths here.
//
// Grammar, step by step (all comparisons exact and case-sensitive):
//   - an empty path fails;
//   - at a map keyed by String: the key is the text up to the first '/' (a path beginning with
//     '/' is all key: "map//k" reads the key "/k"); the key must exist; an empty key fails;
//   - at a list: the step is a run of decimal digits ("2", "02") that fits in 32 bits, followed
//     by '/' or the end; anything else fails, and the index must be in range;
//   - anywhere else: a field name of the current type or its superclasses (or of the object a
//     polymorphic holder holds); a virtual field must be the last step.
// A path ending at a list index leaves `field` and `parent` at the list field: the index is in
// listItemIndex and the item in `instance`, while Object::getFieldInstance and setFieldInstance,
// which go through field and parent, read and write the whole list.
//
// A FieldInstance is a plain value that points into the objects it walked; it owns nothing. No
// locks: callers that walk shared objects hold the lock of their object tree.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/String.h"
#include "system/Types.h"

class Field;
class Object;

class FieldInstance {
public:
    FieldInstance();
    explicit FieldInstance(Object const* start);
    explicit FieldInstance(Instance const& start);
    // The constructors above, then moveToField (its result is not kept: use set or moveToField).
    FieldInstance(Object const* start, String const& path);
    FieldInstance(Instance const& start, String const& path);

    // Starts at the object: object, instance (with the object's own descriptor), field null,
    // listItemIndex -1; the other members stay. Always true.
    bool set(Object const* start);
    bool set(Object const* start, String const& path);
    // Starts at the instance: object null (or the instance when it is an Object), instance, field
    // null, genericParent when the type is a reflected class; the other members stay. True.
    bool set(Instance const& start);

    // Walks the path from the current position; false when a step fails (the members then hold
    // whatever the walk reached, and the caller discards the field instance).
    bool moveToField(String const& path);

    Object* getObject() const { return object; }
    Instance const& getInstance() const { return instance; }
    Instance const& getInstanceField() const { return instanceField; }
    Instance const& getParent() const { return parent; }
    Field const* getField() const { return field; }
    Integer getListItemIndex() const { return listItemIndex; }
    Instance const& getGenericParent() const { return genericParent; }
    Field const* getValidableField() const { return validableField; }
    String const& getValidableInstancePath() const { return validableInstancePath; }

    // Used by the field step (Field::getFieldInstance) and by routers.
    void setCurrent(Instance const& current) { instance = current; }
    void setInstanceField(Instance const& current) { instanceField = current; }

    Object* object;
    Instance instance;
    Instance instanceField;
    Instance parent;
    Field const* field;
    Integer listItemIndex;
    Instance genericParent;
    Field const* validableField;
    String validableInstancePath;
    // The first structural field the walk went into (not one it only crossed as a link to
    // another object); null when none.
    Field const* structuralField;

private:
    // One step each, at pos of the path: false when it fails; otherwise next is where the rest
    // begins and done is set when the walk is complete.
    bool keyStep(String const& path, int pos, int& next, bool& done);
    bool indexStep(String const& path, int pos, int& next, bool& done);
    bool fieldStep(String const& path, int pos, int& next, bool& done);
    void markInstance(Instance const& start);
    bool walk(String const& path);
    // The walk is a loop, so a long path costs no stack; only routers that hand the rest back to
    // moveToField nest, and that nesting is bounded.
    int mDepth = 0;
    // Where the rest after the last class step begins, in the path being walked; the text is
    // taken once, when that walk returns.
    String const* mPendingPath = nullptr;
    int mPendingPos = 0;
};

// How deeply routers may nest moveToField calls; deeper walks fail.
constexpr int TAVO_FIELD_PATH_MAX_NESTING = 32;
