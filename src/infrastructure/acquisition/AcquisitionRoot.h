// AcquisitionRoot: where the acquisition classes find the process root until the process root
// of its own exists: the object tree root under which the service places "acquisitionSources"
// and the service host through which "DataAcquisition/DataAcquisition" is looked up. The owner
// of the process root installs it at start-up, before getAcquisitionService.
// Thread-safety: install before the first use; the pointers are read atomically. Ownership: the
// root stays the installer's; install(nullptr, nullptr) before destroying it.
#pragma once

#include "system/String.h"

class Objects;
class Service;
class ServiceHost;

namespace Tavo::AcquisitionRoot {

void install(Objects* root, ServiceHost* host);
// The tree root; null, after logging "Global root not initialized", when none is installed.
Objects* getRoot();
// The service of that two-part name; null without a root or when the host has none.
Service* getServiceInstance(String const& name);

}  // namespace Tavo::AcquisitionRoot
