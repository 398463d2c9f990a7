/*
 * Maps type names and aliases to descriptors, and lets console commands and outside text reach
 * types through that map. The static calls that touch the map fetch the shared instance and hold
 * its mutex while they work on it. That mutex is not recursive, so code already holding it goes
 * through the methods ending in Locked, which expect it held and take nothing themselves. Reports,
 * printing and value creation come after the mutex is released. Registering a type also enters the
 * aliases that were waiting for it.
 */
#include "framework/reflection/Descriptors.h"

#include <cstring>

#include "framework/reflection/Descriptor.h"
#include "system/Excerpt.h"

namespace {
// Names the base types own: descriptors of other types must never bear them.
struct ReservedName {
    char const* text;
    int length;
};
// Each length must equal the character count of its text, since a name is first matched by length:
// with a wrong length the entry would match nothing and the name would lose its protection.
constexpr ReservedName kReservedNames[] = {
    {"Boolean", 7}, {"Char", 4}, {"I8", 2},      {"U8", 2},   {"I16", 3},  {"U16", 3},
    {"I32", 3},     {"U32", 3},  {"S64", 3},     {"U64", 3},  {"F32", 3},  {"F64", 3},
    {"String", 6},  {"Name", 4}, {"Guid", 4},    {"Path", 4}, {"DateTime", 8}, {"Integer", 7}};

struct DescriptorCreationLock {
    // Recursive because one thread can open nested scopes: a class descriptor that builds its
    // superclass inline holds it twice, and other threads enter only after the outer scope ends.
    // Descriptors register themselves while this is held, so the order is this lock first, then
    // the registry's mutex; opening a scope under the registry's mutex would invert it and could
    // deadlock.
    std::recursive_mutex mutex;
};

// Shared through Globals so that every module building descriptors takes the same lock.
DescriptorCreationLock* creationLock() {
    static Global<DescriptorCreationLock> g("descriptorCreationLock");
    return g.get();
}
}  // namespace

Global<Descriptors>& descriptors() {
    static Global<Descriptors> g("descriptors");
    return g;
}

Descriptors::Descriptors() : typePrinter(nullptr) {
    items.data.data.reserve(1024);
    // Binds through this object, because the shared instance is still under construction and
    // instance() cannot serve yet. A failure is reported but does not stop construction;
    // resetCommands() can bind again later.
    setCommands();
}

Descriptors::~Descriptors() {}

Descriptors* Descriptors::instance() { return descriptors().get(); }

bool Descriptors::isReservedName(String const& name) {
    int n = name.getCount();
    if (n == 0) return false;
    // The length test comes first, so memcmp reads no further than the name reaches: "I8" (2) is
    // dropped against "I16" (3) without a comparison. Case counts, so "string" is not reserved.
    for (ReservedName const& r : kReservedNames)
        if (r.length == n && std::memcmp(r.text, name.getBegin(), static_cast<size_t>(n)) == 0) return true;
    return false;
}

Descriptor* Descriptors::getLocked(String const& name) const {
    Descriptor* const* found = items.findValue(name);
    return found ? *found : nullptr;
}

// Caller holds the mutex. With "I32" held by descriptor A, adding B under "I32" fails and changes
// nothing, while adding A again succeeds. An unreserved name is simply re-pointed. An alias entry
// stores the descriptor itself, not the target's name, so re-registering the target leaves its
// existing aliases on the earlier descriptor.
Status Descriptors::addLocked(String const& name, Descriptor* descriptor) {
    if (isReservedName(name)) {
        Descriptor* holder = getLocked(name);
        if (holder != nullptr && holder != descriptor) return STATUS_FAILURE;
    }
    Descriptor*& slot = items[name];
    slot = descriptor;
    return STATUS_SUCCESS;
}

// Caller holds the mutex. Starts over after each alias it enters, both because the removal
// disturbs the map being walked and because the new alias may be a target itself. With A awaited
// by alias B, and B awaited by alias C, registering A enters B, and a later pass finds B and
// enters C.
void Descriptors::consolidateLocked() {
    bool again = true;
    while (again) {
        again = false;
        for (auto const& pending : deferredAliases) {
            Descriptor* target = getLocked(pending.index);
            if (target == nullptr) continue;
            // Both strings are copied because pending refers into the entry that is about to be
            // removed.
            String alias(pending.value);
            String targetName(pending.index);
            deferredAliases.removeValue(targetName);
            // A reserved alias held by another descriptor stays as it is.
            addLocked(alias, target);
            again = true;
            break;
        }
    }
}

Status Descriptors::add(String const& name, Descriptor* descriptor) {
    if (descriptor == nullptr) {
        return Log::report(STATUS_FAILURE,
                           String::format("A null descriptor has been prevented to be associated with name [%0]", name));
    }
    Descriptors* registry = instance();
    if (registry == nullptr) return STATUS_FAILURE;
    Status status;
    {
        std::lock_guard<std::mutex> guard(registry->mMutex);
        status = registry->addLocked(name, descriptor);
        // Done under the same lock as the registration, so no other thread can find the new type
        // while its waiting aliases are still absent.
        if (status.isSuccess()) registry->consolidateLocked();
    }
    if (status.isFailure()) {
        descriptor->nameRefused = true;
        return Log::report(STATUS_FAILURE,
                           String::format("The base type name [%0] is already registered; the descriptor is refused", name));
    }
    return STATUS_SUCCESS;
}

Descriptor* Descriptors::get(String const& name) {
    Descriptors* registry = instance();
    if (registry == nullptr) return nullptr;
    // The mutex covers the lookup only. The pointer stays usable afterwards because the registry
    // frees no descriptor, even a replaced or removed one.
    std::lock_guard<std::mutex> guard(registry->mMutex);
    return registry->getLocked(name);
}

bool Descriptors::contains(String const& name) {
    Descriptors* registry = instance();
    if (registry == nullptr) return false;
    std::lock_guard<std::mutex> guard(registry->mMutex);
    return registry->items.contains(name);
}

int Descriptors::getCount() {
    Descriptors* registry = instance();
    if (registry == nullptr) return 0;
    std::lock_guard<std::mutex> guard(registry->mMutex);
    return registry->items.getCount();
}

void Descriptors::getEntries(List<Pair<String, Descriptor*>>& entries) {
    // Emptied before anything else, so the caller's old items do not survive even when there is no
    // registry.
    entries.setEmpty();
    Descriptors* registry = instance();
    if (registry == nullptr) return;
    std::lock_guard<std::mutex> guard(registry->mMutex);
    entries.reserve(registry->items.getCount());
    for (auto const& entry : registry->items) entries.pushBackItem(entry);
}

Status Descriptors::remove(String const& name) {
    Descriptors* registry = instance();
    if (registry == nullptr) return STATUS_FAILURE;
    Descriptor* removed = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry->mMutex);
        Descriptor* const* found = registry->items.findValue(name);
        // An unknown name counts as done, so removing the same name twice succeeds.
        if (found == nullptr) return STATUS_SUCCESS;
        removed = *found;
        if (removed == nullptr) return STATUS_FAILURE;
        // The descriptor's own name is tested too: otherwise removing an alias of "I32" would take
        // "I32" away with it. Null then doubles as the sign of refusal, read once the mutex is
        // released.
        if (isReservedName(name) || isReservedName(removed->getClassName())) removed = nullptr;
        if (removed != nullptr) {
            // Names are gathered first and erased afterwards, since erasing inside the walk would
            // change the map under its iterator.
            List<String> names;
            for (auto const& entry : registry->items)
                if (entry.value == removed) names.pushBackItem(entry.index);
            for (String const& n : names) registry->items.removeValue(n);
            // Never freed: function-static caches and raw pointers still refer to it.
            registry->retired.pushBackItem(removed);
        }
    }
    if (removed == nullptr) {
        return Log::report(STATUS_FAILURE, String::format("The base type [%0] cannot be removed", name));
    }
    // Outside the registry's lock: this takes the root's lock and clears every link to it.
    removed->unregisterFromRoot();
    // Runs after the names are gone, so a lookup can no longer hand out the descriptor while its
    // links are being cut. A subtype linked to it as superclass then reads null there.
    removed->links.detachAll();
    return STATUS_SUCCESS;
}

void Descriptors::addAliasTemplate(String const& alias, String const& target) {
    Descriptors* registry = instance();
    if (registry == nullptr) return;
    Status status;
    {
        std::lock_guard<std::mutex> guard(registry->mMutex);
        Descriptor* found = registry->getLocked(target);
        if (found == nullptr) {
            // Keyed by the target, the name consolidateLocked() looks up. Lookup and deferral
            // share one lock, so the target cannot be registered between them and miss this alias.
            registry->deferredAliases.insertItem(target, alias);
            return;
        }
        status = registry->addLocked(alias, found);
    }
    // Unlike in add(), the descriptor is not marked as refused: only the alias was turned down,
    // and it still rightly holds its own name.
    if (status.isFailure())
        Log::report(STATUS_FAILURE, String::format("The base type name [%0] cannot become an alias of [%1]", alias, target));
}

void Descriptors::consolidateDeferredAliases() {
    Descriptors* registry = instance();
    if (registry == nullptr) return;
    std::lock_guard<std::mutex> guard(registry->mMutex);
    registry->consolidateLocked();
}

Status Descriptors::setCommands() {
    if (getCommand.set("type", this, &Descriptors::processGetCommand).isFailure()) {
        return Log::report(STATUS_FAILURE, "getCommand.set(\"type\", this, &Descriptors::processGetCommand)",
                           "Status Descriptors::setCommands()", __FILE__, __LINE__,
                           "the type registry's command \"type\" could not be registered");
    }
    if (searchCommand.set("type_search", this, &Descriptors::processSearchCommand).isFailure()) {
        return Log::report(STATUS_FAILURE,
                           "searchCommand.set(\"type_search\", this, &Descriptors::processSearchCommand)",
                           "Status Descriptors::setCommands()", __FILE__, __LINE__,
                           "the type registry's command \"type_search\" could not be registered");
    }
    return STATUS_SUCCESS;
}

Status Descriptors::resetCommands() {
    Descriptors* registry = instance();
    if (registry == nullptr) return STATUS_FAILURE;
    return registry->setCommands();
}

// Null is accepted and puts the "type" command back to reporting that no format is available.
void Descriptors::setTypePrinter(TypePrinter printer) {
    Descriptors* registry = instance();
    if (registry == nullptr) return;
    std::lock_guard<std::mutex> guard(registry->mMutex);
    registry->typePrinter = printer;
}

namespace {
char const* const kGetCommandFunction = "Status Descriptors::processGetCommand(const List<String> &, String &)";
}

Status Descriptors::processGetCommand(List<String> const& words, String& output) {
    int count = words.getCount();
    // The command word is counted: "type Foo" gives 2 words and "type Foo <format>" gives 3, so
    // the name is words[1].
    if (count != 2 && count != 3) {
        output += "usage: type <name> [<format>]\n";
        return STATUS_FAILURE;
    }
    Descriptor* found = get(words[1]);
    if (found == nullptr) {
        output += "object not found: ";
        output += words[1];
        output += "\n";
        return STATUS_FAILURE;
    }
    TypePrinter printer;
    {
        // The printer is copied out and called without the mutex, because a printer that looks up
        // a type through get() would otherwise block on a mutex its own thread holds.
        std::lock_guard<std::mutex> guard(mMutex);
        printer = typePrinter;
    }
    // The value here is the descriptor object itself, paired with the descriptor of its class, so
    // the printer writes the type's description and not a value of the type.
    Instance instance(found, found->getDescriptor());
    String format(count == 3 ? words[2] : String());
    String result;
    if (printer == nullptr) {
        Log::report(STATUS_FAILURE, "format not available");
        return Log::report(STATUS_FAILURE, "serializer.save(instance, &stream)", kGetCommandFunction, __FILE__, __LINE__,
                           String::format("the type %0 was not written: this process has no writer of types", words[1]));
    }
    // Printed into a separate string, so a printer that fails halfway leaves no partial text in
    // the command's output.
    if (printer(instance, format, result).isFailure()) {
        return Log::report(STATUS_FAILURE, "serializer.save(instance, &stream)", kGetCommandFunction, __FILE__, __LINE__,
                           String::format("the type %0 could not be written in the format \"%1\"", words[1],
                                          excerptOf(format)));
    }
    output += result;
    return STATUS_SUCCESS;
}

Status Descriptors::processSearchCommand(List<String> const& words, String& output) {
    if (words.getCount() != 2) {
        output += "usage: type_search <criteria>\n";
        return STATUS_FAILURE;
    }
    Descriptor* criterion = get(words[1]);
    if (criterion == nullptr) {
        output += "type not found : ";
        output += words[1];
        output += "\n";
        return STATUS_FAILURE;
    }
    List<Pair<String, Descriptor*>> entries;
    // Works on a copy, so the superclass chains are walked without holding the mutex.
    getEntries(entries);
    for (auto const& entry : entries) {
        Descriptor const* d = entry.value;
        if (d == nullptr) continue;
        Descriptor const* super = d->getSuperclass();
        // The type itself matches by name and its subtypes through their superclass. An alias
        // entry prints the class name of its descriptor, not the alias.
        if (d->name == criterion->name || (super != nullptr && super->isADescriptor(criterion))) {
            output += d->getClassName();
            output += "\n";
        }
    }
    return STATUS_SUCCESS;
}

Status Descriptors::createInstance(String const& typeName, Descriptor const* declaredBase, Instance& out) {
    // Cleared first, so each failure below leaves the caller with a null instance and not an
    // earlier value.
    out = Instance();
    Descriptor* type = get(typeName);
    if (type == nullptr) return Log::report(STATUS_FAILURE, String::format("type not found: %0", typeName));
    // A null base is refused rather than read as "any type". Nothing is constructed until this
    // test and the base test have passed.
    if (declaredBase == nullptr || !type->isCreatableFromOutside()) {
        return Log::report(STATUS_FAILURE, String::format("The type [%0] cannot be created from outside", typeName));
    }
    if (!type->isADescriptor(declaredBase)) {
        return Log::report(STATUS_FAILURE, String::format("The type [%0] is not a [%1]", typeName,
                                                          declaredBase->getClassName()));
    }
    void* value = type->createInstance();
    // Reached for types that keep the default createInstance(), which returns null.
    if (value == nullptr) return Log::report(STATUS_FAILURE, String::format("The type [%0] makes no value", typeName));
    out.set(value, type);
    return STATUS_SUCCESS;
}

DescriptorCreationScope::DescriptorCreationScope() {
    Descriptors::instance();
    if (DescriptorCreationLock* l = creationLock()) l->mutex.lock();
}

DescriptorCreationScope::~DescriptorCreationScope() {
    // Each scope gives back one level of the recursive lock, so a scope must end on the thread
    // that opened it.
    if (DescriptorCreationLock* l = creationLock()) l->mutex.unlock();
}
