// GenericEnumDescriptor<E>: the descriptor of the enumeration E. A value leaves as the text of the
// first item with its value and is set from the text of an item; text that names no item, and a
// value that no item has, are failures (-1, nothing written), so an unknown text never becomes
// some other item's value.
//
// Reflecting an enum: declare it with TAVO_ENUM (which keeps the declaration text beside it) and
// name it once at global scope with TAVO_REFLECT_ENUM:
//
//     struct ThreadMode { TAVO_ENUM(Type, UNKNOWN, NON_BOLT, BOLT,) };
//     TAVO_REFLECT_ENUM(ThreadMode::Type, "ThreadMode::Type", ThreadMode::TypeDeclaration);
//
// DescriptorHelper<E> then gives the one descriptor of E (made on first use, registered under the
// name). Thread-safety: first creation is serialised by the descriptor creation lock; afterwards
// read-only, any thread. Ownership: the registry owns the descriptor.
#pragma once

#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/BaseEnumDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/Memory.h"

// Declares `enum Name { ... }` and the text of its enumerator list as NameDeclaration.
#define TAVO_ENUM(Name, ...)    \
    enum Name { __VA_ARGS__ }; \
    static constexpr char const Name##Declaration[] = #__VA_ARGS__

// The registry name and the declaration text of E; TAVO_REFLECT_ENUM specialises it.
template <class E>
struct EnumDeclaration;

#define TAVO_REFLECT_ENUM(E, NAME, DECLARATION)                           \
    template <>                                                           \
    struct EnumDeclaration<E> {                                           \
        static char const* name() { return NAME; }                        \
        static char const* text() { return DECLARATION; }                 \
    }

template <class E>
class GenericEnumDescriptor : public BaseEnumDescriptor {
public:
    static_assert(std::is_enum_v<E>, "GenericEnumDescriptor describes enumerations");

    // Named and registered; items from the declaration text.
    GenericEnumDescriptor(String const& enumName, String const& declaration) : BaseEnumDescriptor(enumName) {
        serializeEnum(enumName, declaration, mItems);
    }
    ~GenericEnumDescriptor() override {}

    void* createInstance() const override {
        return new (std::nothrow) E(static_cast<E>(mItems.isEmpty() ? 0 : mItems[0].value));
    }
    void deleteInstance(void* value) const override { delete static_cast<E*>(value); }
    MemSize getTypeSize() const override { return sizeof(E); }

    // Into text: the first item's text with the value (-1 when none has it); into E: a copy.
    Status get(Instance const& instance, Instance const& value) const override {
        E const* source = instance.get<E>();
        if (source == nullptr || value.getData() == nullptr) return STATUS_FAILURE;
        if (ClassDescriptorStuff::isText(value.getType())) {
            String const* text = findText(static_cast<I32>(*source));
            if (text == nullptr) return STATUS_FAILURE;
            *value.edit<String>() = *text;
            return STATUS_SUCCESS;
        }
        if (isSameEnum(value.getType())) {
            *value.edit<E>() = *source;
            return STATUS_SUCCESS;
        }
        return STATUS_FAILURE;
    }
    // From text: the value of the first item with exactly that text (-1, value unchanged, when no
    // item has it); from E: a copy.
    Status set(Instance const& instance, Instance const& value) const override {
        E* target = instance.edit<E>();
        if (target == nullptr || value.getData() == nullptr) return STATUS_FAILURE;
        if (ClassDescriptorStuff::isText(value.getType())) {
            I32 found = 0;
            if (!findValue(*value.get<String>(), found)) return STATUS_FAILURE;
            *target = static_cast<E>(found);
            return STATUS_SUCCESS;
        }
        if (isSameEnum(value.getType())) {
            *target = *value.get<E>();
            return STATUS_SUCCESS;
        }
        return STATUS_FAILURE;
    }
    // The item's text into the caller's buffer without allocating; -1 when no item has the value
    // or the text does not fit with its terminator.
    Status getAsStringRT(Instance const& instance, int size, char* buffer, int& length) const override {
        length = 0;
        E const* source = instance.get<E>();
        if (source == nullptr || buffer == nullptr || size <= 0) return STATUS_FAILURE;
        String const* text = findText(static_cast<I32>(*source));
        if (text == nullptr || text->getCount() >= size) {
            buffer[0] = '\0';
            return STATUS_FAILURE;
        }
        std::memcpy(buffer, text->getBegin(), static_cast<std::size_t>(text->getCount()));
        buffer[text->getCount()] = '\0';
        length = text->getCount();
        return STATUS_SUCCESS;
    }

    // The one descriptor of E under its name: the cached one, else the registry's entry when it is
    // a descriptor of E, else a new one. Null when memory runs out or the name is taken by another
    // kind of descriptor (logged).
    static Descriptor const* getInstance(char const* enumName, char const* declaration) {
        static std::atomic<Descriptor const*> cached{nullptr};
        Descriptor const* found = cached.load(std::memory_order_acquire);
        if (found) return found;
        DescriptorCreationScope scope;
        found = cached.load(std::memory_order_relaxed);
        if (found) return found;
        String name(enumName);
        if (Descriptor* registered = Descriptors::get(name)) {
            if (dynamic_cast<GenericEnumDescriptor<E> const*>(registered) == nullptr) {
                Log::error("enum %0: the name is registered for another type", name);
                return nullptr;
            }
            found = registered;
        } else {
            String label = String::format("%0's descriptor", name);
            void* place = createNew(sizeof(GenericEnumDescriptor<E>), 1, label, __FILE__, __LINE__);
            if (place == nullptr) return nullptr;
            found = ::new (place) GenericEnumDescriptor<E>(name, String(declaration));
        }
        cached.store(found, std::memory_order_release);
        return found;
    }

private:
    bool isSameEnum(Descriptor const* type) const { return type == this || (type && type->isADescriptor(this)); }
};

// Enumerations named with TAVO_REFLECT_ENUM.
template <class E>
struct DescriptorHelper<E, std::enable_if_t<std::is_enum_v<E> && !std::is_const_v<E>>> {
    static Descriptor const* getDescriptor() {
        return GenericEnumDescriptor<E>::getInstance(EnumDeclaration<E>::name(), EnumDeclaration<E>::text());
    }
};
