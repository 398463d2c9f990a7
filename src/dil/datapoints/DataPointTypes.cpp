/*
 * Brings the data point descriptors into being by asking for each one. registerDataPointTypes is
 * the entry; registerBitViews covers one word type and registerArrays a list of item types.
 * Failures are gathered in one flag and do not stop the later registrations.
 */
#include "dil/datapoints/DataPointTypes.h"

#include "dil/datapoints/BaseLargeArrayDescriptor.h"
#include "dil/datapoints/BitArray.h"
#include "dil/datapoints/DataPointTranslator.h"
#include "dil/datapoints/ExtraData.h"
#include "dil/datapoints/VectorDescriptor.h"
#include "framework/descriptors/BaseVectorDescriptor.h"

bool BitArray::Full::registrator = BitArray::Full::getClassDescriptor() != nullptr;
bool BitArray::Partial::registrator = BitArray::Partial::getClassDescriptor() != nullptr;

namespace Tavo {
namespace DataPoint {

namespace {

template <class T>
bool registerBitViews() {
    bool ok = TypedBitArrayDescriptor<BitArray::Full, T>::unique() != nullptr;
    // The call stands left of &&, so it runs even when ok is already false; the other way round,
    // one failure would skip the rest.
    ok = TypedBitArrayDescriptor<BitArray::Partial, T>::unique() != nullptr && ok;
    ok = TypedBitArray<BitArray::Full, T>::ExtraData::getClassDescriptor() != nullptr && ok;
    ok = TypedBitArray<BitArray::Partial, T>::ExtraData::getClassDescriptor() != nullptr && ok;
    return ok;
}

template <class... T>
bool registerArrays() {
    // The fold takes the types in order, registering each before looking its large array up by
    // name. registerArrayTypes returns nothing, so that lookup supplies the result.
    bool ok = true;
    ((registerArrayTypes(DescriptorHelper<T>::getDescriptor()),
      ok = Descriptors::get(LargeArrayDescriptor::getName(DescriptorHelper<T>::getDescriptor())) != nullptr && ok),
     ...);
    return ok;
}

}  // namespace

bool registerDataPointTypes() {
    // ExtraData and BitArrayDescriptor are asked for before registerBitViews, whose classes have
    // them as superclasses.
    bool ok = ExtraData::getClassDescriptor() != nullptr;
    ok = BitArray::Full::getClassDescriptor() != nullptr && ok;
    ok = BitArray::Partial::getClassDescriptor() != nullptr && ok;
    ok = BitArrayDescriptor::unique() != nullptr && ok;
    ok = registerBitViews<unsigned char>() && ok;
    ok = registerBitViews<unsigned short>() && ok;
    ok = registerBitViews<unsigned int>() && ok;
    ok = registerBitViews<unsigned long long>() && ok;
    ok = BaseVectorDescriptor::unique() != nullptr && ok;
    ok = BaseLargeArrayDescriptor::unique() != nullptr && ok;
    ok = DataPointTranslator::getClassDescriptor() != nullptr && ok;
    ok = registerArrays<double, unsigned long long, long long, float, unsigned int, int, unsigned short, short,
                        unsigned char, signed char, char>() &&
         ok;
    return ok;
}

}  // namespace DataPoint
}  // namespace Tavo
