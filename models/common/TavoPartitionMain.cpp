// Process entry of a partition executable (see TavoPartitionMain.h).
#include "common/TavoPartitionMain.h"

#include <stdio.h>

#include "common/TavoPartition.h"
#include "dil/subsystem/SyncExchangerManagerTranslator.h"
#include "executive/TavoMain.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "infrastructure/roots/Root.h"
#include "infrastructure/services/Services.h"
#include "phasor/ProcessRootHooks.h"

namespace {

TavoModelRegisterFn gRegisterModel = nullptr;

void* registerForRun() { return TavoPartition_RegisterForRun(gRegisterModel); }

Tavo::SharedPtr<BaseGlobalRoot>& holder() {
    static Tavo::SharedPtr<BaseGlobalRoot> h;
    return h;
}

}  // namespace

extern "C" {

int TavoPartition_AttachProcessRoot(void) {
    // The blocks reach the root through these hooks from their first registration call.
    Orvo::SFun::installProcessRootHooks();
    // The log has said why (a refused settings file or setting, a missing folder): the start ends
    // here, before anything is registered or contacted on defaults the user did not choose.
    if (System::initialize() != STATUS_SUCCESS) {
        String why = System::getStartRefusal();
        fprintf(stderr, "Process root: the start is refused: %s\n",
                why.isEmpty() ? "the installation folder cannot be determined" : why.get());
        return -2;
    }
    holder() = GlobalRoot::attach(0);
    Root* root = holder() ? holder()->getAsRoot() : nullptr;
    if (root == nullptr) {
        holder().clear();
        fprintf(stderr, "Process root: cannot register with the machine root; no service is available\n");
        return -1;
    }
    root->saveInfosToFile();
    Tavo::AcquisitionRoot::install(root, root);
    return 0;
}

void TavoPartition_ReleaseProcessRoot(void) {
    Tavo::SharedPtr<BaseGlobalRoot>& h = holder();
    if (!h) return;
    Tavo::AcquisitionRoot::install(nullptr, nullptr);
    // Threaded services (acquisition, parameters, solver) stop before the root goes.
    if (Root* root = h->getAsRoot()) {
        if (Services* services = root->getServices()) {
            services->uninitialize();
            services->stopRemaining();
        }
    }
    h.clear();
}

int TavoPartitionMain(int argc, char** argv, TavoModelRegisterFn registerModel, int numSampleTimes) {
    // The subsystem exchangers are part of the exchange manager from its creation on.
    if (!Tavo::installSubsystemExchangers()) {
        fprintf(stderr, "Exchange manager: the subsystem exchangers cannot be installed\n");
        return 1;
    }
    if (TavoPartition_AttachProcessRoot() == -2) return 1;
    gRegisterModel = registerModel;
    const TavoPartitionEntry entry = {registerForRun, numSampleTimes};
    int status = TavoProcessMain(argc, argv, &entry);
    TavoPartition_ReleaseProcessRoot();
    return status;
}

}  // extern "C"
