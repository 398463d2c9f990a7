// getUniqueDescriptor<D>(name): the one process-wide descriptor of the descriptor class D,
// registered under a fixed name. The first call adopts whatever the registry already holds under
// the name (of whatever class), else makes a D through the tracked allocation, whose Descriptor
// constructor registers it; later calls read one cached pointer.
// A descriptor class is used under one name only: a later call with another name still gets the
// first descriptor, and the mismatch is logged as an error.
// getUniqueItemDescriptor<D, Item>(prefix): the same for the descriptor of a one-parameter
// template type, named prefix + "<" + Item's class name + ">" ("List<String>"); null, and nothing
// cached, while Item has no descriptor.
// Thread-safe: first creation is serialised by DescriptorCreationScope (the one creation lock of
// every descriptor kind, so creations that need each other cannot deadlock); the cache is
// published with release/acquire ordering. The registry owns the descriptor for the life of the
// process; nothing here frees it.
#pragma once

#include <atomic>
#include <new>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/Log.h"
#include "system/Memory.h"
#include "system/String.h"
#include "system/Stringizer.h"

namespace DescriptorCreation {
// Logs, at the error level, a descriptor class asked for under a name other than its first.
void reportNameMismatch(String const& registered, String const& asked);
}  // namespace DescriptorCreation

template <class D>
Descriptor const* getUniqueDescriptor(String const& name)
{
    static std::atomic<Descriptor const*> instance{nullptr};
    // The name of the first successful call; written once under the lock before `instance` is
    // published, read only after an acquire load sees `instance` set.
    static String* firstName = nullptr;
    // The address of the name text of the first call: callers keep their name in a static, so a
    // repeated call from there returns after one load and one compare (the hot accessors). The
    // address is only compared, never read through.
    static std::atomic<String const*> firstNameAt{nullptr};

    Descriptor const* found = instance.load(std::memory_order_acquire);
    if (found != nullptr && &name == firstNameAt.load(std::memory_order_relaxed)) return found;
    if (found == nullptr) {
        DescriptorCreationScope scope;
        found = instance.load(std::memory_order_relaxed);
        if (found == nullptr) {
            found = Descriptors::get(name);
            if (found == nullptr) {
                String label = String::format("%0's descriptor", name);
                void* place = createNew(sizeof(D), 1, label, "ComponentCommon/Framework/Descriptors", 44);
                // A failed allocation caches nothing: the next call tries again.
                if (place == nullptr) return nullptr;
                found = ::new (place) D(String(name));
            }
            if (firstName == nullptr) firstName = new (std::nothrow) String(name);
            firstNameAt.store(&name, std::memory_order_relaxed);
            instance.store(found, std::memory_order_release);
            return found;
        }
    }
    if (firstName != nullptr && !(*firstName == name))
        DescriptorCreation::reportNameMismatch(*firstName, name);
    return found;
}

template <class D, class Item>
Descriptor const* getUniqueItemDescriptor(char const* prefix)
{
    static std::atomic<Descriptor const*> cached{nullptr};
    Descriptor const* found = cached.load(std::memory_order_acquire);
    if (found) return found;
    Descriptor const* item = DescriptorHelper<Item>::getDescriptor();
    if (item == nullptr) return nullptr;
    String name(prefix);
    name += "<";
    name += item->getClassName();
    name += ">";
    found = getUniqueDescriptor<D>(name);
    if (found) cached.store(found, std::memory_order_release);
    return found;
}
