/*
 * Supplies a process-wide root that hands out one acquisition service, and takes both away again.
 * Installation puts the root in place before constructing the service, then lets the root's lookup
 * find it. Removal needs a preceding installation, because it dereferences the root pointer
 * unchecked.
 */
#include "acquisition_root_fixture.h"

#include "framework/reflection/RootObjects.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/services/ServiceHost.h"

namespace SimCoreTest {

namespace {
class FakeRoot : public RootObjects, public ServiceHost {
public:
    // Matches the whole name exactly; until `service` is assigned, even the matching name yields
    // null.
    Service* getServiceInstance(String const& name) override {
        return name == "DataAcquisition/DataAcquisition" ? service : nullptr;
    }
    Services* getServices() override { return nullptr; }
    Service* service = nullptr;
};
FakeRoot* gRoot = nullptr;
Tavo::Acquisition* gService = nullptr;
}  // namespace

void installAcquisitionRoot() {
    System::initialize();
    gRoot = new FakeRoot();
    Tavo::AcquisitionRoot::install(gRoot, gRoot);
    // The service places its container under the installed root.
    gService = new Tavo::Acquisition();
    gRoot->service = gService;
}

void removeAcquisitionRoot() {
    Tavo::AcquisitionRoot::install(nullptr, nullptr);
    delete gService;
    gService = nullptr;
    gRoot->deleteAllObjects();
    delete gRoot;
    gRoot = nullptr;
}

// Answers false instead of dereferencing null before installation and after removal.
bool hasSource(char const* name) { return gService != nullptr && gService->getSource(String(name)) != nullptr; }

}  // namespace SimCoreTest
