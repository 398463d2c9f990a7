// Tavo::AcquisitionBuffer: one step's capture of every acquired signal: a time stamp and a block
// of bytes into which each registered model variable is copied. Buffers circulate between the
// real-time thread (fill) and the acquisition service's thread (updateSources) through the
// service's two queues; a buffer is in the hands of one thread at a time.
//
// Invariants kept by the builder (the service implementation) and relied on by fill:
//   - `sources` is grouped in the order of the TypesCount counters (countF64 entries of 8-byte
//     floats first, ... countChar character entries), then every other entry (bool among them);
//   - the counters sum to at most the number of entries;
//   - each entry's offsetOut plus its value's size lies within `data`.
// build() establishes them from a list of sources.
// Thread-safety: none of its own (see above). Ownership: owns its two lists; points at sources
// it does not own.
#pragma once

#include "infrastructure/acquisition/AcquisitionTypes.h"
#include "system/List.h"
#include "system/Types.h"

namespace Tavo {

class AcquisitionSource;

struct AcquisitionSourceInfos {
    void const* input = nullptr;
    AcquisitionSource const* source = nullptr;
    int offsetOut = 0;
    AcquisitionSourceType::ID typeId = AcquisitionSourceType::INVALID;
};

class AcquisitionBuffer {
public:
    struct TypesCount {
        U16 countF64 = 0, countU64 = 0, countI64 = 0, countF32 = 0, countU32 = 0, countI32 = 0;
        U16 countU16 = 0, countI16 = 0, countU8 = 0, countI8 = 0, countChar = 0;
    };

    AcquisitionBuffer() : timestamp(0), capacity(0), generation(0), mappingID(0) {}
    AcquisitionBuffer(U8 mapping, TypesCount const& counts)
        : typeCounts(counts), timestamp(0), capacity(0), generation(0), mappingID(mapping)
    {
    }

    // Lays the sources out in the order fill expects (sources without an address are skipped),
    // sizes `data` and sets the counters. -1 when more than 65535 sources share one type or
    // memory runs out (the buffer is then empty).
    Status build(List<AcquisitionSource const*> const& list);

    // Copies every entry's current value into `data`: one typed load and store per counted
    // entry, Memory::rawCopy of the source's data size for the tail. Real-time safe.
    void fill();
    // Hands each entry's captured value and the time stamp to its source (fillUserBuffer);
    // logs "fail" for each entry that refuses and goes on.
    void updateSources();

    Status setCapacity(int& value);
    void setTime(U64& time) { timestamp = time; }

    List<U8> data;
    List<AcquisitionSourceInfos> sources;
    TypesCount typeCounts;
    U64 timestamp;
    int capacity;
    // The source set the buffer was built for (its builder's count); a buffer of a replaced
    // set is freed when it comes back instead of circulating again.
    U32 generation;
    U8 mappingID;
};

}  // namespace Tavo
