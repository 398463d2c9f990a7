/*
 * Implements the life cycle of a field, the routing of value reads and writes, and the field's own
 * class descriptor. A read or write goes to the owned getter or setter if there is one, otherwise
 * to the type's descriptor, applied to the member's address in the owner. Copying and assignment
 * share copyFrom, which relies on the owned pointers being null or valid beforehand. The set-up
 * calls replace owned objects and are meant to be finished before values are accessed.
 */
#include "framework/reflection/Field.h"

#include "framework/descriptors/LinkDescriptor.h"

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/TypedAccessors.h"

bool Field::registrator = Field::getClassDescriptor() != nullptr;

namespace {
// A null source leaves the target's object in place. The clone is made before the delete, so a
// clone that throws leaves the old object still held.
template <class T>
void replaceOwned(T*& mine, T const* theirs) {
    if (theirs == nullptr) return;
    T* copy = theirs->clone();
    delete mine;
    mine = copy;
}
}  // namespace

// The null owned pointers matter: the destructor, the setters and copyFrom all delete whatever
// these pointers hold.
Field::Field()
    : expendable(true),
      transient(false),
      confidential(false),
      isVirtual(false),
      structural(false),
      finiteOnly(false),
      hasValidator(false),
      hasDynamicProperties(false),
      propertyTreeModifier(false),
      refreshLevel(0),
      uiDescription("No description"),
      uiParameters(0),
      setCallback(nullptr),
      insertCallback(nullptr),
      getCallback(nullptr),
      router(nullptr),
      fieldValidationCallback(nullptr),
      parent(nullptr),
      offset(0),
      changedCallback(nullptr) {}

// Type and offset stay unset here; setFieldValues supplies them.
Field::Field(String const& fieldName, Descriptor const* declaringType) : Field() {
    name = fieldName;
    parent = declaringType;
}

Field::Field(Field const& other) : Field() { copyFrom(other); }

// The name is assigned last because copyFrom overwrites it with the source's name.
Field::Field(String const& fieldName, Field const& other) : Field() {
    copyFrom(other);
    name = fieldName;
}

Field& Field::operator=(Field const& other) {
    // Without this test, self-assignment would swap each owned object for its clone and leave
    // pointers from getSetCallback and the like dangling.
    if (this != &other) copyFrom(other);
    return *this;
}

Field::~Field() {
    delete setCallback;
    delete insertCallback;
    delete getCallback;
    delete router;
    delete fieldValidationCallback;
    type.detach();
}

// Copies member by member, so a member added to the class must be added here too, or copies
// silently keep its default. Owned objects go through replaceOwned, since a plain pointer copy
// would have two fields deleting the same object.
void Field::copyFrom(Field const& other) {
    expendable = other.expendable;
    transient = other.transient;
    confidential = other.confidential;
    isVirtual = other.isVirtual;
    structural = other.structural;
    finiteOnly = other.finiteOnly;
    hasValidator = other.hasValidator;
    hasDynamicProperties = other.hasDynamicProperties;
    propertyTreeModifier = other.propertyTreeModifier;
    refreshLevel = other.refreshLevel;
    uiName = other.uiName;
    uiDescription = other.uiDescription;
    uiParameters = other.uiParameters;
    parent = other.parent;
    // A link assignment changes the ring only when the target differs.
    type = other.type;
    name = other.name;
    offset = other.offset;
    changedCallback = other.changedCallback;
    replaceOwned(setCallback, other.setCallback);
    replaceOwned(insertCallback, other.insertCallback);
    replaceOwned(getCallback, other.getCallback);
    replaceOwned(fieldValidationCallback, other.fieldValidationCallback);
    replaceOwned(router, other.router);
}

bool Field::isArray() const {
    Descriptor const* t = getType();
    return t != nullptr && t->isArray();
}

bool Field::isLink() const {
    Descriptor const* t = getType();
    return t != nullptr && t->isLink();
}

bool Field::isPolymorphicItem() const {
    Descriptor const* t = getType();
    return t != nullptr && t->isPolymorphicItem();
}

// Has the out-parameter shape that setCustomGetter takes; the plain hasSetter does not fit it.
Status Field::getHasSetter(bool& result) const {
    result = hasSetter();
    return STATUS_SUCCESS;
}

void Field::setFieldValues(Descriptor const* typeDescriptor, I32 memberOffset) {
    offset = memberOffset;
    type = typeDescriptor;
}

// The object must come from new and belong to no other field, because this field deletes it.
// Passing the object already held does nothing; without that test it would be deleted and then
// stored. The four functions below follow the same pattern.
void Field::setSetter(Setter* setter) {
    if (setter == setCallback) return;
    delete setCallback;
    setCallback = setter;
}

void Field::setInsertCallback(Setter* callback) {
    if (callback == insertCallback) return;
    delete insertCallback;
    insertCallback = callback;
}

void Field::setGetter(Getter* getter) {
    if (getter == getCallback) return;
    delete getCallback;
    getCallback = getter;
}

void Field::setRouter(Router* newRouter) {
    if (newRouter == router) return;
    delete router;
    router = newRouter;
}

void Field::setValidator(Validator* validator) {
    if (validator == fieldValidationCallback) return;
    delete fieldValidationCallback;
    fieldValidationCallback = validator;
}

// The getter comes first, so a virtual field with a getter is readable. Without one, a virtual
// field has no member behind its offset, so the read fails before any address is formed. For a
// plain field at offset 8, the type's get works on the owner's data address plus 8.
Status Field::getInstance(Instance const& owner, Instance const& output) const {
    if (getCallback != nullptr) return getCallback->get(owner, output);
    if (isVirtual) return STATUS_FAILURE;
    Descriptor const* t = getType();
    if (t == nullptr || owner.getData() == nullptr) return STATUS_FAILURE;
    return t->get(Instance(getInstance(owner.getData()), t), output);
}

// A setter receives the owner unchecked; the type and null-data checks apply only to direct
// storage access.
Status Field::setInstance(Instance const& owner, Instance const& value) const {
    Status result(STATUS_FAILURE);
    if (setCallback != nullptr) {
        result = setCallback->set(owner, value);
    } else {
        if (isVirtual) return STATUS_FAILURE;
        Descriptor const* t = getType();
        if (t == nullptr || owner.getData() == nullptr) return STATUS_FAILURE;
        result = t->set(Instance(getInstance(owner.getData()), t), value);
    }
    // Runs after the write, so the callback can read the new value through the owner. Any status
    // other than STATUS_FAILURE counts as written, and the early returns above skip the callback
    // because nothing changed.
    if (result != STATUS_FAILURE && changedCallback != nullptr) changedCallback(owner, *this);
    return result;
}

// The callback's status is dropped, so it can react to an insertion but cannot report a refusal to
// the caller.
void Field::onInsert(Instance const& owner, Instance const& item) const {
    if (insertCallback != nullptr) insertCallback->set(owner, item);
}

bool isReferencedItem(Field const& field) { return field.isLink() || field.isPolymorphicItem(); }

// Fields are added through pointers to members, which C++ does not allow for bit-fields, so flags
// such as transient cannot be listed this way.
Descriptor const* Field::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Field>("Field", nullptr, [](GenericDescriptor<Field>& d) {
        d.addField("type", &Field::type);
        d.addField("uiName", &Field::uiName);
        d.addField("uiDescription", &Field::uiDescription);
        d.addField("refreshLevel", &Field::refreshLevel);
        d.addField("uiParameters", &Field::uiParameters);
        d.addField("hasValidator", &Field::hasValidator);
        // The answer is computed from setCallback, so there is no member to point at. The custom
        // getter makes it readable; with no setter, writes to it fail.
        Field& hasSetterField = d.addVirtualField<bool>("hasSetter");
        hasSetterField.setCustomGetter(&Field::getHasSetter);
        d.addField("hasDynamicProperties", &Field::hasDynamicProperties);
        d.addField("propertyTreeModifier", &Field::propertyTreeModifier);
    });
}
