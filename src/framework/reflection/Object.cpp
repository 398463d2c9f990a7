// Object: naming and registration, lookup, link and identity moves, properties and link walks.
#include "framework/reflection/Object.h"
#include "framework/descriptors/LinkDescriptor.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Instance.h"
#include "framework/reflection/TypedAccessors.h"
#include "framework/reflection/Objects.h"
#include "system/Commands.h"
#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/Stringizer.h"

namespace {
// Shared by Object::setName() and Objects::generateID; constant-initialised, so usable before
// main, and atomic so that names handed out on several threads never repeat.
std::atomic<unsigned> gAutomaticNameCounter{0};
// A parent chain longer than this is taken to be a cycle.
constexpr int kMaxTreeDepth = 100000;
}  // namespace

unsigned Object::nextAutomaticId()
{
    return gAutomaticNameCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {
// An aligned block inside an ordinary one: the 16 bytes before it keep the room word (the spare
// bytes in front of those 16 and after the object, and how many of each are claimed) and the
// ordinary block's address. The room word: the object's size (where the room after it begins) in
// bits 0-31, then the bytes claimed and held after it, then those in front of it, 8 bits each.
constexpr std::size_t kHeader = 2 * sizeof(void*);
constexpr unsigned kAfterUsed = 32, kAfterSize = 40, kFrontUsed = 48, kFrontSize = 56;

// The block operator new made last on this thread: the constructor of the object placed at its
// start gives that object its room (an object made anywhere else never reads a room word).
thread_local void const* tFreshBlock = nullptr;

void* allocateAligned(std::size_t size, std::size_t alignment) noexcept
{
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    std::size_t room = alignment + kHeader;
    if (size > SIZE_MAX - room) return nullptr;
    char* block = static_cast<char*>(std::malloc(size + room));
    if (block == nullptr) return nullptr;
    std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + kHeader + alignment - 1) &
                           ~static_cast<std::uintptr_t>(alignment - 1);
    char* object = reinterpret_cast<char*>(start);
    reinterpret_cast<void**>(start)[-1] = block;
    U64 word = 0;
    if (size <= 0xFFFFFFFFu) {
        auto bounded = [](std::size_t n) { return static_cast<U64>(n < 255 ? n : 255); };
        word = static_cast<U64>(size) | bounded(static_cast<std::size_t>(block + size + room - (object + size))) << kAfterSize |
               bounded(static_cast<std::size_t>(object - kHeader - block)) << kFrontSize;
    }
    ::new (object - kHeader) std::atomic<U64>(word);
    tFreshBlock = object;
    return object;
}

void releaseAligned(void* memory) noexcept
{
    if (memory == nullptr) return;
    // A block freed before an object was built in it (a constructor argument that threw) must not
    // give its room to whatever the allocator later builds at that address.
    if (tFreshBlock == memory) tFreshBlock = nullptr;
    std::free(static_cast<void**>(memory)[-1]);
}

bool takesFreshBlock(void const* object)
{
    if (tFreshBlock != object) return false;
    tFreshBlock = nullptr;
    return true;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* memory = allocateAligned(size, alignment);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
}  // namespace

void* Object::operator new(std::size_t size) { return allocateOrThrow(size, alignof(Object)); }
void* Object::operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* Object::operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    return allocateAligned(size, alignof(Object));
}
void* Object::operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}
void Object::operator delete(void* memory) noexcept { releaseAligned(memory); }
void Object::operator delete(void* memory, std::align_val_t) noexcept { releaseAligned(memory); }
void Object::operator delete(void* memory, std::nothrow_t const&) noexcept { releaseAligned(memory); }
void Object::operator delete(void* memory, std::align_val_t, std::nothrow_t const&) noexcept
{
    releaseAligned(memory);
}

Object::Object() : transient(false), placeholder(false), notPersistent(false), ownRoom(takesFreshBlock(this))
{
    links.set(this);
    mSelfLink.initializeHead();
}

char* Object::claimOwnRoom(int bytes, void const* member, std::size_t memberSize)
{
    if (!ownRoom || bytes <= 0 || bytes > 255) return nullptr;
    char* self = reinterpret_cast<char*>(this);
    auto* word = reinterpret_cast<std::atomic<U64>*>(self - kHeader);
    U64 w = word->load(std::memory_order_relaxed);
    std::size_t size = static_cast<std::size_t>(w & 0xFFFFFFFFu);
    // A view of the room is freed with the object: only a member of the object may hold one.
    char const* at = static_cast<char const*>(member);
    if (at < self || at + memberSize > self + size) return nullptr;
    unsigned const n = static_cast<unsigned>(bytes);
    for (;;) {
        unsigned afterUsed = (w >> kAfterUsed) & 0xFF, afterSize = (w >> kAfterSize) & 0xFF;
        unsigned frontUsed = (w >> kFrontUsed) & 0xFF, frontSize = (w >> kFrontSize) & 0xFF;
        char* piece;
        U64 next;
        if (afterSize - afterUsed >= n) {
            piece = self + size + afterUsed;
            next = w + (static_cast<U64>(n) << kAfterUsed);
        } else if (frontSize - frontUsed >= n) {
            piece = reinterpret_cast<char**>(this)[-1] + frontUsed;
            next = w + (static_cast<U64>(n) << kFrontUsed);
        } else {
            return nullptr;
        }
        if (word->compare_exchange_weak(w, next, std::memory_order_relaxed)) return piece;
    }
}

bool Object::placeOwnText(String& member, char const* text, int count, void const* holder)
{
    if (count <= 0 || text == nullptr || static_cast<String const&>(member).getBegin() != nullptr || member.isShared())
        return false;
    char* piece = holder != nullptr ? claimOwnRoom(count + 1, holder, 1) : claimOwnRoom(count + 1, &member, sizeof(String));
    if (piece == nullptr) return false;
    String::copyBytes(piece, text, count);
    piece[count] = '\0';
    member.moveView(piece, count);
    return true;
}

bool Object::placeOwnName(Name const& full)
{
    if (full.hasOwner() || name.hasOwner()) return false;
    String const& path = full.getObjectFullPath();
    String const& base = full.getBaseName();
    int n = path.getCount();
    if (n <= 0 || base.getCount() != n || (base.getBegin() != path.getBegin() && !(base == path))) return false;
    char* piece = claimOwnRoom(n + 1, &name.objectName, sizeof(String));
    if (piece == nullptr) return false;
    String::copyBytes(piece, path.getBegin(), n);
    piece[n] = '\0';
    name.objectName.setView(piece, n);
    name.baseName.setView(piece, n);
    return true;
}

Object::Object(String const& text) : Object()
{
    setName(Name(text));
}

Object::Object(Object const& other) : Object()
{
    *this = other;
}

Object& Object::operator=(Object const& other)
{
    name = other.name;
    if (&other != this) parent = other.parent;
    transient = other.transient;
    placeholder = other.placeholder;
    notPersistent = other.notPersistent;
    notificationQuencherCount = other.notificationQuencherCount;
    return *this;
}

Object::~Object()
{
    Object* p = getParent();
    Objects* root = p ? p->getRoot() : nullptr;
    if (root && root->getObject(name) == this)
        Log::report(STATUS_FAILURE, "A registered object has been deleted without safeDelete().");
    if (root) root->removeEntryOf(this, name);
    links.detachAll();
    mSelfLink.clearMembers();
    mSelfLink.leaveAsHead();
}

Objects* Object::getRoot() const
{
    int depth = 0;
    for (Object* o = getParent(); o != nullptr && depth < kMaxTreeDepth; o = o->getParent(), ++depth) {
        // Most roots are plain containers: their exact class is told without the cast's walk.
        if (typeid(*o) == typeid(Objects)) return static_cast<Objects*>(o);
        if (Objects* root = dynamic_cast<Objects*>(o)) return root;
    }
    return nullptr;
}

Object* Object::getObject(Name const& key) const
{
    Objects* root = getRoot();
    return root ? root->getObject(key) : nullptr;
}

Object* Object::editObject(Name const& key)
{
    Objects* root = getRoot();
    return root ? root->editObject(key) : nullptr;
}

Status Object::onNotify(Object* source)
{
    Object* p = getParent();
    if (p == nullptr) return STATUS_SUCCESS;
    if (p->onNotify(source) == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "item->onNotify(source)", "Status Object::onNotify(Object *)", __FILE__,
                           __LINE__, String::format("a change of %0 was not taken by %1", source->name, p->name));
    return STATUS_SUCCESS;
}

Object* Object::getParent() const
{
    return parent.edit();
}

Objects* Object::getRegistrationRoot() const
{
    Object* p = getParent();
    return p ? p->getRoot() : nullptr;
}

namespace {
// Context::isCompleteName(prefix, text) for the prefix "path/" ("" for an empty path), without
// building the prefix.
bool isCompleteUnder(String const& path, String const& text)
{
    if (text.isEmpty() || text[0] == '/' || text[0] == '@' || Name::holdsColon(text)) return false;
    if (path.isEmpty()) return true;
    int n = path.getCount();
    return text.getCount() > n && text[n] == '/' && std::memcmp(text.getBegin(), path.getBegin(), n) == 0;
}
}  // namespace

namespace {
// Whether the name's base is its path; a parsed or viewed name's base views the path's own text,
// which answers without comparing the characters.
bool isBaseThePath(Name const& name)
{
    String const& base = name.getBaseName();
    String const& path = name.getObjectFullPath();
    return base.getCount() == path.getCount() && (base.getBegin() == path.getBegin() || base == path);
}
}  // namespace

bool Object::isCompleteChildName(Name const& newName) const
{
    if (newName.hasOwner() || !isBaseThePath(newName)) return false;
    if (name.hasOwner()) {
        String prefixText = name.toString();
        if (!prefixText.isEmpty()) prefixText.append('/');
        return Context::isCompleteName(prefixText, newName.getObjectFullPath());
    }
    return isCompleteUnder(name.getObjectFullPath(), newName.getObjectFullPath());
}

Status Object::setName(Name const& newName)
{
    Object* p = getParent();
    if (p == nullptr) {
        name = newName;
        return STATUS_SUCCESS;
    }
    char const* const caller = "Status Object::setName(const Name &)";
    // A name that is complete already (a decoder hands the full name) is taken as it is.
    if (p->isCompleteChildName(newName)) return rename(p->getRoot(), newName, caller);
    return rename(p->getRoot(), p->getChildFullName(newName), caller);
}

Name Object::getChildFullName(Name const& newName) const
{
    if (isCompleteChildName(newName)) return newName;
    // The name as a context anchored here completes it (Context(this).getObjectName), without
    // building that context.
    String prefixText = name.hasOwner() ? name.toString() : name.getObjectFullPath();
    if (!prefixText.isEmpty()) prefixText.append('/');
    return Context::resolveName(this, prefixText, newName.hasOwner() ? newName.toString() : newName.getObjectFullPath());
}

Status Object::setNameUnlessTaken(Name const& newName, bool& taken, Object const* expected)
{
    taken = false;
    Object* p = getParent();
    Objects* root = p ? p->getRoot() : nullptr;
    if (root != nullptr && p->isCompleteChildName(newName)) {
        // Only a taken name is refused there.
        if (root->renameObjectUnlessTaken(this, newName, taken, expected) == STATUS_FAILURE) return STATUS_FAILURE;
        if (onAddedToRoot() == STATUS_FAILURE)
            return Log::report(STATUS_FAILURE, "onAddedToRoot()", "Status Object::setName(const Name &)", __FILE__,
                               __LINE__, String::format("the object %0 refused to join the tree", name));
        return STATUS_SUCCESS;
    }
    Object const* holder = p ? p->getObject(newName) : nullptr;
    if (holder != nullptr && holder != this && !holder->placeholder) {
        taken = true;
        return STATUS_FAILURE;
    }
    return setName(newName);
}

Status Object::rename(Objects* root, Name const& full, char const* caller)
{
    if (root == nullptr) {
        name = full;
        return STATUS_SUCCESS;
    }
    if (root->renameObject(this, full, caller) == STATUS_FAILURE) return STATUS_FAILURE;
    if (onAddedToRoot() == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "onAddedToRoot()", caller, __FILE__, __LINE__,
                           String::format("the object %0 refused to join the tree", name));
    return STATUS_SUCCESS;
}

Status Object::setName()
{
    Object* p = getParent();
    Objects* root = p ? p->getRoot() : nullptr;
    if (root == nullptr) return STATUS_FAILURE;
    unsigned id = nextAutomaticId();
    return rename(root, Name(String::format("%0/%1", p->name, id)), "Status Object::setName()");
}

Status Object::addToRoot(Object* newParent, Name const& newName)
{
    // Moving to another parent: leave the index of the old root first.
    if (parent.getTarget() != newParent) {
        if (Objects* oldRoot = getRegistrationRoot()) oldRoot->removeEntryOf(this, name);
    }
    parent = newParent;
    if (setName(newName) == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "setName(name)", "Status Object::addToRoot(Object *, const Name &)", __FILE__,
                           __LINE__, String::format("the object could not be added as %0", newName));
    return STATUS_SUCCESS;
}

void Object::unregisterFromRoot()
{
    Objects* own = getRoot();
    if (own) own->removeEntryOf(this, name);
    // A container is its own root; it is also registered in its parent's root.
    Objects* parentRoot = getRegistrationRoot();
    if (parentRoot && parentRoot != own) parentRoot->removeEntryOf(this, name);
    links.detachAll();
    mSelfLink.clearMembers();
}

Object* Object::getChildObject(Name const& child) const
{
    String text = name.getBaseName();
    if (!text.isEmpty()) text.append('/');
    text.append(child.getFullName());
    return getObject(Name(text));
}

Object* Object::editChildObject(Name const& child)
{
    String text = name.getBaseName();
    text.append('/');
    text.append(child.getFullName());
    return editObject(Name(text));
}

bool Object::isSelfOrAncestorOf(Object const* other) const
{
    int depth = 0;
    for (Object const* o = other; o != nullptr && depth < kMaxTreeDepth; o = o->getParent(), ++depth)
        if (o == this) return true;
    return false;
}

Status Object::resolve(ObjectsInternal::ObjectLink const& entry)
{
    Object* held = entry.getObject();
    if (held == nullptr) return STATUS_SUCCESS;
    if (held->placeholder) links.replacePlaceHolder(held);
    entry.replacePlaceHolder(this);
    return STATUS_SUCCESS;
}

Status Object::replaceWith(Object const* other)
{
    links.replaceObject(other);
    return STATUS_SUCCESS;
}

Status Object::swapLinks(Object* other)
{
    if (other == nullptr) return STATUS_FAILURE;
    links.swap(other->links);
    return STATUS_SUCCESS;
}

Status Object::swapIdentity(Object* other)
{
    if (other == nullptr || other == this) return other ? STATUS_SUCCESS : STATUS_FAILURE;
    Objects* ownRoot = getRoot();
    Objects* otherRoot = other->getRoot();
    if (ownRoot) ownRoot->removeEntryOf(this, name);
    if (otherRoot) otherRoot->removeEntryOf(other, other->name);
    Link<Object> held(parent);
    parent = other->parent;
    other->parent = held;
    Name n = name;
    name = other->name;
    other->name = n;
    if (ownRoot) ownRoot->addObject(this);
    if (otherRoot) otherRoot->addObject(other);
    return STATUS_SUCCESS;
}

void upgradeToTypeObject(Object* newObject, Object const* oldObject)
{
    if (newObject == nullptr || oldObject == nullptr || newObject == oldObject) return;
    Objects* root = oldObject->getRoot();
    if (root) root->removeEntryOf(oldObject, oldObject->name);
    newObject->parent = oldObject->parent;
    newObject->setName(oldObject->name);
    oldObject->links.replaceObject(newObject);
}

void Object::registerObjectLink(ObjectsInternal::ObjectLink* entry)
{
    mSelfLink.appendToHead(entry);
}

void Object::addChildObjectImpl(Object* child, Name const& childName) const
{
    if (child == nullptr) return;
    if (Objects* root = child->getRoot()) root->removeEntryOf(child, child->name);
    if (Objects* root = child->getRegistrationRoot()) root->removeEntryOf(child, child->name);
    child->parent = this;
    child->setName(childName);
}

Status Object::save()
{
    List<String> words;
    words.pushBackItem(String("save"));
    words.pushBackItem(name.getFullName());
    String output;
    return Commands::run(words, output);
}

namespace {
std::atomic<Object::CloneHook> gCloneHook{nullptr};
}  // namespace

void Object::setCloneHook(CloneHook hook)
{
    gCloneHook.store(hook, std::memory_order_release);
}

Object* Object::clone(Name const& newName)
{
    // The copy goes through the serialisation formats, which install the hook.
    CloneHook hook = gCloneHook.load(std::memory_order_acquire);
    if (hook == nullptr) {
        Log::report(STATUS_FAILURE, "format not available");
        return nullptr;
    }
    return hook(this, newName);
}

bool operator<(Object const& a, Object const& b)
{
    return a.name < b.name;
}

// --- reflection ---

bool Object::registrator = Object::getClassDescriptor() != nullptr;

Descriptor const* Object::getDescriptor() const
{
    return getClassDescriptor();
}

Descriptor const* Object::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Object>("Object", nullptr, [](GenericDescriptor<Object>& d) {
        Field& nameField = d.addField("name", &Object::name);
        nameField.setCustomSetter<Name, Object>(&Object::setNameField);
        // From outside, a rename only (OutsideWrites.h); the parent link never.
        nameField.structural = true;
        // The parent is part of an object's saved identity, never dropped as expendable.
        Field& parentField = d.addField("parent", &Object::parent);
        parentField.expendable = false;
        parentField.structural = true;
    });
}

Status Object::setNameField(Name const& newName)
{
    return setName(newName);
}

Object* Object::getAsObject(Descriptor const* descriptor) const
{
    if (descriptor == nullptr) return nullptr;
    int depth = 0;
    for (Descriptor const* d = getDescriptor(); d != nullptr && depth < kMaxTreeDepth; d = d->getSuperclass(), ++depth)
        if (d == descriptor || d->name == descriptor->name) return const_cast<Object*>(this);
    return nullptr;
}

Object* Object::editAsObject(Descriptor const* descriptor)
{
    return getAsObject(descriptor);
}

Status Object::setProperty(String const& fieldName, String const& value)
{
    Descriptor const* descriptor = getDescriptor();
    Field const* field = descriptor ? descriptor->getField(fieldName) : nullptr;
    if (field == nullptr) return STATUS_FAILURE;
    Instance instance(this, descriptor);
    Instance text(&value, DescriptorHelper<String>::getDescriptor());
    if (field->setInstance(instance, text) == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "field->set(instance, value)",
                           "Status Object::setProperty(const String &, const String &)", __FILE__, __LINE__,
                           String::format("the field %0 of %1 did not take the value \"%2\"", fieldName, name,
                                          excerptOf(value)));
    return STATUS_SUCCESS;
}

namespace {
void dispatchLinks(Instance const& instance, Object::LinkDelegate const& delegate, int depth);

void walkFields(Instance const& instance, Object::LinkDelegate const& delegate, int depth)
{
    Descriptor const* type = instance.getType();
    if (type == nullptr || instance.isNull()) return;
    for (Descriptor::Accessor it = type->getBegin(); it != type->getEnd(); ++it) {
        Field const& field = *it;
        if (field.isVirtual || field.isRouting()) continue;
        Descriptor const* fieldType = field.getType();
        if (fieldType == nullptr) continue;
        Instance member(static_cast<char*>(instance.getData()) + field.offset, fieldType);
        dispatchLinks(member, delegate, depth + 1);
    }
}

void walkList(Instance const& instance, Object::LinkDelegate const& delegate, int depth)
{
    Descriptor const* type = instance.getType();
    if (type == nullptr || instance.isNull()) return;
    StoredEnumerator<Instance> enumerator;
    type->getEnumerable(enumerator, instance);
    Instance item;
    while (enumerateNext(enumerator, item)) dispatchLinks(item, delegate, depth + 1);
}

void dispatchLinks(Instance const& instance, Object::LinkDelegate const& delegate, int depth)
{
    Descriptor const* type = instance.getType();
    // Deeper than any real layout: a structure that contains itself through its fields.
    if (type == nullptr || instance.isNull() || depth > 256) return;
    if (type->isLink())
        delegate(static_cast<Link<Object>*>(instance.getData()));
    else if (type->isArray())
        walkList(instance, delegate, depth);
    else if (type->structureType || type->getHaveFields())
        walkFields(instance, delegate, depth);
}
}  // namespace

void Object::applyChangeToLinks(LinkDelegate const& delegate)
{
    if (!delegate.isValid()) return;
    dispatchLinks(Instance(this, getDescriptor()), delegate, 0);
}

void Object::applyChangeToLinks(Instance const& instance, LinkDelegate const& delegate)
{
    dispatchLinks(instance, delegate, 0);
}

void Object::applyChangeToLinksToFields(Instance const& instance, LinkDelegate const& delegate)
{
    walkFields(instance, delegate, 0);
}

void Object::applyChangeToLinksToList(Instance const& instance, LinkDelegate const& delegate)
{
    walkList(instance, delegate, 0);
}

Object* Object::createChildObject(Name const& child, Descriptor const* descriptor) const
{
    if (descriptor == nullptr) return nullptr;
    // Only a class of the tree can stand where an Object is expected.
    if (!descriptor->isADescriptor(Object::getClassDescriptor())) return nullptr;
    void* made = descriptor->createInstance();
    if (made == nullptr) return nullptr;
    Object* object = static_cast<Object*>(made);
    object->parent = this;
    object->setName(child);
    return object;
}

void Object::debug() const
{
    Descriptor const* d = getDescriptor();
    Name className = d ? d->name : Name();
    NameStringizer a(className);
    NameStringizer b(name);
    Stringizer const* values[] = {&a, &b};
    Log::logFormat(1, "%0=%1", 2, values);
}
