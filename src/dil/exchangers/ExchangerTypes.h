// Registers every reflected type of the exchanger base and the drivers by name, in this order:
// "ThreadModes", "ThreadMode", "Tavo::ExecutionMode", "RTMethod", "Tavo::SyncExchangerTranslator",
// "SyncExchangerFileToTransferStep", "SyncExchangerFileToTransfer", "Tavo::SyncExchangerConfig",
// "::Driver::DriverIdentifierBase", "::Driver::DriverIdentification", "Driver::ETHERNET_ADAPTER",
// "Driver::NOMINAL_FREQUENCY", "StepTimings", "OverrunStats", "Driver::EventType", then
// "Driver::PropertyTree" with its children's link and list types. Runs at start-up; code that
// links the layer statically calls it (or links this unit) so that peers' texts and descriptor
// links find every type. True when every descriptor exists. Thread-safe.
#pragma once

namespace Tavo {

bool registerExchangerTypes();

}  // namespace Tavo
