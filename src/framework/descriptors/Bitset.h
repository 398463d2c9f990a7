// Bitset<NBits>: a set of NBits bits (1 to 64) stored in the smallest unsigned word that holds
// them (Bitset_size<N>::Type: U8 up to 8 bits, U16 up to 16, U32 up to 32, else U64), bit 0 the
// least significant. Positions at or beyond NBits read false and are never written.
// Bitref names one bit of a bitset as a BitrefBase, so Bit::getInstance reaches it as a Boolean.
// A plain value: not synchronised; the owner guards it.
#pragma once

#include <type_traits>

#include "framework/descriptors/Bit.h"
#include "system/Types.h"

template <U32 N>
struct Bitset_size {
    static_assert(N >= 1 && N <= 64, "bitsets hold 1 to 64 bits");
    static constexpr U32 NbBits = N;
    typedef std::conditional_t<N <= 8, U8, std::conditional_t<N <= 16, U16, std::conditional_t<N <= 32, U32, U64>>>
        Type;
};

template <U32 NBits>
class Bitset {
public:
    typedef typename Bitset_size<NBits>::Type fieldtype;

    // One bit of a bitset, for code that handles bits through BitrefBase.
    class Bitref : public BitrefBase {
    public:
        Bitref(Bitset& owner, U32 position) : mOwner(&owner), mPosition(position) {}
        ~Bitref() override {}
        unsigned char* getBitBuffer() const override { return reinterpret_cast<unsigned char*>(&mOwner->field); }
        unsigned int getBitOffset() const override { return mPosition; }
        unsigned int getBitBufferSize() const override { return sizeof(fieldtype); }
        bool isValid() const { return mPosition < NBits; }
        operator bool() const { return mOwner->get(mPosition); }
        Bitref& operator=(bool value)
        {
            mOwner->set(mPosition, value);
            return *this;
        }

    private:
        Bitset* mOwner;
        U32 mPosition;
    };

    Bitset() : field(0) {}

    bool get(U32 position) const { return position < NBits && ((field >> position) & 1u) != 0; }
    void set(U32 position, bool value)
    {
        if (position >= NBits) return;
        fieldtype mask = static_cast<fieldtype>(fieldtype(1) << position);
        field = value ? static_cast<fieldtype>(field | mask) : static_cast<fieldtype>(field & ~mask);
    }
    // The reference to a bit; for a position beyond NBits it reads false and writes nothing, and
    // isValid() is false (do not hand such a reference to Bit::getInstance).
    Bitref operator[](U32 position) { return Bitref(*this, position); }
    // The bit as a Boolean Instance (Bit::getOffsetInstance); the null Instance beyond NBits.
    Instance getBitInstance(U32 position)
    {
        if (position >= NBits) return Instance();
        return Bit::getOffsetInstance(reinterpret_cast<unsigned char*>(&field), sizeof(fieldtype), position);
    }
    bool operator==(Bitset const& other) const { return field == other.field; }

    fieldtype field;
};
