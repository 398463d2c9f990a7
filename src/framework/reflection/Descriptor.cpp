#include "framework/reflection/Descriptor.h"
#include "framework/reflection/OutsideWrites.h"

#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/descriptors/LinkDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"

bool Descriptor::registrator = Descriptor::getClassDescriptor() != nullptr;

namespace {
// A superclass chain longer than this is taken as a loop (a descriptor object decoded from
// outside text may point at itself); the walk stops there.
constexpr int kMaxChainDepth = 256;

Field& noRoomField() {
    static thread_local Field sField;
    sField = Field();
    return sField;
}
}  // namespace

// --- Accessor ---

Descriptor::Accessor::Accessor(Descriptor const* start) : i(nullptr), item(start) {
    if (item) i = item->fields.getBegin();
    moveNext();
}

void Descriptor::Accessor::moveNext() {
    int depth = 0;
    while (item != nullptr && i == item->fields.getEnd()) {
        item = ++depth < kMaxChainDepth ? item->getSuperclass() : nullptr;
        i = item ? item->fields.getBegin() : nullptr;
    }
    if (item == nullptr) i = nullptr;
}

Descriptor::Accessor& Descriptor::Accessor::operator++() {
    if (item != nullptr) {
        ++i;
        moveNext();
    }
    return *this;
}

// --- construction ---

Descriptor::Descriptor()
    : classVersion(1),
      hasFieldWithValidationCallBack(false),
      structureType(false),
      creatableFromOutside(true),
      nameRefused(false) {}

Descriptor::Descriptor(String const& typeName) : Descriptor(typeName, nullptr) {}

Descriptor::Descriptor(String const& typeName, Descriptor const* superclassDescriptor)
    : Object(typeName),
      superclass(superclassDescriptor),
      classVersion(1),
      hasFieldWithValidationCallBack(false),
      structureType(false),
      creatableFromOutside(true),
      nameRefused(false) {
    registerName(typeName);
}

Descriptor::Descriptor(Descriptor const& other)
    : Object(other),
      fields(other.fields),
      legacyFields(other.legacyFields),
      methods(other.methods),
      childTypes(other.childTypes),
      superclass(other.getSuperclass()),
      deprecatedFieldNames(other.deprecatedFieldNames),
      classVersion(other.classVersion),
      hasFieldWithValidationCallBack(other.hasFieldWithValidationCallBack),
      structureType(other.structureType),
      creatableFromOutside(other.creatableFromOutside),
      nameRefused(false) {}

void Descriptor::registerName(String const& typeName) {
    // The registry marks the descriptor when it refuses the name.
    Descriptors::add(typeName, this);
}

Descriptor& Descriptor::operator=(Descriptor const& other) {
    Object::operator=(other);
    if (this != &other) {
        fields.set(other.fields);
        legacyFields.set(other.legacyFields);
        methods.set(other.methods);
        childTypes.set(other.childTypes);
        superclass = other.getSuperclass();
        deprecatedFieldNames = other.deprecatedFieldNames;
    }
    classVersion = other.classVersion;
    hasFieldWithValidationCallBack = other.hasFieldWithValidationCallBack;
    structureType = other.structureType;
    creatableFromOutside = other.creatableFromOutside;
    return *this;
}

Descriptor::~Descriptor() {
    deprecatedFieldNames.clear();
    superclass.detach();
    childTypes.clear();
    methods.clear();
    legacyFields.clear();
    fields.clear();
}

// --- default virtual operations ---

Descriptor const* Descriptor::getDescriptor() const { return getClassDescriptor(); }
void* Descriptor::createInstance() const { return nullptr; }
void Descriptor::deleteInstance(void*) const {}
Status Descriptor::getValue(Field const*, void*, String&) const { return STATUS_FAILURE; }
Status Descriptor::setValue(Field const*, void*, String const&) const { return STATUS_FAILURE; }
bool Descriptor::isArray() const { return false; }
bool Descriptor::isMapArray() const { return false; }
void Descriptor::getEnumerable(StoredEnumerator<Instance>&, Instance const&) const {}
bool Descriptor::isLink() const { return false; }
bool Descriptor::isPolymorphicItem() const { return false; }
bool Descriptor::isPointer() const { return false; }
bool Descriptor::isNative() const { return false; }
bool Descriptor::isNumeric() const { return false; }
bool Descriptor::isEnum() const { return false; }
bool Descriptor::canBinarize() const { return false; }
MemSize Descriptor::getTypeSize() const { return 0; }
Status Descriptor::get(Instance const&, Instance const&) const { return STATUS_FAILURE; }
Status Descriptor::set(Instance const&, Instance const&) const { return STATUS_FAILURE; }
Status Descriptor::getAsStringRT(Instance const&, int, char*, int&) const { return STATUS_FAILURE; }
Status Descriptor::binarize(Instance const&, Writer*) const { return STATUS_FAILURE; }
Status Descriptor::unbinarize(Reader*, Instance const&) const { return STATUS_FAILURE; }
void Descriptor::getSerializableCandidate(Instance const& instance, Instance& candidate) const {
    candidate = instance;
}
bool Descriptor::isGenericDescriptor() const { return false; }
String Descriptor::getClassExportName() const { return getClassName(); }

// --- queries ---

Descriptor const* Descriptor::getChildType(String const& childName) const {
    Link<Descriptor> const* link = childTypes.findValue(childName);
    return link ? link->get() : nullptr;
}

void Descriptor::addChildType(String const& childName, Descriptor const* type) {
    Link<Descriptor>& link = childTypes[childName];
    if (link.getTarget() != static_cast<Object const*>(type)) link = type;
}

bool Descriptor::isADescriptor(Descriptor const* other) const {
    if (other == nullptr) return false;
    // Names decide, except for the reserved base-type names: those are the registered
    // descriptor itself, so a look-alike (refused, unregistered or renamed) never passes.
    int reserved = -1;  // asked only when a name matches
    Descriptor const* d = this;
    for (int depth = 0; d != nullptr && depth < kMaxChainDepth; ++depth, d = d->getSuperclass()) {
        if (d == other) return true;
        if (d->name == other->name) {
            if (reserved < 0) reserved = Descriptors::isReservedName(other->getClassName()) ? 1 : 0;
            if (reserved == 0) return true;
        }
    }
    return false;
}

bool Descriptor::isFieldDeprecated(String const& fieldName) const {
    for (String const& s : deprecatedFieldNames)
        if (s == fieldName) return true;
    return false;
}

String Descriptor::makeName(String const& base, Descriptor const* first, Descriptor const* second) {
    String result(base);
    result += "<";
    if (first) result += first->getClassName();
    result += ",";
    if (second) result += second->getClassName();
    result += ">";
    return result;
}

// --- fields ---

Field& Descriptor::addField(String const& fieldName, Descriptor const* type, I32 memberOffset) {
    Field made(fieldName, this);
    Pair<String, Field>* stored = fields.insertItem(fieldName, made);
    if (stored == nullptr) return noRoomField();
    stored->value.setFieldValues(type, memberOffset);
    return stored->value;
}

Field& Descriptor::addVirtualField(String const& fieldName, Descriptor const* type) {
    Field& stored = addField(fieldName, type, 0);
    stored.isVirtual = true;
    return stored;
}

// The hiding scope of OutsideWrites lives here, beside its one reader: every user of descriptors
// links it without the formats the checks of OutsideWrites need.
namespace OutsideWrites {
namespace {
// Per thread, not an argument: Descriptor::getField reads it deep under every decoder and
// translator of a load, whose interfaces know nothing of outside writes.
thread_local Descriptor const* tHidden = nullptr;
}
HideStructural::HideStructural(Descriptor const* type) : mPrevious(tHidden) { tHidden = type; }
HideStructural::~HideStructural() { tHidden = mPrevious; }
Descriptor const* structuralHiddenIn() { return tHidden; }
}  // namespace OutsideWrites

namespace {
// The written object's class or one of its superclasses (a document may name either).
bool hidesStructural(Descriptor const* type) {
    Descriptor const* hidden = OutsideWrites::structuralHiddenIn();
    return hidden != nullptr && (hidden == type || hidden->isADescriptor(type));
}
}  // namespace

Field const* Descriptor::getField(String const& fieldName) const {
    Descriptor const* d = this;
    for (int depth = 0; d != nullptr && depth < kMaxChainDepth; ++depth, d = d->getSuperclass()) {
        if (Field const* f = d->fields.findValue(fieldName))
            return f->structural && hidesStructural(this) ? nullptr : f;
    }
    return nullptr;
}

Field* Descriptor::editField(String const& fieldName) { return fields.findValue(fieldName); }

bool Descriptor::getHaveFields() const {
    if (structureType) return true;
    Descriptor const* d = this;
    for (int depth = 0; d != nullptr && depth < kMaxChainDepth; ++depth, d = d->getSuperclass()) {
        if (!d->fields.isEmpty()) return true;
    }
    return false;
}

bool Descriptor::hasFieldWithChangeCallback() const {
    for (auto const& entry : fields)
        if (entry.value.hasChangedCallBack()) return true;
    return false;
}

void Descriptor::consolidateFields() {
    for (auto const& pair : legacyFields) {
        Field const* original = fields.findValue(pair.value);
        if (original == nullptr) continue;
        // Copy first: the insertion below may move the table.
        Field alternative(pair.index, *original);
        Pair<String, Field>* stored = fields.insertItem(pair.index, alternative);
        if (stored == nullptr) continue;
        stored->value.transient = true;
        stored->value.confidential = true;
    }
}

void Descriptor::addLegacyField(String const& alternativeName, String const& fieldName) {
    legacyFields.insertItem(alternativeName, fieldName);
}

void Descriptor::addDeprecatedFieldName(String const& fieldName) {
    if (!isFieldDeprecated(fieldName)) deprecatedFieldNames.pushBackItem(fieldName);
}

// --- methods ---

Method& Descriptor::addMethod(String const& methodName) {
    Method made(methodName, this);
    Pair<String, Method>* stored = methods.insertItem(methodName, made);
    if (stored == nullptr) {
        static thread_local Method sNoRoom;
        sNoRoom = Method();
        return sNoRoom;
    }
    return stored->value;
}

Method const* Descriptor::getMethod(String const& methodName) const {
    Descriptor const* d = this;
    for (int depth = 0; d != nullptr && depth < kMaxChainDepth; ++depth, d = d->getSuperclass()) {
        if (Method const* m = d->methods.findValue(methodName)) return m;
    }
    return nullptr;
}

// --- creation from outside text ---

void* Descriptor::createInstanceFor(Descriptor const* declaredBase) const {
    if (declaredBase == nullptr || !creatableFromOutside || !isADescriptor(declaredBase)) return nullptr;
    return createInstance();
}

Descriptor const* Descriptor::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Descriptor>("Descriptor", &Object::getClassDescriptor,
                                 [](GenericDescriptor<Descriptor>& d) {
                                     d.addField("classVersion", &Descriptor::classVersion);
                                     // The method table, typed ListMap<String,Method>.
                                     d.addField("methods", &Descriptor::methods);
                                     d.addField("fields", &Descriptor::fields);
                                     d.addField("childTypes", &Descriptor::childTypes);
                                     d.addField("superclass", &Descriptor::superclass);
                                 });
}
