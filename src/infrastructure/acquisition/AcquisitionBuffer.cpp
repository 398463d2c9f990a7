/*
 * Packs the values of many model variables into one block of bytes and gives them back to their
 * sources. build fixes the layout: it walks the type groups, gives each source the next free
 * offset and counts the members of each group. fill then trusts those counters to choose the copy
 * width and never looks at an entry's type, so the two must agree on the order. updateSources
 * walks the same entries the other way.
 */
#include "infrastructure/acquisition/AcquisitionBuffer.h"

#include <cstring>

#include "infrastructure/acquisition/AcquisitionSource.h"
#include "system/Log.h"
#include "system/Memory.h"

namespace Tavo {

namespace {

// The fixed-size groups in the order of the counters, with their widths.
struct Group {
    AcquisitionSourceType::ID id;
    U32 width;
    U16 AcquisitionBuffer::TypesCount::*count;
};
typedef AcquisitionBuffer::TypesCount TC;
// Rows run from wide to narrow, so every counted value lands at an offset that is a multiple of
// its width. fill adds the counters up per width; a row moved among rows of another width would
// make it copy the wrong number of bytes.
constexpr Group kGroups[] = {
    {AcquisitionSourceType::F64, 8, &TC::countF64}, {AcquisitionSourceType::U64, 8, &TC::countU64},
    {AcquisitionSourceType::I64, 8, &TC::countI64}, {AcquisitionSourceType::F32, 4, &TC::countF32},
    {AcquisitionSourceType::U32, 4, &TC::countU32}, {AcquisitionSourceType::I32, 4, &TC::countI32},
    {AcquisitionSourceType::U16, 2, &TC::countU16}, {AcquisitionSourceType::I16, 2, &TC::countI16},
    {AcquisitionSourceType::U8, 1, &TC::countU8},   {AcquisitionSourceType::I8, 1, &TC::countI8},
    {AcquisitionSourceType::Char, 1, &TC::countChar},
};

// The size is compared as well as the type: a source whose size differs from the group's width
// goes to the tail, where its own size is used.
bool inGroup(AcquisitionSource const* source, Group const& group)
{
    return source->getTypeId() == group.id && source->getDataSize() == group.width;
}

bool inAnyGroup(AcquisitionSource const* source)
{
    for (Group const& g : kGroups)
        if (inGroup(source, g)) return true;
    return false;
}

template <int W>
inline void copyWidth(AcquisitionSourceInfos const* entry, U8* data, int n)
{
    for (int i = 0; i < n; ++i, ++entry) std::memcpy(data + entry->offsetOut, entry->input, W);
}

}  // namespace

// Example: a one-byte bool, a U16, an F32 and an F64, listed in that order, get offsets 14, 12, 8
// and 0, and data takes 15 bytes.
Status AcquisitionBuffer::build(List<AcquisitionSource const*> const& list)
{
    sources.clear();
    data.clear();
    typeCounts = TypesCount();
    int offset = 0;
    auto add = [&](AcquisitionSource const* source) {
        AcquisitionSourceInfos info;
        info.input = source->_input;
        info.source = source;
        info.offsetOut = offset;
        info.typeId = source->getTypeId();
        offset += static_cast<int>(source->getDataSize());
        return sources.pushBackItem(info) != nullptr;
    };
    bool ok = true;
    for (Group const& g : kGroups) {
        int count = 0;
        for (AcquisitionSource const* source : list) {
            // An unbound source (made by reflection) has nothing to read.
            if (source == nullptr || source->_input == nullptr || !inGroup(source, g)) continue;
            ok = ok && add(source);
            ++count;
        }
        // The counters are 16 bits wide: 65536 would be stored as 0 and fill would take the
        // entries for those of the next group.
        if (count > 0xFFFF) ok = false;
        typeCounts.*(g.count) = static_cast<U16>(count);
    }
    // The tail has no counter, hence no limit of 65535.
    for (AcquisitionSource const* source : list)
        if (source && source->_input && source->getDataSize() > 0 && !inAnyGroup(source)) ok = ok && add(source);
    if (ok && offset > 0) {
        U8* room = data.addItems(offset);
        if (room == nullptr) ok = false;
        else std::memset(room, 0, static_cast<size_t>(offset));
    }
    if (!ok) {
        sources.clear();
        data.clear();
        typeCounts = TypesCount();
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

void AcquisitionBuffer::fill()
{
    AcquisitionSourceInfos const* entry = sources.begin();
    U8* bytes = data.begin();
    TypesCount const& c = typeCounts;
    int n8 = c.countF64 + c.countU64 + c.countI64;
    int n4 = c.countF32 + c.countU32 + c.countI32;
    int n2 = c.countU16 + c.countI16;
    int n1 = c.countU8 + c.countI8 + c.countChar;
    copyWidth<8>(entry, bytes, n8);
    entry += n8;
    copyWidth<4>(entry, bytes, n4);
    entry += n4;
    copyWidth<2>(entry, bytes, n2);
    entry += n2;
    copyWidth<1>(entry, bytes, n1);
    entry += n1;
    // The size is read from the source at each step, so it must stay what it was in build, or the
    // copy leaves its slot.
    for (AcquisitionSourceInfos const* end = sources.end(); entry < end; ++entry)
        Memory::rawCopy(entry->input, entry->source->getDataSize(), bytes + entry->offsetOut);
}

void AcquisitionBuffer::updateSources()
{
    for (AcquisitionSourceInfos const& entry : sources) {
        AcquisitionSource* source = const_cast<AcquisitionSource*>(entry.source);
        if (source->fillUserBuffer(data.begin() + entry.offsetOut, timestamp) == STATUS_FAILURE) Log::error("fail");
    }
}

Status AcquisitionBuffer::setCapacity(int& value)
{
    capacity = value;
    return STATUS_SUCCESS;
}

}  // namespace Tavo
