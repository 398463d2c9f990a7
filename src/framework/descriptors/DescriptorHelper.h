// DescriptorHelper<T>: the accessor of the one process-wide descriptor of a type T.
//   - a reflected class (or enumeration wrapper) answers T::getClassDescriptor();
//   - the twelve native types answer their NativeDescriptor, created with its implicit casts on
//     first use (NativeDescriptor.cpp); the text-like types String, Name, Guid, Path and DateTime
//     answer their unique descriptor (TextDescriptors.cpp); void answers null.
// Descriptors are owned by the registry for the life of the process and never freed.
// Thread-safe: first use is serialised, later calls read one cached pointer (no lock, no
// allocation), so the accessors are fit for any thread once the type has been asked for once.
// Other headers (collection and pointer descriptors) add their own specialisations.
#pragma once

class Descriptor;
class String;
class Name;
class Guid;
class Path;
class DateTime;

template <class T, class Enable = void>
struct DescriptorHelper {
    static Descriptor const* getDescriptor() { return T::getClassDescriptor(); }
};

#define TAVO_DECLARE_DESCRIPTOR_HELPER(T)              \
    template <>                                        \
    struct DescriptorHelper<T> {                       \
        static Descriptor const* getDescriptor();      \
    }

TAVO_DECLARE_DESCRIPTOR_HELPER(char);
TAVO_DECLARE_DESCRIPTOR_HELPER(signed char);
TAVO_DECLARE_DESCRIPTOR_HELPER(unsigned char);
TAVO_DECLARE_DESCRIPTOR_HELPER(short);
TAVO_DECLARE_DESCRIPTOR_HELPER(unsigned short);
TAVO_DECLARE_DESCRIPTOR_HELPER(int);
TAVO_DECLARE_DESCRIPTOR_HELPER(unsigned int);
TAVO_DECLARE_DESCRIPTOR_HELPER(long long);
TAVO_DECLARE_DESCRIPTOR_HELPER(unsigned long long);
TAVO_DECLARE_DESCRIPTOR_HELPER(float);
TAVO_DECLARE_DESCRIPTOR_HELPER(double);
TAVO_DECLARE_DESCRIPTOR_HELPER(bool);
TAVO_DECLARE_DESCRIPTOR_HELPER(String);
TAVO_DECLARE_DESCRIPTOR_HELPER(Name);
TAVO_DECLARE_DESCRIPTOR_HELPER(Guid);
TAVO_DECLARE_DESCRIPTOR_HELPER(Path);
TAVO_DECLARE_DESCRIPTOR_HELPER(DateTime);

#undef TAVO_DECLARE_DESCRIPTOR_HELPER

// A void type has no descriptor: always null; creates and registers nothing.
template <>
struct DescriptorHelper<void> {
    static Descriptor const* getDescriptor() { return nullptr; }
};

// Const-qualified types share the descriptor of the plain type.
template <class T>
struct DescriptorHelper<T const> : DescriptorHelper<T> {};
