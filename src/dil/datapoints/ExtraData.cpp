#include "dil/datapoints/ExtraData.h"

#include "dil/datapoints/DataPointTypes.h"

namespace Tavo {
namespace DataPoint {

// Registering every kind here, with the base, makes any process that can hold extra data able to
// rebuild every kind a peer sends, before it made one itself.
bool ExtraData::registrator = registerDataPointTypes();

Descriptor const* ExtraData::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* ExtraData::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ExtraData, Empty, ExtraDataDescriptor<ExtraData>>("Tavo::DataPoint::ExtraData", nullptr);
}

TaggedData const* TaggedData::from(ExtraData const* extra) {
    if (extra == nullptr || extra->getDescriptor() != ExtraData::getClassDescriptor()) return nullptr;
    return dynamic_cast<TaggedData const*>(extra);
}

}  // namespace DataPoint
}  // namespace Tavo
