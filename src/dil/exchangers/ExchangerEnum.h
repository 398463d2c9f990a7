// ExchangerEnumDescriptor<T>: the descriptor of the exchanger side's reflected enumerations, value
// types of 4 bytes holding one enumerator in their member `data` (ThreadModes, RTMethod, the
// driver enumerations...). The items come from one declaration text ("A, B = 5, C,"; an item
// without a value takes the previous one plus one).
//  - get into the same enumeration copies the value; into a String gives the first item's name
//    with that value, and leaves the String unchanged when no item has it (0 in both cases);
//  - set from a String gives the value of the first item of exactly that name, else the first
//    item's value (0 in every case, so a configuration never fails on an unknown name);
//  - getAsStringRT writes the name without allocating; a value no item has, or a buffer too
//    small, writes an empty, terminated text of length 0 (0 for an unknown value, -1 when the
//    buffer cannot hold the name);
//  - every other get or set is -1.
// Thread-safety: read-only after creation (first creation serialised); any thread.
// Ownership: the registry owns the descriptor; createInstance values belong to the caller.
#pragma once

#include <atomic>
#include <cstring>
#include <new>

#include "framework/reflection/BaseEnumDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/Log.h"
#include "system/Memory.h"

template <class T>
class ExchangerEnumDescriptor : public BaseEnumDescriptor {
public:
    static_assert(sizeof(T) == 4, "exchanger enumerations are 4-byte values");
    typedef decltype(T::data) Item;

    ExchangerEnumDescriptor(String const& enumName, String const& declaration) : BaseEnumDescriptor(enumName) {
        serializeEnum(enumName, declaration, mItems);
    }
    ~ExchangerEnumDescriptor() override {}

    void* createInstance() const override {
        T* value = new (std::nothrow) T();
        if (value != nullptr) value->data = static_cast<Item>(firstValue());
        return value;
    }
    void deleteInstance(void* value) const override { delete static_cast<T*>(value); }
    MemSize getTypeSize() const override { return sizeof(T); }

    Status get(Instance const& instance, Instance const& value) const override {
        T const* source = static_cast<T const*>(instance.getData());
        if (source == nullptr || value.getData() == nullptr) return STATUS_FAILURE;
        if (ClassDescriptorStuff::isText(value.getType())) {
            if (String const* text = findText(static_cast<I32>(source->data))) *value.edit<String>() = *text;
            return STATUS_SUCCESS;
        }
        if (isSameEnum(value.getType())) {
            static_cast<T*>(value.getData())->data = source->data;
            return STATUS_SUCCESS;
        }
        return STATUS_FAILURE;
    }
    Status set(Instance const& instance, Instance const& value) const override {
        T* target = static_cast<T*>(instance.getData());
        if (target == nullptr || value.getData() == nullptr) return STATUS_FAILURE;
        if (!ClassDescriptorStuff::isText(value.getType())) return STATUS_FAILURE;
        I32 found = firstValue();
        findValue(*value.get<String>(), found);
        target->data = static_cast<Item>(found);
        return STATUS_SUCCESS;
    }
    Status getAsStringRT(Instance const& instance, int size, char* buffer, int& length) const override {
        length = 0;
        T const* source = static_cast<T const*>(instance.getData());
        if (buffer == nullptr || size <= 0) return STATUS_FAILURE;
        buffer[0] = '\0';
        if (source == nullptr) return STATUS_FAILURE;
        String const* text = findText(static_cast<I32>(source->data));
        if (text == nullptr) return STATUS_SUCCESS;
        if (text->getCount() >= size) return STATUS_FAILURE;
        std::memcpy(buffer, text->getBegin(), static_cast<std::size_t>(text->getCount()));
        buffer[text->getCount()] = '\0';
        length = text->getCount();
        return STATUS_SUCCESS;
    }

    // The one descriptor of T: the cached one, else the registry's entry when it describes T,
    // else a new one. Null when memory runs out or the name belongs to another type (logged).
    static Descriptor const* getInstance(char const* enumName, char const* declaration) {
        static std::atomic<Descriptor const*> cached{nullptr};
        Descriptor const* found = cached.load(std::memory_order_acquire);
        if (found) return found;
        DescriptorCreationScope scope;
        found = cached.load(std::memory_order_relaxed);
        if (found) return found;
        String name(enumName);
        if (Descriptor* registered = Descriptors::get(name)) {
            if (dynamic_cast<ExchangerEnumDescriptor<T> const*>(registered) == nullptr) {
                Log::error("enum %0: the name is registered for another type", name);
                return nullptr;
            }
            found = registered;
        } else {
            String label = String::format("%0's descriptor", name);
            void* place = createNew(sizeof(ExchangerEnumDescriptor<T>), 1, label, __FILE__, __LINE__);
            if (place == nullptr) return nullptr;
            found = ::new (place) ExchangerEnumDescriptor<T>(name, String(declaration));
        }
        cached.store(found, std::memory_order_release);
        return found;
    }

private:
    I32 firstValue() const { return mItems.isEmpty() ? 0 : mItems[0].value; }
    bool isSameEnum(Descriptor const* type) const { return type == this || (type && type->isADescriptor(this)); }
};
