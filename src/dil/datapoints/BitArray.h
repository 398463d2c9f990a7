// Bit views: data points that stand for bits of an unsigned 8-, 16-, 32- or 64-bit word, so that a
// connection can move a flag or a packed field of a word as a value of its own. A bit view is a
// query result whose address is the word, whose type is a typed bit array descriptor
// ("TypedBitArray<BitArray::Full,U16>", every one is-a "BitArray") and whose extra data says which
// bits are meant (BaseBitArrayExtraData::getRange).
//  - BitArray::Full: the whole word; its extra data has no field.
//  - BitArray::Partial: a run of bits; its extra data holds mask (every bit of the word set but the
//    run), nbBits and bitsOffset (the lowest bit, bit 0 the least significant).
// BitArray::getDataPoint<T> makes a view; a range that is empty or leaves the word is refused (the
// empty result: no data, no type, count 0), so no shift ever reaches the word's width.
// Words are native (least significant byte first) throughout.
//
// Ownership: descriptors belong to the registry for the life of the process; each view owns a new
// extra data object shared by every copy of the view. Thread-safety: descriptors are made under
// the descriptor creation lock and then only read; views are values.
#pragma once

#include <atomic>

#include "dil/datapoints/ExtraData.h"
#include "dil/datapoints/QueryResult.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "system/Memory.h"
#include "system/String.h"
#include "system/Types.h"

namespace BitArray {

// The view kinds, reflected as "BitArray::Full" and "BitArray::Partial" (no fields).
class Full {
public:
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static bool registrator;
};

class Partial {
public:
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static bool registrator;
};

template <class T>
constexpr int widthOf() {
    return static_cast<int>(sizeof(T) * 8);
}

// Whether nbBits bits from bitsOffset are a non-empty run inside a word of T.
template <class T>
constexpr bool isValidRange(unsigned nbBits, unsigned bitsOffset) {
    return nbBits > 0 && bitsOffset < static_cast<unsigned>(widthOf<T>()) &&
           nbBits <= static_cast<unsigned>(widthOf<T>()) - bitsOffset;
}

// The run of nbBits ones from bit bitsOffset, truncated to T; bits beyond 64 are dropped and no
// shift reaches 64 bits, whatever the arguments.
template <class T>
constexpr T runOf(unsigned nbBits, unsigned bitsOffset) {
    U64 ones = nbBits >= 64 ? ~U64(0) : ((U64(1) << nbBits) - 1);
    U64 run = bitsOffset >= 64 ? 0 : (ones << bitsOffset);
    return static_cast<T>(run);
}

template <class T>
Tavo::DataPoint::QueryResult getDataPoint(T& word, unsigned nbBits, unsigned bitsOffset);
// The same for a word of type T at any byte address: a realigned word need not be aligned for T,
// so it is never accessed as a T here, and users read and write it bytewise (memcpy).
template <class T>
Tavo::DataPoint::QueryResult getDataPointAt(void* word, unsigned nbBits, unsigned bitsOffset);

}  // namespace BitArray

// The common type of bit views, registered once as "BitArray"; a type marker.
class BitArrayDescriptor : public Descriptor {
public:
    explicit BitArrayDescriptor(String const& typeName) : Descriptor(typeName, nullptr) {}
    BitArrayDescriptor(String const& typeName, Descriptor const* superclassDescriptor)
        : Descriptor(typeName, superclassDescriptor) {}
    ~BitArrayDescriptor() override {}

    static Descriptor const* unique();
};

// The type of one view kind over one word type; every value operation fails (Descriptor's
// defaults): a view is read through its extra data, never converted through its type.
template <class View, class T>
class TypedBitArrayDescriptor : public BitArrayDescriptor {
public:
    explicit TypedBitArrayDescriptor(String const& typeName) : BitArrayDescriptor(typeName, BitArrayDescriptor::unique()) {}
    ~TypedBitArrayDescriptor() override {}

    // "TypedBitArray<" view class name "," word class name ">", no blanks.
    static String getName() {
        String name("TypedBitArray<");
        name += View::getClassDescriptor()->getClassName();
        name += ",";
        name += DescriptorHelper<T>::getDescriptor()->getClassName();
        name += ">";
        return name;
    }
    // The one descriptor of the name, found or made on first use; null while it cannot be made.
    static Descriptor const* unique() {
        static std::atomic<Descriptor const*> cached{nullptr};
        Descriptor const* found = cached.load(std::memory_order_acquire);
        if (found) return found;
        found = getUniqueDescriptor<TypedBitArrayDescriptor>(getName());
        if (found) cached.store(found, std::memory_order_release);
        return found;
    }
};

// The extra data of every bit view. getRange gives the lowest and highest bit of the view and
// the word width: (0, width - 1, width) for a whole word, (bitsOffset, bitsOffset + nbBits - 1,
// width) for a run.
class BaseBitArrayExtraData : public Tavo::DataPoint::ExtraData {
public:
    ~BaseBitArrayExtraData() override {}
    virtual void getRange(int& first, int& last, int& width) const = 0;
};

template <class View, class T>
class TypedBitArray;

template <class T>
class TypedBitArray<BitArray::Full, T> {
public:
    // Reflected as "TypedBitArrayExtraData<BitArray::Full,U8>" (and U16, U32, U64), superclass
    // "Tavo::DataPoint::ExtraData", no fields.
    class ExtraData : public BaseBitArrayExtraData {
    public:
        ~ExtraData() override {}
        Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
        void getRange(int& first, int& last, int& width) const override {
            first = 0;
            last = BitArray::widthOf<T>() - 1;
            width = BitArray::widthOf<T>();
        }
        static Descriptor const* getClassDescriptor() {
            static std::atomic<Descriptor const*> cached{nullptr};
            if (Descriptor const* d = cached.load(std::memory_order_acquire)) return d;
            static ClassDescriptorCache cache;
            Descriptor const* d = cache.get<ExtraData, Empty, Tavo::DataPoint::ExtraDataDescriptor<ExtraData>>(
                className().get(), &Tavo::DataPoint::ExtraData::getClassDescriptor);
            if (d) cached.store(d, std::memory_order_release);
            return d;
        }
        static String className() {
            String name("TypedBitArrayExtraData<");
            name += BitArray::Full::getClassDescriptor()->getClassName();
            name += ",";
            name += DescriptorHelper<T>::getDescriptor()->getClassName();
            name += ">";
            return name;
        }
    };
};

template <class T>
class TypedBitArray<BitArray::Partial, T> {
public:
    // Reflected as "TypedBitArrayExtraData<U8>" (and U16, U32, U64), superclass
    // "Tavo::DataPoint::ExtraData", fields "mask" (T), "nbBits" and "bitsOffset" (U32). A record
    // read from text holds what the text gave; nothing recomputes or checks it.
    class ExtraData : public BaseBitArrayExtraData {
    public:
        ExtraData() : mask(0), nbBits(0), bitsOffset(0) {}
        ExtraData(unsigned bits, unsigned offset)
            : mask(static_cast<T>(~BitArray::runOf<T>(bits, offset))), nbBits(bits), bitsOffset(offset) {}
        ~ExtraData() override {}
        Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
        // Modular 32-bit arithmetic: nbBits 0 gives a last one below the first.
        void getRange(int& first, int& last, int& width) const override {
            first = static_cast<int>(bitsOffset);
            last = static_cast<int>(bitsOffset + nbBits - 1u);
            width = BitArray::widthOf<T>();
        }
        static Descriptor const* getClassDescriptor() {
            static std::atomic<Descriptor const*> cached{nullptr};
            if (Descriptor const* d = cached.load(std::memory_order_acquire)) return d;
            static ClassDescriptorCache cache;
            typedef Tavo::DataPoint::ExtraDataDescriptor<ExtraData> D;
            Descriptor const* d = cache.get<ExtraData, Empty, D>(
                className().get(), &Tavo::DataPoint::ExtraData::getClassDescriptor, [](D& made) {
                    made.addField("mask", &ExtraData::mask);
                    made.addField("nbBits", &ExtraData::nbBits);
                    made.addField("bitsOffset", &ExtraData::bitsOffset);
                });
            if (d) cached.store(d, std::memory_order_release);
            return d;
        }
        static String className() {
            String name("TypedBitArrayExtraData<");
            name += DescriptorHelper<T>::getDescriptor()->getClassName();
            name += ">";
            return name;
        }

        T mask;
        U32 nbBits;
        U32 bitsOffset;
    };
};

template <class T>
Tavo::DataPoint::QueryResult BitArray::getDataPoint(T& word, unsigned nbBits, unsigned bitsOffset) {
    return getDataPointAt<T>(&word, nbBits, bitsOffset);
}

template <class T>
Tavo::DataPoint::QueryResult BitArray::getDataPointAt(void* word, unsigned nbBits, unsigned bitsOffset) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "an 8- to 64-bit word");
    if (!isValidRange<T>(nbBits, bitsOffset)) return Tavo::DataPoint::QueryResult(Instance(), 0);
    Descriptor const* type;
    Tavo::DataPoint::ExtraData* extra;
    if (nbBits == static_cast<unsigned>(widthOf<T>()) && bitsOffset == 0) {
        typedef typename TypedBitArray<Full, T>::ExtraData Record;
        type = TypedBitArrayDescriptor<Full, T>::unique();
        extra = TAVO_NEW("Full BitArray Extra data", Record);
    } else {
        typedef typename TypedBitArray<Partial, T>::ExtraData Record;
        type = TypedBitArrayDescriptor<Partial, T>::unique();
        extra = TAVO_NEW("Partial BitArray Extra data", Record, nbBits, bitsOffset);
    }
    return Tavo::DataPoint::QueryResult(Instance(word, type), nullptr, Tavo::SharedPtr<Tavo::DataPoint::ExtraData>(extra),
                                        1);
}
