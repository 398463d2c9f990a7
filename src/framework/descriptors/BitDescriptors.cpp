// The bit descriptors ("Bit", "PositionedBit<0>".."PositionedBit<7>"), the bit Instances and the
// registration of the bitset descriptors.
#include <atomic>
#include <utility>

#include "framework/descriptors/Bit.h"
#include "framework/descriptors/BitDescriptor.h"
#include "framework/descriptors/BitsetDescriptor.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/PositionedBitDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/Memory.h"

namespace {

// The constructor accepts any position, so get and set test it here before they shift by it.
bool isValidPosition(int position) { return position >= 0 && position < 8; }

bool isNativeValue(Instance const& value)
{
    // The order matters: the descriptor is tested for null before it is asked whether it is
    // native.
    return value.instance != nullptr && value.descriptor != nullptr && value.descriptor->isNative();
}

// The source as a Boolean: its own get into a Boolean, else a Boolean set from it (text and
// doubles), else through a double for the integer types (non-zero is true).
bool toBoolean(Instance const& source, bool& result)
{
    Descriptor const* boolean = DescriptorHelper<bool>::getDescriptor();
    bool b = false;
    Instance target(&b, boolean);
    // Both attempts write into b through target, and b is read only after one of them reports
    // success. The caller's result stays untouched when every conversion fails.
    if (source.descriptor->get(source, target) == STATUS_SUCCESS ||
        boolean->set(target, source) == STATUS_SUCCESS) {
        result = b;
        return true;
    }
    Descriptor const* real = DescriptorHelper<double>::getDescriptor();
    double d = 0.0;
    if (real->set(Instance(&d, real), source) == STATUS_SUCCESS) {
        // An integer 3 arrives as 3.0 and gives true; only zero gives false.
        result = d != 0.0;
        return true;
    }
    return false;
}

// The sequence counts from 0, so N + 1 turns 0..63 into widths 1..64. The comma fold runs left to
// right, which keeps the registration in ascending order.
template <unsigned... N>
void registerBitsets(std::integer_sequence<unsigned, N...>)
{
    (BitsetDescriptor<N + 1>::unique(), ...);
}

}  // namespace

Descriptor const* BitDescriptor::unique()
{
    static String const name("Bit");
    return getUniqueDescriptor<BitDescriptor>(name);
}

// The superclass argument calls BitDescriptor::unique(), so "Bit" is obtained before the base part
// of a positioned descriptor is built.
PositionedBitDescriptor::PositionedBitDescriptor(int position)
    : BitDescriptor(getName(position), BitDescriptor::unique()), mPos(position)
{
}

String PositionedBitDescriptor::getName(int position)
{
    return String::format("PositionedBit<%0>", position);
}

Descriptor const* PositionedBitDescriptor::getPositionDescriptor(int position)
{
    return Descriptors::get(getName(position));
}

void PositionedBitDescriptor::registerAllDescriptor()
{
    // The scope spans the look-up and the creation of all eight positions. A position already
    // found by name is skipped, so repeated calls add nothing, and the new pointers are not kept
    // because later code finds them by name.
    DescriptorCreationScope scope;
    for (int position = 0; position < 8; ++position)
        if (getPositionDescriptor(position) == nullptr)
            TAVO_NEW("PositionedBitDescriptor", PositionedBitDescriptor, position);
}

void registerAllBitDescriptors() { PositionedBitDescriptor::registerAllDescriptor(); }

Status PositionedBitDescriptor::get(Instance const& instance, Instance const& value) const
{
    if (!isValidPosition(mPos) || instance.instance == nullptr || !isNativeValue(value))
        return STATUS_FAILURE;
    // With the byte 0x28 and position 3, the shift gives 5 and its lowest bit is 1, so the bit
    // reads true. The target's own descriptor then converts that Boolean to the target's type.
    bool bit = (*static_cast<unsigned char const*>(instance.instance) >> mPos) & 1u;
    Status status = value.descriptor->set(value, Instance(&bit, DescriptorHelper<bool>::getDescriptor()));
    return status == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status PositionedBitDescriptor::set(Instance const& instance, Instance const& value) const
{
    if (!isValidPosition(mPos) || instance.instance == nullptr || !isNativeValue(value))
        return STATUS_FAILURE;
    bool bit = false;
    // The conversion comes before the byte is touched, so a refused value leaves the byte as it
    // was.
    if (!toBoolean(value, bit)) return STATUS_FAILURE;
    unsigned char& byte = *static_cast<unsigned char*>(instance.instance);
    unsigned char mask = static_cast<unsigned char>(1u << mPos);
    // Position 3 has mask 0x08: setting turns 0x21 into 0x29, clearing turns it back. The whole
    // byte is read and written back without atomicity, so callers must serialise writers of
    // neighbouring bits.
    byte = bit ? static_cast<unsigned char>(byte | mask) : static_cast<unsigned char>(byte & ~mask);
    return STATUS_SUCCESS;
}

Instance Bit::getOffsetInstance(unsigned char* buffer, unsigned int, unsigned int offset)
{
    // The eight positioned descriptors never change once registered: looked up once each, then
    // one load per call.
    static std::atomic<Descriptor const*> positions[8] = {};
    int position = static_cast<int>(offset % 8);
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the descriptor behind it. Threads that meet an empty slot together merely repeat the
    // look-up.
    Descriptor const* type = positions[position].load(std::memory_order_acquire);
    if (type == nullptr) {
        // Registered on first use when start-up has not done it yet (idempotent).
        if (PositionedBitDescriptor::getPositionDescriptor(position) == nullptr)
            PositionedBitDescriptor::registerAllDescriptor();
        type = PositionedBitDescriptor::getPositionDescriptor(position);
        // A null result is not cached, so the next call tries again.
        if (type != nullptr) positions[position].store(type, std::memory_order_release);
    }
    // Offset 13 gives byte 1 and position 5.
    return Instance(buffer + offset / 8, type);
}

Instance Bit::getInstance(BitrefBase const* reference)
{
    if (reference == nullptr) return Instance();
    // The size is passed as 0 because getOffsetInstance ignores it; nothing here checks the offset
    // against the buffer, so the reference must name a bit inside it.
    return getOffsetInstance(reference->getBitBuffer(), 0, reference->getBitOffset());
}

void registerAllBitsetDescriptors()
{
    registerBitsets(std::make_integer_sequence<unsigned, 64>());
}
