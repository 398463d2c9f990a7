#include "dil/connections/ConnectionLibrary.h"

#include "dil/connections/ConnectionDefinitions.h"
#include "dil/connections/GenericTypeHandlerBase.h"
#include "dil/connections/Modifiers.h"
#include "dil/datapoints/BitArray.h"
#include "dil/datapoints/DataPointTranslator.h"
#include "dil/datapoints/DataPointTypes.h"
#include "dil/datapoints/ExtraData.h"

namespace Tavo {

Guid const SHARED_TOPOLOGY_NAME(String("TAVO_TOPOLOGY_V1"));
String const TAVO_SHARED_SYNCHRONIZATION_NAME("TAVO_SHARED_SYNCHRONIZATION");

bool registerConnectionLibrary() {
    bool ok = BitArray::Full::getClassDescriptor() != nullptr;
    ok = BitArray::Partial::getClassDescriptor() != nullptr && ok;
    ok = GenericTypeHandlerBase::SourceType::getClassDescriptor() != nullptr && ok;
    ok = GenericTypeHandlerBase::ConnectionInfo::getClassDescriptor() != nullptr && ok;
    ok = DataPoint::ExtraData::getClassDescriptor() != nullptr && ok;
    ok = DataPointTranslator::getClassDescriptor() != nullptr && ok;
    // The rest of the data point types (views per word, arrays per value type) with them.
    ok = DataPoint::registerDataPointTypes() && ok;
    ok = ConnectionDefinition::getClassDescriptor() != nullptr && ok;
    ok = SyncExchangerConnections::getClassDescriptor() != nullptr && ok;
    ok = Modifiers::ModifierList::getClassDescriptor() != nullptr && ok;
    ok = Modifiers::Modifier::getClassDescriptor() != nullptr && ok;
    ok = Modifiers::Copy::getClassDescriptor() != nullptr && ok;
    ok = Modifiers::None::getClassDescriptor() != nullptr && ok;
    ok = Modifiers::Saturation::getClassDescriptor() != nullptr && ok;
    ok = Modifiers::Scale::getClassDescriptor() != nullptr && ok;
    ok = Modifiers::Threshold::getClassDescriptor() != nullptr && ok;
    return ok;
}

namespace {
bool gConnectionLibraryRegistered = registerConnectionLibrary();
}

}  // namespace Tavo
