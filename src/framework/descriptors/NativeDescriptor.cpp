// First use of the native descriptors: creation, registration and the implicit-cast table.
#include "framework/descriptors/NativeDescriptor.h"

#include <atomic>

#include "framework/descriptors/StringDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Descriptors.h"

namespace {

template <class... T>
struct Sources {};

// The first-use protocol of one native type: the cached descriptor, else the one the registry
// already holds under the name (adopted unchanged, no cast registered into it), else a new
// NativeDescriptor that registers itself and then gets its casts, in the row's order.
// Registering a cast may ask for the very type being built (I32 and U32 list each other); that
// re-entrant call finds the half-built descriptor in the registry and returns it without
// publishing it, so other threads only ever see a descriptor whose table is complete.
template <class T, class... U>
Descriptor const* nativeDescriptor(char const* registryName, Sources<U...>)
{
    static std::atomic<Descriptor const*> instance{nullptr};
    static bool building = false;  // guarded by the creation lock

    Descriptor const* found = instance.load(std::memory_order_acquire);
    if (found != nullptr) return found;

    DescriptorCreationScope scope;
    found = instance.load(std::memory_order_relaxed);
    if (found != nullptr) return found;
    String name(registryName);
    found = Descriptors::get(name);
    if (building) return found;
    if (found == nullptr) {
        NativeDescriptor<T>* created = new (std::nothrow) NativeDescriptor<T>(name);
        if (created == nullptr) return nullptr;
        building = true;
        (created->template registerImplicitCast<U>(), ...);
        building = false;
        found = created;
    }
    instance.store(found, std::memory_order_release);
    return found;
}

}  // namespace

Descriptor const* NativeDescriptorStuff::getStringDescriptor()
{
    return StringDescriptor::unique();
}

// The implicit-cast table: for each target, its sources in registration order.
Descriptor const* DescriptorHelper<char>::getDescriptor()
{
    return nativeDescriptor<char>("Char", Sources<signed char, unsigned char>());
}

Descriptor const* DescriptorHelper<signed char>::getDescriptor()
{
    return nativeDescriptor<signed char>("I8", Sources<unsigned char, char>());
}

Descriptor const* DescriptorHelper<unsigned char>::getDescriptor()
{
    return nativeDescriptor<unsigned char>("U8", Sources<signed char, char>());
}

Descriptor const* DescriptorHelper<short>::getDescriptor()
{
    return nativeDescriptor<short>("I16", Sources<unsigned short, unsigned char, signed char, char>());
}

Descriptor const* DescriptorHelper<unsigned short>::getDescriptor()
{
    return nativeDescriptor<unsigned short>("U16", Sources<short, unsigned char, signed char, char>());
}

Descriptor const* DescriptorHelper<int>::getDescriptor()
{
    return nativeDescriptor<int>(
        "I32", Sources<unsigned int, unsigned short, short, unsigned char, signed char, char>());
}

Descriptor const* DescriptorHelper<unsigned int>::getDescriptor()
{
    return nativeDescriptor<unsigned int>(
        "U32", Sources<int, unsigned short, short, unsigned char, signed char, char>());
}

Descriptor const* DescriptorHelper<long long>::getDescriptor()
{
    return nativeDescriptor<long long>(
        "S64", Sources<unsigned long long, unsigned int, int, unsigned short, short, unsigned char,
                       signed char, char>());
}

Descriptor const* DescriptorHelper<unsigned long long>::getDescriptor()
{
    return nativeDescriptor<unsigned long long>(
        "U64", Sources<long long, unsigned int, int, unsigned short, short, unsigned char,
                       signed char, char>());
}

Descriptor const* DescriptorHelper<float>::getDescriptor()
{
    return nativeDescriptor<float>(
        "F32", Sources<unsigned long long, long long, unsigned int, int, unsigned short, short,
                       unsigned char, signed char, char>());
}

Descriptor const* DescriptorHelper<double>::getDescriptor()
{
    return nativeDescriptor<double>(
        "F64", Sources<unsigned long long, long long, unsigned int, int, unsigned short, short,
                       unsigned char, signed char, char, bool>());
}

Descriptor const* DescriptorHelper<bool>::getDescriptor()
{
    return nativeDescriptor<bool>("Boolean", Sources<>());
}
