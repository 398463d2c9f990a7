// Field: one reflected member of a type: its name, the descriptor of its type, its byte offset in
// an instance of the declaring type, and how it is read and written (through the type's
// descriptor, or through an owned Getter/Setter), with flags that steer serialisation and
// descriptive properties for user interfaces.
//
// Ownership: a Field owns its setter, insert callback, getter, router and validator; copies
// clone them. Its `type` link joins the ring of links of the type descriptor, so a field whose
// type descriptor goes away reads an empty type (every access then fails with -1).
// Thread-safety: fields are built while their class descriptor is built (serialised by the
// descriptor creation lock) and only read afterwards; reads and writes of values are as safe as
// the value they touch. A changedCallback runs on the thread that wrote.
#pragma once

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/FieldCallbacks.h"
#include "framework/reflection/Instance.h"
#include "framework/reflection/Link.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;
class FieldInstance;

class Field {
public:
    typedef void (*ChangedCallback)(Instance const& owner, Field const& field);

    // expendable set; everything else clear or empty; uiDescription "No description".
    Field();
    Field(String const& fieldName, Descriptor const* declaringType);
    // Copies every property and clones each owned object the source has.
    Field(Field const& other);
    // A copy of the other field under another name.
    Field(String const& fieldName, Field const& other);
    // As the copy; an owned object the source lacks stays as the target had it.
    Field& operator=(Field const& other);
    ~Field();

    // The class descriptor of Field ("Field").
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    String const& getName() const { return name; }
    // The type descriptor; null when the field has none or it is a placeholder.
    Descriptor const* getType() const { return type.get(); }
    I32 getOffset() const { return offset; }
    Descriptor const* getParent() const { return parent; }
    Setter const* getSetCallback() const { return setCallback; }
    Setter const* getInsertCallback() const { return insertCallback; }
    Getter const* getGetCallback() const { return getCallback; }
    Router const* getRouter() const { return router; }
    Validator const* getFieldValidationCallback() const { return fieldValidationCallback; }

    // The type's answers; false without a usable type.
    bool isArray() const;
    bool isLink() const;
    bool isPolymorphicItem() const;
    bool isVirtualField() const { return isVirtual; }
    bool isRouting() const { return router != nullptr; }
    bool hasSetter() const { return setCallback != nullptr; }
    bool hasGetter() const { return getCallback != nullptr; }
    bool hasChangedCallBack() const { return changedCallback != nullptr; }
    // The read operation of the reflected virtual field "hasSetter"; always 0.
    Status getHasSetter(bool& result) const;

    // --- set-up ---
    // Stores the offset and points the type link at the descriptor.
    void setFieldValues(Descriptor const* typeDescriptor, I32 memberOffset);
    // Take ownership of the object, deleting the one held before (null removes it).
    void setSetter(Setter* setter);
    void setInsertCallback(Setter* callback);
    void setGetter(Getter* getter);
    void setRouter(Router* newRouter);
    void setValidator(Validator* validator);
    void setChangedCallback(ChangedCallback callback) { changedCallback = callback; }
    // A getter over `Status (C::*)(T&) const` of the owning class, and a setter over
    // `Status (C::*)(T const&)`; defined in TypedAccessors.h, include it to use them.
    template <class T, class C>
    void setCustomGetter(Status (C::*getterOperation)(T&) const);
    template <class T, class C>
    void setCustomSetter(Status (C::*setterOperation)(T const&));

    // --- access to a value; the owner is the instance of the declaring type ---
    // The member's address inside the owner's data.
    void* getInstance(void const* ownerData) const {
        return static_cast<char*>(const_cast<void*>(ownerData)) + offset;
    }
    // The member as an Instance of the field's type.
    Instance getMemberInstance(Instance const& owner) const {
        return Instance(getInstance(owner.getData()), getType());
    }
    // Reads the value into the output (getter; else -1 for a virtual field; else the type's get).
    Status getInstance(Instance const& owner, Instance const& output) const;
    // Writes the value (setter; else -1 for a virtual field; else the type's set), then calls the
    // changedCallback unless the write failed.
    Status setInstance(Instance const& owner, Instance const& value) const;
    // Writes a value of type T (a String is text to parse).
    template <class T>
    Status set(Instance const& owner, T const& value) const {
        return setInstance(owner, Instance(&value, DescriptorHelper<T>::getDescriptor()));
    }
    // Reads the value as a T (a String receives its text).
    template <class T>
    Status get(Instance const& owner, T& output) const {
        return getInstance(owner, Instance(&output, DescriptorHelper<T>::getDescriptor()));
    }
    // Tells the insert callback, if any, that an item was inserted in the list this field holds.
    void onInsert(Instance const& owner, Instance const& item) const;
    // The field step of a path walk; defined with FieldInstance.
    bool getFieldInstance(String const& rest, FieldInstance& fieldInstance) const;

    // Flags, lowest bit first.
    bool expendable : 1;
    bool transient : 1;
    bool confidential : 1;
    bool isVirtual : 1;
    // Not written from outside the process (console, HTTP, shared memory): a name, a parent link,
    // a link or registry the process runs on (OutsideWrites.h says how writes treat it).
    bool structural : 1;
    // Holds finite numbers only (a network's tables): a decoder refuses NaN and the infinities
    // for it by line, where a double field would otherwise take the writers' words for them.
    bool finiteOnly : 1;
    bool hasValidator;
    bool hasDynamicProperties;
    bool propertyTreeModifier;
    U8 refreshLevel;
    String uiName;
    String uiDescription;
    I32 uiParameters;
    Setter* setCallback;
    Setter* insertCallback;
    Getter* getCallback;
    Router* router;
    Validator* fieldValidationCallback;
    Descriptor const* parent;
    Link<Descriptor> type;
    String name;
    I32 offset;
    ChangedCallback changedCallback;

    static bool registrator;

private:
    void copyFrom(Field const& other);
};

// True when the field's type is a link or a polymorphic item.
bool isReferencedItem(Field const& field);
