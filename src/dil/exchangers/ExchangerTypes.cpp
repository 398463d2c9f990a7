#include "dil/exchangers/ExchangerTypes.h"

#include "dil/drivers/DriverIdentification.h"
#include "dil/drivers/PropertyTree.h"
#include "dil/exchangers/StepRecords.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/SyncExchangerMonitoring.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "dil/exchangers/ThreadModes.h"

namespace Tavo {

namespace {
bool const gRegistered = registerExchangerTypes();
}

bool registerExchangerTypes() {
    Descriptor const* const types[] = {
        ThreadModes::getClassDescriptor(),
        ThreadMode::getClassDescriptor(),
        ExecutionMode::getClassDescriptor(),
        SyncExchangerMonitoring::RTMethod::getClassDescriptor(),
        SyncExchangerTranslator::getClassDescriptor(),
        SyncExchangerFileToTransferStep::getClassDescriptor(),
        SyncExchangerFileToTransfer::getClassDescriptor(),
        SyncExchangerConfig::getClassDescriptor(),
        Driver::DriverIdentifierBase::getClassDescriptor(),
        Driver::DriverIdentification::getClassDescriptor(),
        Driver::ETHERNET_ADAPTER::getClassDescriptor(),
        Driver::NOMINAL_FREQUENCY::getClassDescriptor(),
        StepTimings::getClassDescriptor(),
        OverrunStats::getClassDescriptor(),
        Driver::EventType::getClassDescriptor(),
        Driver::PropertyTree::getClassDescriptor(),
    };
    for (Descriptor const* type : types)
        if (type == nullptr) return false;
    return true;
}

}  // namespace Tavo
