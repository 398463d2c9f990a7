// PositionedBitDescriptor: the descriptor of bit number mPos (0 least significant .. 7) of the
// byte an Instance points to, registered as "PositionedBit<0>" .. "PositionedBit<7>" with the
// shared "Bit" descriptor as superclass. Reading gives a Boolean; writing sets or clears that one
// bit and leaves the other seven as they were.
// The eight descriptors are made once at framework start-up (registerAllDescriptor) and owned by
// the registry. Thread-safety: stateless; reading or writing a bit is a read-modify-write of one
// byte without a lock, so callers that share the byte serialise their access.
#pragma once

#include "framework/descriptors/BitDescriptor.h"
#include "system/String.h"

class PositionedBitDescriptor : public BitDescriptor {
public:
    // Registers itself under getName(position). The position is not range-checked here; a
    // descriptor made for a position outside 0..7 refuses every get and set.
    explicit PositionedBitDescriptor(int position);
    ~PositionedBitDescriptor() override {}

    // "PositionedBit<%0>" with the position.
    static String getName(int position);
    // The descriptor registered under getName(position); null when none (any position outside
    // 0..7 unless someone registered one).
    static Descriptor const* getPositionDescriptor(int position);
    // Creates those of the eight positioned-bit descriptors that are not registered yet (the
    // first also makes the shared "Bit"); a second call creates nothing.
    static void registerAllDescriptor();

    // Hands the bit, as a Boolean, to the target's own set. -1 when the target is not native or
    // the target refuses a Boolean (the target keeps its value); otherwise the target's answer.
    Status get(Instance const& instance, Instance const& value) const override;
    // Sets the bit from a native source: a Boolean or anything the source's descriptor can give
    // as one, text ("true", "false", numbers) and doubles (true above 0), and integers (true when
    // non-zero). -1, bit unchanged, for a non-native source or one that gives no Boolean.
    Status set(Instance const& instance, Instance const& value) const override;
    int getPosition() const override { return mPos; }

    int mPos;
};

// The same as PositionedBitDescriptor::registerAllDescriptor.
void registerAllBitDescriptors();
