// The phasor block, its entry points and its callbacks (see the header).
#include "phasor/TvOrvo.h"

#include <errno.h>
#include <string.h>

#include "framework/reflection/Descriptors.h"
#include "framework/reflection/GenericEnumDescriptor.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "phasor/ConfigurationFiles.h"
#include "phasor/GridletApi.h"
#include "simulink/SimulinkCode.h"
#include "simulink/SimulinkHook.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"
#include "system/Stringizer.h"

namespace Orvo {
namespace SFun {

namespace {
// Connects the simulation engine's callbacks to one block object per SimStruct. The entry point
// fills the callback table; sizing creates the block, stores it as user data and builds its
// parameters, root reference and operation mode. Later callbacks fetch the block and forward to
// the mode, which does the actual work. The block's error is the shared state: sfun_error sets it,
// a signalled error stops further mode calls until termination, and reportError shows it once.
// Termination ends the mode, drops the root and deletes the block.
int gThreadBudget = 8;
}  // namespace

// Looks for a registered descriptor first and creates one only when there is none, so a second
// descriptor of the same name is not made. A failed allocation leaves the cache null, and the next
// call tries again.
Descriptor const* getOperationModeOptionDescriptor() {
    static Descriptor const* cached = nullptr;
    if (cached == nullptr) {
        cached = Descriptors::get(String("OperationModeOption"));
        if (cached == nullptr)
            cached = new (std::nothrow) GenericEnumDescriptor<OperationModeOption>(
                String("OperationModeOption"), String("UNKNOWN = 0, SIMULATE_ONLY, POWERFLOW_ONLY, POWERFLOW_AND_SIMULATE"));
    }
    return cached;
}

namespace {
// Its initialiser runs during static initialisation, so the descriptor exists before a mask
// parameter of this enumeration is read.
bool const operationModeOptionRegistrator = getOperationModeOptionDescriptor() != nullptr;
}

// The newest message replaces the one held; the older text is logged first, since it would
// otherwise be lost.
SfunStatus sfun_error(String const& message, TvOrvo& block) {
    if (block.errorSignaled()) Log::error("[ORVO]sfun error already signaled (%0)", block.getError().getText());
    block.setError(Error(message));
    return STATUS_FAILURE;
}

// Success is granted only while the block has no error. A helper that set an error without passing
// on its status therefore still makes its caller fail here.
SfunStatus sfun_success(TvOrvo& block) {
    if (block.errorSignaled()) {
        Log::error("[ORVO]sfun error already signaled : converting success to error");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

void clearError(TvOrvo& block) { block.setError(Error()); }

int TvOrvo::threadBudget() { return gThreadBudget; }
// The budget is one value for the whole process, shared by its blocks, and is kept at 1 or more: 0
// and -3 both become 1.
void TvOrvo::setThreadBudget(int n) { gThreadBudget = n < 1 ? 1 : n; }

TvOrvo::TvOrvo() {
    // The error is shown through this block's interface: a block that fails after sizing stops
    // the model instead of leaving it running with frozen outputs.
    error.bindTo(this);
    System::initialize();
}

TvOrvo::~TvOrvo() {
    root.reset();
    log.disable();
    delete params;
    params = nullptr;
    delete mode;
    mode = nullptr;
}

String TvOrvo::modelname() const { return simulink ? simulink->getModelName() : String(); }

// Asks for the process root directly instead of using the block's own reference, so it can answer
// before the block has attached; without a root the result is empty.
String TvOrvo::baseurl() const
{
    Tavo::SharedPtr<BaseGlobalRoot> holder = BaseGlobalRoot::getGlobalRoot();
    Root* root = holder ? holder->getAsRoot() : nullptr;
    return root != nullptr ? root->getName().getBaseName() : String();
}

// The steps depend on each other: the log needs the Simulink interface, reading needs the
// parameter object and the declared count, and the mode is chosen from the value read. The first
// failure returns its own message and skips the rest, so mode may still be null afterwards.
Expected TvOrvo::initialize() {
    if (simulink == nullptr) return Expected(STATUS_FAILURE, "Simulink interface not properly initialized");
    log.initialize(simulink, "Gridlet.log", "ORVO");
    Parameters* made = new (std::nothrow) Parameters();
    if (made == nullptr) return Expected(STATUS_FAILURE, "could not instanciate Matlab parameter interface");
    delete params;
    params = made;
    params->clear();
    if (!root.attach(0)) return Expected(STATUS_FAILURE, "cannot find TvTargetD");
    if (simulink->setParameterCount(Parameters::COUNT) == STATUS_FAILURE)
        return Expected(STATUS_FAILURE, "Simulink signals mismatched parameters");
    if (params->read(*this) == STATUS_FAILURE) return Expected(STATUS_FAILURE, "cannot read parameters from the mask");
    int option = 0;
    if (get<int>(Parameters::OPERATION_MODE, *params, option, *this) == STATUS_FAILURE)
        return Expected(STATUS_FAILURE, "unknown simulation mode");
    // The new mode is created before the old one is deleted. A null result for an option the
    // factory does not know is stored too, so no stale mode stays behind.
    AbstractOperationMode* made2 = OperationModeFactory::create(option, *this);
    delete mode;
    mode = made2;
    if (mode == nullptr) return Expected(STATUS_FAILURE, "unknown mode of operation");
    return Expected(STATUS_SUCCESS);
}

void TvOrvo::initializeSizes() {
    Expected e = initialize();
    if (has_failed(e)) {
        // Goes straight to the interface, as there may be no mode to act on; with a null interface
        // there is nowhere to show the message.
        if (simulink) simulink->setErrorStatus(String::format("Gridlet : Failed to initalize, %0", e.get_error_message()));
        return;
    }
    mode->doInitializeSizes();
}

void TvOrvo::initializeSampleTimes() {
    if (mode != nullptr && !error.signaled()) mode->doInitializeSampleTimes();
}

// Shows an error once: dismissing it keeps it signalled, so the mode calls stay blocked, but later
// calls return here without displaying it again.
void TvOrvo::reportError() {
    if (!error.signaled() || error.dismissed()) return;
    error.display();
    Log::error("[ORVO]%0", error.getText());
    error.dismiss();
}

void TvOrvo::initializeConditions() {
    // An error left by sizing or sample times skips the mode and is reported below. Otherwise the
    // mode runs, and the report follows only if it signalled an error.
    if (!error.signaled()) {
        if (mode == nullptr) return;
        mode->doInitializeConditions();
        if (!error.signaled()) return;
    }
    reportError();
}

void TvOrvo::start() {
    if (mode == nullptr || error.signaled()) return;
    mode->doPreStart();
    // Checked again because doPreStart may have signalled an error; the log section is then not
    // opened and doStart is not run.
    if (mode != nullptr && !error.signaled()) {
        section.startSection(mode->title());
        mode->doStart();
    }
    // Reported here as well: a block whose conditions the model does not initialise still
    // stops the model's start instead of running with outputs that never move.
    reportError();
}

void TvOrvo::output(int) {
    // After a failure the remaining steps do nothing, so the outputs keep what was last written to
    // them.
    if (mode == nullptr || error.signaled()) return;
    mode->doOutput();
    reportError();
}

void TvOrvo::terminate() {
    if (error.signaled() && !error.dismissed()) Log::error("[ORVO]%0", error.getText());
    // Cleared so that the mode can terminate normally: while an old error is signalled,
    // sfun_success would turn its results into failures. The text was logged above unless it had
    // already been shown.
    error.reset();
    if (mode != nullptr) {
        // Has to come before the mode is deleted, since the mode supplies the prefix of the
        // measurements file.
        logThreadAdjuster();
        mode->doTerminate();
        delete mode;
        mode = nullptr;
        // An error raised while terminating is logged and cleared here, not displayed through the
        // interface.
        if (error.signaled() && !error.dismissed()) {
            Log::error("[ORVO]%0", error.getText());
            error.reset();
        }
    }
    section.endSection();
    // Released after the mode has terminated, because its clean-up may still look up services
    // through the root.
    root.reset();
}

// Both branches switch the adjuster off before the thread count is set, so the count given here is
// a fixed one.
Expected TvOrvo::setupThreading(Service* service, int threads, bool deactivate) {
    threadsAdjuster.setService(service);
    if (deactivate)
        threadsAdjuster.deactivate("it is not available on linux");
    else
        threadsAdjuster.disable();
    if (Gridlet::setCurrentNumberOfThreads(service, threads) == STATUS_FAILURE)
        return Expected(STATUS_FAILURE, "Failed to set number of threads");
    return Expected(STATUS_SUCCESS);
}

// Writes nothing if the adjuster was not started. The measurements file is written only in the
// finished state, and the log text points to it only after a complete write.
void TvOrvo::logThreadAdjuster() const {
    int state = threadsAdjuster.getState();
    if (state == OmpThreadsAdjuster::NOT_STARTED) return;
    String text = threadsAdjuster.GlobalInfos();
    if (state == OmpThreadsAdjuster::FINISHED) {
        String csv = (mode ? mode->configFiles().prefix() : String("model")) + "_ThreadOptimization.csv";
        File file;
        if (file.open(Path(csv), File::Mode::OVERWRITE) == STATUS_FAILURE) {
            Log::error("[ORVO]could not open %0 to export measurements for # of thread optimization. Is the file "
                       "opened in an editor?",
                       csv);
        } else if (file.writeText(threadsAdjuster.CsvInfos()) == STATUS_FAILURE) {
            // A short file is not the measurements: it is not pointed to.
            String cause(strerror(errno));
            // The cause was copied from errno before this close, which may change errno.
            file.close();
            Log::error("[ORVO]could not write %0 with the measurements for # of thread optimization (%1)", csv,
                       cause);
        } else {
            file.close();
            text += String::format(" (cf. %0 for measurements)", csv);
        }
    }
    if (state != OmpThreadsAdjuster::ADJUSTING) text += String("\n  -> ") + threadsAdjuster.SimulationThreadInfos();
    Log::info("[ORVO]%0", text);
}

}  // namespace SFun
}  // namespace Orvo

namespace Orvo_NS {

typedef Orvo::SFun::TvOrvo OrvoBlock;

// The factory handed to the hook: a SimulinkCode over the structure.
Simulink* getSimulinkInterface(void* simStruct) { return SimulinkCode::create(simStruct); }

void mdlInitializeSizes(SimStruct* S) {
    OrvoBlock* block = new (std::nothrow) OrvoBlock();
    // Stored even when null: the later callbacks test this pointer and do nothing without a block.
    sfSetUserData(S, block);
    if (block == nullptr) {
        sfSetErrorStatus(S, "Gridlet : Failed to initalize, out of memory");
        return;
    }
    SimulinkHook::get().initialize(&getSimulinkInterface);
    // Has to precede initializeSizes, whose initialisation fails while the Simulink interface is
    // null.
    block->initializeSimulink(S);
    block->initializeSizes();
    // The flag is added to the options already set, so those made during sizing are kept.
    sfSetOptions(S, sfGetOptions(S) | 0x200000u);
}

// The callbacks after sizing find no block only when it could not be made (reported then).
#define TAVO_ORVO_BLOCK(S) static_cast<OrvoBlock*>(sfGetUserData(S))
void mdlInitializeSampleTimes(SimStruct* S) {
    if (OrvoBlock* b = TAVO_ORVO_BLOCK(S)) b->initializeSampleTimes();
}
void mdlInitializeConditions(SimStruct* S) {
    if (OrvoBlock* b = TAVO_ORVO_BLOCK(S)) b->initializeConditions();
}
void mdlStart(SimStruct* S) {
    if (OrvoBlock* b = TAVO_ORVO_BLOCK(S)) b->start();
}
void mdlOutputs(SimStruct* S, int tid) {
    if (OrvoBlock* b = TAVO_ORVO_BLOCK(S)) b->output(tid);
}
// Forwards the task identifier as it came; like the other callbacks it does nothing without a
// block.
void mdlUpdate(SimStruct* S, int tid) {
    if (OrvoBlock* b = TAVO_ORVO_BLOCK(S)) b->update(tid);
}
void mdlTerminate(SimStruct* S) {
    if (OrvoBlock* b = TAVO_ORVO_BLOCK(S)) {
        // terminate runs before the deletion because it logs pending errors and lets the mode
        // finish, which the destructor alone does not do.
        b->terminate();
        delete b;
    }
    // Clears the pointer to the deleted block, so a later callback finds null instead of freed
    // memory.
    sfSetUserData(S, nullptr);
}
#undef TAVO_ORVO_BLOCK

}  // namespace Orvo_NS

// Only fills the callback table; the block itself is created when the engine calls
// mdlInitializeSizes.
extern "C" void TvOrvo(SimStruct* S) {
    S->mdlInitializeSizes = Orvo_NS::mdlInitializeSizes;
    S->mdlInitializeSampleTimes = Orvo_NS::mdlInitializeSampleTimes;
    S->mdlInitializeConditions = Orvo_NS::mdlInitializeConditions;
    S->mdlStart = Orvo_NS::mdlStart;
    S->mdlOutputs = Orvo_NS::mdlOutputs;
    S->mdlUpdate = Orvo_NS::mdlUpdate;
    S->mdlTerminate = Orvo_NS::mdlTerminate;
}

// A second entry name that registers the same callbacks.
extern "C" void Orvo_initialize(SimStruct* S) { TvOrvo(S); }
