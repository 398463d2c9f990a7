// The typed acquisition sources, one class per element type T of the twelve:
//   Tavo::TypedSource<T>: the user buffer `sharedBuffer` of (time, value) pairs collected since
//       the last flush; registered as "TypedSource<N>" (N the class name of T's native
//       descriptor: F64, F32, S64, I32, I16, I8, U64, U32, U16, U8, Char, Boolean).
//   Tavo::MemorySource<T>: watches one model variable at `_input`; each captured value of it is
//       appended with its step's time stamp. "MemorySource<N>".
//   Tavo::StreamSource<T>: a producer stores `sample` and calls refresh, which queues a copy on
//       a real-time sample queue (no allocation, lock or wait); fillUserBuffer drains the queue
//       into the user buffer. The queue has no slot until `buffer.setCapacity`; samples that
//       find no slot or are evicted by newer ones are counted (getLostSamples). "StreamSource<N>".
// Each bare template name is an alias of its double member.
// Thread-safety: the user buffer belongs to the acquisition service's thread; the stream
// source's producer owns `sample` and is the queue's only pusher, the service's thread its only
// popper. getLastSample reads model memory (or `sample`) without synchronisation.
// Ownership: a source owns its user buffer and its queue.
#pragma once

#include <atomic>
#include <type_traits>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "infrastructure/acquisition/AcquisitionSource.h"
#include "infrastructure/acquisition/LockFreeQueue.h"
#include "system/List.h"

namespace Tavo {

template <class T>
class TypedSource;

namespace DataAcquisition {
// Defined in Connection.h, instantiated once per element type in Connection.cpp.
template <class T>
Connection* createTypedConnection(TypedSource<T>& source, Name const& remote_handle, String const& member);
}  // namespace DataAcquisition

namespace SourceDescriptors {
// "<word><" + class name of T's descriptor + ">".
template <class T>
String className(char const* word)
{
    String made(word);
    made += "<";
    made += DescriptorHelper<T>::getDescriptor()->getClassName();
    made += ">";
    return made;
}

// The class descriptor of a source class S of element type T: found, or made with the
// superclass, then the bare word aliased to the double member.
template <class S, class T>
Descriptor const* get(char const* word, Descriptor const* (*superclass)())
{
    static ClassDescriptorCache cache;
    String name = className<T>(word);
    return cache.get<S>(name.getBegin(), superclass, [word](GenericDescriptor<S>&) {
        Descriptors::addAliasTemplate(String(word), className<double>(word));
    });
}

// A value as double: integers by their own signedness (char as signed), bool as 0 or 1.
template <class T>
double toDouble(void const* address)
{
    if constexpr (std::is_same_v<T, bool>) {
        return *static_cast<unsigned char const*>(address) != 0 ? 1.0 : 0.0;
    } else if constexpr (std::is_same_v<T, char>) {
        return static_cast<double>(static_cast<signed char>(*static_cast<char const*>(address)));
    } else {
        return static_cast<double>(*static_cast<T const*>(address));
    }
}
}  // namespace SourceDescriptors

template <class T>
class TypedSource : public AcquisitionSource {
public:
    typedef AcquisitionSample<T> Sample;
    typedef Pair<U64, T> UserSample;

    TypedSource() { _dataSize = sizeof(T); }
    ~TypedSource() override {}

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        return SourceDescriptors::get<TypedSource<T>, T>("TypedSource", &AcquisitionSource::getClassDescriptor);
    }

    // A new TypedConnection<T> of this source to the consumer (owned by the caller); null when
    // memory cannot be had.
    DataAcquisition::Connection* createConnection(Name const& sink, String const& member) override
    {
        return DataAcquisition::createTypedConnection<T>(*this, sink, member);
    }
    // Empties the user buffer and releases its storage.
    void flushUserBuffer() override { sharedBuffer.clear(); }

    // A copy of the user buffer into the list; 0.
    Status getData(List<UserSample>& out)
    {
        if (&out != &sharedBuffer) out = sharedBuffer;
        return STATUS_SUCCESS;
    }
    // The newest pair; -1 (pair untouched) when the buffer is empty.
    Status getLastData(UserSample& out) const
    {
        if (sharedBuffer.getCount() == 0) return STATUS_FAILURE;
        out = sharedBuffer[sharedBuffer.getCount() - 1];
        return STATUS_SUCCESS;
    }

    List<UserSample> sharedBuffer;
};

template <class T>
class MemorySource : public TypedSource<T> {
public:
    // Unbound (reflection): reads nothing; its type code is still that of T.
    MemorySource() { this->_typeId = SourceType::getTypeId<T>(); }
    explicit MemorySource(T const* address)
    {
        this->_input = address;
        this->_typeId = SourceType::getTypeId<T>();
    }
    ~MemorySource() override {}

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        return SourceDescriptors::get<MemorySource<T>, T>("MemorySource", &TypedSource<T>::getClassDescriptor);
    }

    bool isPeriodic() const override { return true; }
    // Appends (time, the T at value); 0. -1 for a null value address.
    Status fillUserBuffer(void* value, U64 const& time) override
    {
        if (value == nullptr) return STATUS_FAILURE;
        T copy;
        __builtin_memcpy(&copy, value, sizeof(T));
        this->sharedBuffer.pushBackItem(typename TypedSource<T>::UserSample(time, copy));
        return STATUS_SUCCESS;
    }
    // The variable's current value as double; -1 (value kept) for an unbound source.
    Status getLastSample(double& value) const override
    {
        if (this->_input == nullptr) return STATUS_FAILURE;
        value = SourceDescriptors::toDouble<T>(this->_input);
        return STATUS_SUCCESS;
    }
    T const& readSample() const { return *static_cast<T const*>(this->_input); }
};

template <class T>
class StreamSource : public TypedSource<T> {
public:
    typedef TypedSource<T> BaseType;
    typedef typename BaseType::Sample Sample;
    typedef typename BaseType::UserSample UserSample;

    // Queue without slots, sample (0, 0), type code of T.
    StreamSource() : mDropped(0) { this->_typeId = SourceType::getTypeId<T>(); }
    ~StreamSource() override {}
    // The source parts, the user buffer and the sample; each keeps its own queue.
    StreamSource& operator=(StreamSource const& other)
    {
        if (this == &other) return *this;
        BaseType::operator=(other);
        sample = other.sample;
        return *this;
    }

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        return SourceDescriptors::get<StreamSource<T>, T>("StreamSource", &TypedSource<T>::getClassDescriptor);
    }

    bool isPeriodic() const override { return false; }
    // The producer: queues a copy of `sample`.
    void refresh() override
    {
        if (!buffer.pushItem(sample)) mDropped.fetch_add(1, std::memory_order_relaxed);
    }
    // Moves every queued sample into the user buffer (arguments ignored); 0.
    Status fillUserBuffer(void*, U64 const&) override
    {
        Sample s;
        while (buffer.popItem(s)) this->sharedBuffer.pushBackItem(UserSample(s.time, s.value));
        return STATUS_SUCCESS;
    }
    // The double member gives the current sample's value; the others -1 (value kept).
    Status getLastSample(double& value) const override
    {
        if constexpr (std::is_same_v<T, double>) {
            value = sample.value;
            return STATUS_SUCCESS;
        } else {
            return STATUS_FAILURE;
        }
    }
    // Samples evicted by newer ones plus samples that found no slot.
    U64 getLostSamples() const override { return buffer.getLostCount() + mDropped.load(std::memory_order_relaxed); }

    LockFreeQueueRT<Sample, GrowButMissPool<Sample>> buffer;
    Sample sample;

private:
    std::atomic<U64> mDropped;
};

}  // namespace Tavo
