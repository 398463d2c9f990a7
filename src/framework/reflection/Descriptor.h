// Descriptor: the run-time description of one type: its name (the Object name), its own fields,
// methods and named component types, its superclass and its layout version. Its virtual
// operations create, delete, copy, convert and serialise values of the type through Instances,
// so generic code can handle any value by name. The defaults here are what a type that supports
// nothing answers (-1, false, null); native, text, class, container, enum and bit descriptors
// override what their type supports.
//
// A descriptor built with a name enters itself in the registry Descriptors under that name.
// Type identity is by name along the superclass chain (isADescriptor). A descriptor whose name
// the registry refused (a reserved base-type name already held by another descriptor) is only
// ever the same type as itself, so it can never pass for the base type it imitates.
//
// Ownership: a descriptor owns its tables; its superclass and child types are links, cleared
// when their target goes away. Registered descriptors live until the process ends (the registry
// never frees them, see Descriptors::remove).
// Thread-safety: built once under the descriptor creation lock (Descriptors.h), then only read,
// from any thread, without locks. operator= is for descriptor objects the caller owns.
#pragma once

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Empty.h"
#include "framework/reflection/Enumerator.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Instance.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/Object.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/String.h"
#include "system/Types.h"

class MethodBuilder;
class Reader;
class Writer;

// The byte offset of a data member, from the Itanium representation of a pointer to data member
// (the offset itself): no object is touched, so no undefined access is made.
template <class T, class C>
inline I32 TavoMemberOffset(T C::*member) {
    static_assert(sizeof(member) == sizeof(std::ptrdiff_t), "Itanium pointer to data member");
    std::ptrdiff_t offset;
    __builtin_memcpy(&offset, &member, sizeof(offset));
    return static_cast<I32>(offset);
}

class Descriptor : public Object {
public:
    typedef Descriptor SelfType;
    typedef Empty OuterType;

    // Walks the fields of a type, its own first (in name order), then its superclass's, up the chain.
    class Accessor {
    public:
        Accessor() : i(nullptr), item(nullptr) {}
        Accessor(Descriptor const* start);
        void moveNext();
        Accessor& operator++();
        Field const& operator*() const { return i->value; }
        Field const* operator->() const { return &i->value; }
        bool operator!=(Accessor const& other) const { return item != other.item || i != other.i; }
        bool operator==(Accessor const& other) const { return !(*this != other); }

        Pair<String, Field> const* i;
        Descriptor const* item;
    };

    // Unnamed and unregistered (a descriptor object to be filled afterwards).
    Descriptor();
    explicit Descriptor(String const& typeName);
    // Named, with the superclass (may be null); enters itself in the registry under the name.
    Descriptor(String const& typeName, Descriptor const* superclassDescriptor);
    Descriptor(Descriptor const& other);
    Descriptor& operator=(Descriptor const& other);

    // --- virtual operations, in slot order (Object's come first) ---
    Descriptor const* getDescriptor() const override;
    ~Descriptor() override;
    // A new default value of the type, owned by the caller; null by default.
    virtual void* createInstance() const;
    // Destroys a value made by createInstance; null is ignored.
    virtual void deleteInstance(void* value) const;
    // Text of a field's value / a field's value from text; -1 by default.
    virtual Status getValue(Field const* field, void* data, String& text) const;
    virtual Status setValue(Field const* field, void* data, String const& text) const;
    virtual bool isArray() const;
    virtual bool isMapArray() const;
    // Fills the enumerator with the items of a container value; untouched by default.
    virtual void getEnumerable(StoredEnumerator<Instance>& enumerator, Instance const& value) const;
    virtual bool isLink() const;
    virtual bool isPolymorphicItem() const;
    virtual bool isPointer() const;
    virtual bool isNative() const;
    virtual bool isNumeric() const;
    virtual bool isEnum() const;
    virtual bool canBinarize() const;
    // Bytes of one value; 0 by default.
    virtual MemSize getTypeSize() const;
    // Writes the value held by `instance` (this type) into `value` (any type); -1 by default.
    virtual Status get(Instance const& instance, Instance const& value) const;
    // Sets `instance` (this type) from `value` (any type); -1 by default.
    virtual Status set(Instance const& instance, Instance const& value) const;
    // Writes the value's text into buffer (capacity size, without allocating) and stores the count
    // of characters written in length; -1 by default.
    virtual Status getAsStringRT(Instance const& instance, int size, char* buffer, int& length) const;
    virtual Status binarize(Instance const& instance, Writer* writer) const;
    virtual Status unbinarize(Reader* reader, Instance const& instance) const;
    // The instance to write in place of the given one; a copy of it by default.
    virtual void getSerializableCandidate(Instance const& instance, Instance& candidate) const;
    virtual bool isGenericDescriptor() const;
    // The name under which the type is exported; the class name by default.
    virtual String getClassExportName() const;

    // --- queries ---
    // The base name of the registered name.
    String const& getClassName() const { return name.getBaseName(); }
    String classExportName() const { return getClassExportName(); }
    ListMap<String, Field>& getFields() { return fields; }
    ListMap<String, Field> const& getFields() const { return fields; }
    ListMap<String, Link<Descriptor>>& getChildTypes() { return childTypes; }
    ListMap<String, Link<Descriptor>> const& getChildTypes() const { return childTypes; }
    // The child type under the name; null when absent or a placeholder.
    Descriptor const* getChildType(String const& childName) const;
    ListMap<String, Method> const& getMethods() const { return methods; }
    // Null when there is none or it is a placeholder.
    Descriptor const* getSuperclass() const { return superclass.get(); }
    // Enters or re-points the child type under the name (null keeps an entry that reads null).
    void addChildType(String const& childName, Descriptor const* type);
    template <class T>
    void addChildType(String const& childName) {
        addChildType(childName, DescriptorHelper<T>::getDescriptor());
    }
    // Whether this type is the given one or derives from it, compared by name. Null gives false.
    bool isADescriptor(Descriptor const* other) const;
    template <class T>
    bool isA() const {
        return isADescriptor(DescriptorHelper<T>::getDescriptor());
    }
    bool isFieldDeprecated(String const& fieldName) const;
    Accessor getBegin() const { return Accessor(this); }
    Accessor getEnd() const { return Accessor(); }

    // The class descriptor of Descriptor ("Descriptor", superclass "Object").
    static Descriptor const* getClassDescriptor();

    // The registry name of a two-parameter template type: base "<" A "," B ">".
    template <class A, class B>
    static String makeName(String const& base) {
        return makeName(base, DescriptorHelper<A>::getDescriptor(), DescriptorHelper<B>::getDescriptor());
    }
    static String makeName(String const& base, Descriptor const* first, Descriptor const* second);

    // --- fields ---
    // Enters a field of type T at the offset; a field of that name already present keeps its
    // flags and owned objects and takes the new type and offset. Returns the stored field.
    template <class T>
    Field& addField(String const& fieldName, I32 memberOffset) {
        return addField(fieldName, DescriptorHelper<T>::getDescriptor(), memberOffset);
    }
    template <class T, class C>
    Field& addField(String const& fieldName, T C::*member) {
        return addField(fieldName, DescriptorHelper<T>::getDescriptor(), TavoMemberOffset(member));
    }
    Field& addField(String const& fieldName, Descriptor const* type, I32 memberOffset);
    // A field without storage of its own (read through its getter, written through its setter).
    template <class T>
    Field& addVirtualField(String const& fieldName) {
        return addVirtualField(fieldName, DescriptorHelper<T>::getDescriptor());
    }
    Field& addVirtualField(String const& fieldName, Descriptor const* type);
    // Own field first, then the superclass chain; null when no class has the name.
    Field const* getField(String const& fieldName) const;
    // The own field of that name, writable; null when absent.
    Field* editField(String const& fieldName);
    bool getHaveFields() const;
    bool hasFieldWithChangeCallback() const;
    // Enters each alternative name of legacyFields as a read-only copy (transient, confidential).
    void consolidateFields();
    // Records an alternative name that data may use for the field.
    void addLegacyField(String const& alternativeName, String const& fieldName);
    void addDeprecatedFieldName(String const& fieldName);

    // --- methods ---
    // Enters a method of that name (a present one is kept) and returns the stored one.
    Method& addMethod(String const& methodName);
    // Enters the method built from the builder's signatures and caller unless the name is taken;
    // the table's method for the name (the first registration stays), null when memory runs out.
    // Defined in MethodCaller.cpp.
    Method* addMethod(String const& methodName, MethodBuilder const& builder);
    // Own method first, then the superclass chain; null when none.
    Method const* getMethod(String const& methodName) const;

    // --- creation from outside text ---
    // Whether a name read from outside (decoded documents, remote requests) may create values
    // of this type. Process singletons and descriptors say no.
    bool isCreatableFromOutside() const { return creatableFromOutside; }
    void setCreatableFromOutside(bool creatable) { creatableFromOutside = creatable; }
    // For callers that took this type from outside text: a new value only when this type is
    // creatable from outside and is, or derives from, the declared base (required); else null.
    void* createInstanceFor(Descriptor const* declaredBase) const;
    // Whether the registry refused this descriptor's name (see the top of this file).
    bool isNameRefused() const { return nameRefused; }

    ListMap<String, Field> fields;
    ListMap<String, String> legacyFields;
    ListMap<String, Method> methods;
    ListMap<String, Link<Descriptor>> childTypes;
    Link<Descriptor> superclass;
    List<String> deprecatedFieldNames;
    Integer classVersion;
    bool hasFieldWithValidationCallBack;
    bool structureType;
    bool creatableFromOutside;
    bool nameRefused;

    static bool registrator;

private:
    friend class Descriptors;
    void registerName(String const& typeName);
};
