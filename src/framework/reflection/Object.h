// Object: the named node of the process's object tree and the base of every reflected class that
// lives in it. Given a parent, an object's name is made absolute against the parent's and it is
// entered in the name index of its root (the nearest enclosing Objects); when it goes away every
// link and index entry that refers to it is cleared.
//
// Thread-safety: an object, its links and the index entries that refer to it are changed by one
// thread at a time. Index operations on the root take the root's lock around the index step only;
// storing the name, moving links and calling hooks happen outside it. The automatic-name counter
// and the notification quench count are atomic.
// Ownership: an object owns its name, its link anchor, its parent link and its entry-ring head. It
// does not own its parent, the links to it or its index entries; children are owned (and deleted)
// by their container, and tree objects are deleted through safeDelete, which unregisters them first.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include "framework/reflection/Empty.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/LinkNode.h"
#include "framework/reflection/ObjectLink.h"
#include "system/Atomic.h"
#include "system/Delegate.h"
#include "system/Functionals.h"
#include "system/Name.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;
class Instance;
class Objects;
class Field;
class Argument;
class ObjectPtr;


class Object {
public:
    typedef Object SelfType;
    typedef Empty OuterType;

    // Unnamed, no parent, flags clear, quench count 0, empty rings.
    Object();
    // As Object(), then setName with the text (without a parent this only stores the name).
    explicit Object(String const& name);
    // Copies as operator= does; the copy has its own (empty) rings and is not registered.
    Object(Object const& other);
    // Name, parent, the three flags and the quench count; links and index entries stay put.
    Object& operator=(Object const& other);

    // Every object is over-aligned (its counter fills a 128-byte block). The C library's aligned
    // allocation carves such a block from the top of the heap and gives the rest back, and that
    // return sweeps all the small free blocks each time: a tree of thousands of objects paid a
    // sweep per object. Objects take an ordinary block one alignment larger and align inside it.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void* operator new(std::size_t size, std::nothrow_t const&) noexcept;
    static void* operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept;
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void* memory) noexcept;
    static void operator delete(void* memory, std::align_val_t) noexcept;
    static void operator delete(void* memory, std::nothrow_t const&) noexcept;
    static void operator delete(void* memory, std::align_val_t, std::nothrow_t const&) noexcept;
    static void operator delete(void*, void*) noexcept {}

    // --- the spare room of its own block ---
    // A block from operator new keeps spare bytes before and after the object (the alignment's
    // slack): an object made there places short texts of its own in them, as views freed with
    // the object, instead of in blocks of their own (a decoded tree's names and texts: a heap
    // block each otherwise). A piece is claimed once, atomically (a rename under the root's lock
    // and a field being filled may claim at the same time); claimed bytes are not reused.
    // Sets member (a String of this object's own that owns nothing) to a view of the text copied
    // into the room; false, nothing changed, without room for it or for an object placed
    // elsewhere (on the stack, inside another value). A member that lies in storage a member of
    // the object owns (an item of its list) names that member as its holder: the holder must lie
    // in the object, and the member must never outlive it (items are copied, not moved, out of it).
    bool placeOwnText(String& member, char const* text, int count, void const* holder = nullptr);
    // name = full, its path placed in the room (a name without owners whose base is its path);
    // false, nothing changed, where placeOwnText would be.
    bool placeOwnName(Name const& full);

    // --- virtual operations, in slot order ---
    virtual Descriptor const* getDescriptor() const;
    virtual ~Object();
    // The parent's root; Objects returns itself. Null without parent.
    virtual Objects* getRoot() const;
    // Looks the name up, unchanged, in the root's index; null without root.
    virtual Object* getObject(Name const& name) const;
    virtual Object* editObject(Name const& name);
    virtual void onLoad() {}
    virtual void onDeserialized() {}
    // Called before the object is deleted by its container.
    virtual void onUnload() {}
    // Called after the object was entered in its root's index.
    virtual Status onAddedToRoot() { return STATUS_SUCCESS; }
    // Forwards the notification's source to the parent.
    virtual Status onNotify(Object* source);

    static Descriptor const* getClassDescriptor();

    // --- naming and registration ---
    // Makes the name absolute against the parent and registers the object in the parent's root.
    // A registered object that is renamed leaves its old index entry. -1 (reported) when the name
    // is held by another object of the root (refused before anything changes: name and entry stay)
    // or onAddedToRoot fails.
    Status setName(Name const& newName);
    // Whether setName on a child of this object takes the name as its full name as it stands (a
    // name without owners, complete against this object's path).
    bool isCompleteChildName(Name const& newName) const;
    // The full name setName gives a child of this object named newName.
    Name getChildFullName(Name const& newName) const;
    // setName, except that a name another live object of the root holds is refused without a
    // report (taken set, nothing changed); a complete name is looked up once. `expected` (null:
    // none) is a live object the caller believes holds the name now (a placeholder): when it
    // does, its own index entry stands for that look-up.
    Status setNameUnlessTaken(Name const& newName, bool& taken, Object const* expected = nullptr);
    // An automatic name "<parent>/<n>" from the process-wide counter; -1 (not reported) without
    // a parent whose root is an Objects.
    Status setName();
    Name const& getName() const { return name; }
    // Re-points the parent, then setName(name); -1 (reported) when that fails.
    Status addToRoot(Object* newParent, Name const& newName);
    // Removes the object from the index of its root and of its parent's root and cuts every link
    // and index entry that refers to it; the object stays alive and keeps its name.
    void unregisterFromRoot();

    // --- lookup ---
    Object* getParent() const;
    Object* getChildObject(Name const& child) const;
    Object* editChildObject(Name const& child);
    // The object itself when its class is, or derives from, the class (compared by name).
    Object* getAsObject(Descriptor const* descriptor) const;
    Object* editAsObject(Descriptor const* descriptor);

    // --- reflected methods by name (defined in MethodCaller.cpp) ---
    // The method of that name on the object's class or its superclasses, called on this object;
    // -1 when no class has it. The arguments stay the caller's.
    Status callMethod(String const& methodName, List<Argument const*> const& arguments) const;
    // As callMethod; then, whatever the outcome, deletes every non-null argument and empties the list.
    Status callMethodInner(String const& methodName, List<Argument const*>& arguments) const;
    // Wraps each value as an input and each pointer as an output over the caller's variables and
    // calls callMethodInner. Defined in TypedArgument.h: include it to use this.
    template <class... A>
    Status call(String const& methodName, A&&... values) const;
    Object* edit() const { return const_cast<Object*>(this); }
    Object* edit() { return this; }
    // True when this object is `other` or one of its ancestors along the parent chain. Code that
    // deletes an object named through another's field uses it to refuse deleting the holder's
    // own parent chain.
    bool isSelfOrAncestorOf(Object const* other) const;

    // --- notifications ---
    bool notificationQuench() const { return notificationQuencherCount.get() > 0; }
    void addNotificationQuencher() { notificationQuencherCount.increment(); }
    int removeNotificationQuencher() { return notificationQuencherCount.decrement(); }

    // --- replacing and moving ---
    // This object takes the place of the placeholder the entry refers to.
    Status resolve(ObjectsInternal::ObjectLink const& entry);
    // Every link to this object now points at the other one (null empties them).
    Status replaceWith(Object const* other);
    // The two objects exchange the links that point at them.
    Status swapLinks(Object* other);
    // The two objects exchange name, parent and index entries.
    Status swapIdentity(Object* other);
    // Appends an index entry to this object's entry ring.
    void registerObjectLink(ObjectsInternal::ObjectLink* entry);

    // --- children and properties ---
    // A new object of the class as a child under the name; null when the class makes nothing.
    // The caller decides who deletes it.
    Object* createChildObject(Name const& child, Descriptor const* descriptor) const;
    void addChildObjectImpl(Object* child, Name const& childName) const;
    // Sets the field of that name from text; -1 without such a field (not reported) or when the
    // field refuses the value (reported).
    Status setProperty(String const& fieldName, String const& value);

    typedef Delegate<void(Link<Object>*)> LinkDelegate;
    // Calls the delegate on every Link<Object> held in the object's fields.
    void applyChangeToLinks(LinkDelegate const& delegate);
    static void applyChangeToLinks(Instance const& instance, LinkDelegate const& delegate);
    static void applyChangeToLinksToFields(Instance const& instance, LinkDelegate const& delegate);
    static void applyChangeToLinksToList(Instance const& instance, LinkDelegate const& delegate);

    // --- field paths and handles (FieldPath.cpp, ObjectPtr.cpp) ---
    // Reads the field at the path into the output through the reached field (its getter, else
    // its type's get). -1 without report when the path does not resolve to a field; -1 after a
    // report when the read fails.
    Status getFieldInstance(String const& path, Instance const& output) const;
    // Writes the value into the field at the path (setter, else the type's set, then the change
    // callback); -1 as getFieldInstance.
    Status setFieldInstance(String const& path, Instance const& value);
    // A local object pointer to this object.
    ObjectPtr getAsReference() const;

    // --- persistence and diagnostics ---
    // Runs the console command "save" with the object's full name.
    Status save();
    // A deep copy under a new name; null when the copy cannot be made.
    Object* clone(Name const& newName);
    // The serialisation formats install the copy operation (TavoRegisterObjectFormats).
    typedef Object* (*CloneHook)(Object* object, Name const& newName);
    static void setCloneHook(CloneHook hook);
    // Logs "<class>=<name>" at the detail level.
    void debug() const;

    // --- the process-wide automatic-name counter, shared with Objects::generateID ---
    static unsigned nextAutomaticId();

    // Laid out around the counter's 128-byte block: the members before it fill the first block,
    // and a derived class's members follow the parent link in the counter's tail, so an object
    // takes 384 bytes where it took 512 (and a derived one as much less).
    Links links;
    Name name;
    ObjectsInternal::ObjectLink mSelfLink;
    bool transient : 1;
    bool placeholder : 1;
    bool notPersistent : 1;
    // Set by the constructor of an object whose block operator new just made (read only by the
    // room's claims).
    bool ownRoom : 1;
    Atomic notificationQuencherCount;
    Link<Object> parent;

    static bool registrator;

    // The typed setter of the reflected field "name".
    Status setNameField(Name const& newName);

protected:
    // The root to use for registration: the parent's root, when it is an Objects.
    Objects* getRegistrationRoot() const;

private:
    // bytes of the room for a text of the member (which must lie in the object), or null.
    char* claimOwnRoom(int bytes, void const* member, std::size_t memberSize);
    // Enters the object under the full name in the root (null: only stores it); a name another
    // live object holds is refused (reported) with nothing changed.
    Status rename(Objects* root, Name const& full, char const* caller);
};

// Three 128-byte blocks (see the members): a decoded document holds thousands of objects.
static_assert(sizeof(Object) == 384, "an object fills three 128-byte blocks");

bool operator<(Object const& a, Object const& b);

// The new object takes the old one's place in the tree: the old name leaves the index, the new
// object gets the old one's parent and name (and is registered), and every link moves to it. The
// old object is neither deleted nor otherwise changed.
void upgradeToTypeObject(Object* newObject, Object const* oldObject);

// The pre-delete step of safeDelete for every tree object: unregister it first.
template <class Type>
    requires std::is_base_of_v<Object, Type>
inline void preSafeDelete(Type* item)
{
    if (item) static_cast<Object*>(item)->unregisterFromRoot();
}
