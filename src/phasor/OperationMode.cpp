// The operation modes and their three strategies (see the header).
#include "phasor/OperationMode.h"

#include <cstdio>
#include <cstdlib>

#include "dil/connections/ConnectionFactory.h"
#include "phasor/FileLoader.h"
#include "phasor/GridletApi.h"
#include "phasor/PowerFlowCache.h"
#include "phasor/PhasorRoot.h"
#include "phasor/ThreadSetup.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/PerformanceCounter.h"
#include "system/Posix.h"
#include "system/Stringizer.h"

namespace Orvo {
namespace SFun {

// Carries a block through its life: sizes, sample times, loading, start, steps and termination,
// with a strategy deciding what start and output do. doInitializeSizes sets the file prefix,
// doPreStart takes the simulation slot and loads block and pinout into it, and the start functions
// then load and initialise the solver in that same slot. The power-flow start saves its solved
// solver to the file that the combined mode later simulates from. Errors are kept on the TvOrvo
// block, so many void steps report only there. An unknown option and a failed allocation both give
// null.
AbstractOperationMode* OperationModeFactory::create(int option, TvOrvo& block) {
    switch (option) {
    case SIMULATE_ONLY: return new (std::nothrow) OperationMode<SimulationStrategy>(block);
    case POWERFLOW_ONLY: return new (std::nothrow) OperationMode<PowerflowStrategy>(block);
    case POWERFLOW_AND_SIMULATE: return new (std::nothrow) OperationMode<PFAndSimStrategy>(block);
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// The mode's shared operations

OperationModeBase::~OperationModeBase() { replaceBlock(nullptr); }

// The mode owns its block, and this is where ownership changes. The new pointer is stored before
// the old block is destroyed, so block_ doesn't refer to a dying object; passing the current block
// again changes nothing. Destruction goes through the descriptor, which knows the object's real
// class.
void OperationModeBase::replaceBlock(Block* b) {
    Block* old = block_;
    block_ = b;
    if (old != nullptr && old != b) old->getDescriptor()->deleteInstance(old);
}

// Fails while no slot is held, that is before doPreStart has taken one or after doTerminate has
// released it; the caller's context is then left untouched.
SfunStatus OperationModeBase::simulation_slot_context(Context& context) const {
    Object const* s = sim_slot_.get();
    if (s == nullptr) return STATUS_FAILURE;
    context = Context(s);
    return STATUS_SUCCESS;
}

void OperationModeBase::doInitializeSizes() {
    ecomps_.unload_all();
    TvOrvo& b = sfun();
    Simulink* s = b.simulink;
    s->setInputPortCount(inputWidths.getCount());
    for (int i = 0; i < inputWidths.getCount(); ++i) s->setInputPortWidth(i, inputWidths[i]);
    s->setOutputPortCount(outputWidths.getCount());
    for (int i = 0; i < outputWidths.getCount(); ++i) s->setOutputPortWidth(i, outputWidths[i]);
    // Three outcomes are folded into one flag: a validator error, an error already on the block,
    // or success. Only success goes on to set the prefix, so a failed read leaves the earlier
    // prefix in place.
    bool found = false;
    Path network;
    Error e = CommonParameterValidator(*b.parameters()).getCommon(Parameters::NETWORK_FILE, network, found);
    bool failed = true;
    if (e.signaled())
        sfun_error(e.getText(), b);
    else if (b.errorSignaled())
        Log::error("[ORVO]sfun error already signaled : converting success to error");
    else
        failed = false;
    if (failed) {
        sfun_error("Failed to read the excel filename", b);
        return;
    }
    // A network file named net.xlsx gives the prefix "net". It names the folder for failed
    // initialisations and is the network name handed to the solver, so this has to run before
    // those steps.
    files_.setPrefix(network.getFilenameWithoutExtension());
    sfun_success(b);
}

// After a failed initialisation the files are moved to a folder derived from the prefix; after a
// good one that folder is deleted, so what it holds comes from a failure and not from an older
// run.
void OperationModeBase::doInitializeConditions() {
    Path backup = getInitErrorDir(files_.prefix());
    if (sfun().errorSignaled())
        moveFilesToDir(files_, backup);
    else
        Posix::deleteFolder(backup);
}

void OperationModeBase::doInitializeSampleTimes() { defaultInitializeSampleTimes(*this); }

void OperationModeBase::doPreStart() {
    TvOrvo& b = sfun();
    String name;
    bool found = false;
    Error e = CommonParameterValidator(*b.parameters()).getCommon(Parameters::SOLVER_NAME, name, found);
    if (e.signaled()) {
        sfun_error(e.getText(), b);
        return;
    }
    // The result isn't tested here: if no slot is held, preStart fails when it asks for the slot's
    // context, and the error ends up on the block.
    sim_slot_.take_first_available(name);
    preStart(*this);
}

void OperationModeBase::doTerminate() {
    sfun_success(sfun());
    // The block goes first, while its slot and component classes still exist: it was decoded into
    // the slot's context and may use descriptors that the external components registered.
    // Unloading or releasing earlier would leave it to be destroyed without them.
    replaceBlock(nullptr);
    ecomps_.unload_all();
    sim_slot_.release();
}

// Loads the block and then the pinout, in that order because a pinout is checked against the block
// already in the mode. The solver file is left to the start functions. The local pointers are
// borrowed; the mode becomes the block's owner inside loadBlockIntoMode.
SfunStatus preStart(OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    ConfigurationFiles const& files = mode.configFiles();
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) return sfun_error("Gridlet/Solver service not found", b);
    bool logging = false;
    if (get<bool>(Parameters::SOLVER_LOGGING, *b.parameters(), logging, b) == STATUS_FAILURE) return STATUS_FAILURE;
    if (Gridlet::setLoggingEnabled(service, logging) == STATUS_FAILURE)
        return sfun_error("Failed to set up logging", b);
    Context context;
    if (mode.simulation_slot_context(context) == STATUS_FAILURE)
        return sfun_error("Failed to get a context in which objects can be created", b);
    Block const* block = nullptr;
    if (loadBlockIntoMode(files.block(), context, mode, block) == STATUS_FAILURE) return STATUS_FAILURE;
    Pinout const* pinout = nullptr;
    if (loadFile(files.pinout(), context, mode, pinout) == STATUS_FAILURE) return STATUS_FAILURE;
    return sfun_success(b);
}

SfunStatus defaultInitializeSampleTimes(OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    Parameters const& p = *b.parameters();
    int budget = TvOrvo::threadBudget();
    bool tuning = p.optimizeThreads;
    // With an error already on the block, this leaves before the service's threads are touched.
    if (b.errorSignaled()) return sfun_success(b);
    int partitions = 0;
    if (get<int>(Parameters::PARTITION_COUNT, p, partitions, b) == STATUS_FAILURE) return STATUS_FAILURE;
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) return sfun_error("Gridlet/Solver service not found", b);
    int threads = 0;
    if (setupThreading(service, budget, threads, b) == STATUS_FAILURE) return STATUS_FAILURE;
    Expected e = b.setupThreading(service, threads, tuning);
    if (has_failed(e)) return sfun_error(e.get_error_message(), b);
    // The service expects this call after the thread affinity is set, so it has to follow both
    // thread set-up calls.
    if (Gridlet::initializeOpenMP(service) == STATUS_FAILURE) return sfun_error("Gridlet: initializeOpenMP failed", b);
    // A count of 0 or less is also logged as "not partitioned" at this point; initializeSolver is
    // what rejects it.
    Log::info("[ORVO]Powersystem is %0", partitions > 1 ? String::format("partitioned into %0 partitions", partitions)
                                                        : String("not partitioned"));
    double step = 0.0;
    if (get<double>(Parameters::TIME_STEP, p, step, b) == STATUS_FAILURE) return STATUS_FAILURE;
    // Entry 0 gets period step and offset 0, so with a step of 0.001 the block runs at 0, 0.001,
    // 0.002 and so on. The value isn't range-checked until initializeSolver.
    b.simulink->setSampleTime(0, step, 0.0);
    return sfun_success(b);
}

// Validates the parameters, then has the block initialise its solver, so the solver file must be
// loaded first. The sfun_success calls in between act as checks: one that returns STATUS_FAILURE
// ends the function. Without a block nothing is initialised and the result is still success, so
// callers that need a block must make sure of it themselves.
SfunStatus initializeSolver(OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    Parameters const& p = *b.parameters();
    // Written as a negated comparison so that NaN is refused along with zero and negative steps.
    if (!(p.timeStep > 0.0)) return sfun_error("Time-step must be strictly greater than zero.", b);
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    if (p.partitionCount < 1) return sfun_error("Number of partitions must be strictly greater than 0", b);
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    bool found = false;
    String perfOptions;
    Error e = CommonParameterValidator(p).getCommon(Parameters::PERFLOG_OPTIONS, perfOptions, found);
    if (e.signaled()) return sfun_error(e.getText(), b);
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    String network = mode.configFiles().prefix();
    Block* block = mode.block();
    // The pins are bound through the same factory once the solver has started.
    if (block != nullptr) Tavo::ConnectionFactory::RegisterAllDataTypes();
    if (block != nullptr &&
        !block->initialize_solver(p.timeStep, p.partitionCount, p.exportAdmittance ? ISolver::EXPORTON : ISolver::EXPORTOFF,
                                  network, p.perflogEnabled, perfOptions))
        return sfun_error("Cannot initialize power system.\nPlease check previous logs for more informations on the error.",
                          b);
    return sfun_success(b);
}

// ---------------------------------------------------------------------------------------------
// Simulation

namespace {
// Every pin names a solver field and every port entry fits the port the model bound: checked
// once at start, so a bad pinout fails the start instead of the first step (or worse, writing
// past a port buffer).
SfunStatus checkPins(OperationModeBase& mode, Block& block) {
    // A block without a pinout has nothing to check and passes.
    Pinout const* p = block.pinout.get();
    if (p == nullptr) return STATUS_SUCCESS;
    Simulink* s = mode.sfun().simulink;
    String file = FileLoader::resolve(mode.configFiles().pinout().path);
    for (int dir = 0; dir < 2; ++dir) {
        List<Pins> const& list = dir == 0 ? p->incoming : p->outgoing;
        char const* kind = dir == 0 ? "input" : "output";
        for (int i = 0; i < list.getCount(); ++i) {
            List<Pin> const& pins = list[i].getPins();
            // List entry i describes port i, so the same index fetches the width and the buffer.
            int width = dir == 0 ? s->getInputPortWidth(i) : s->getOutputPortWidth(i);
            bool bound = dir == 0 ? s->getInputPort(i) != nullptr : s->getOutputPort(i) != nullptr;
            // A port may be wider than its pin list but not narrower: 3 pins on width 6 pass, 6
            // pins on width 3 fail. An entry without pins passes even when the port is unbound; an
            // unbound port with pins is reported as having 0 elements.
            if (pins.getCount() > 0 && (!bound || pins.getCount() > width))
                return sfun_error(String::format("%0: %1 port %2 has %3 pins but the model gives it %4 elements", file,
                                                 kind, i, pins.getCount(), bound ? width : 0),
                                  mode.sfun());
            for (int j = 0; j < pins.getCount(); ++j)
                if (!pins[j].isValid())
                    return sfun_error(String::format("%0: pin %1 of %2 port %3: data path '%4' names no field of the "
                                                     "solver",
                                                     file, j, kind, i, pins[j].getPath()),
                                      mode.sfun());
        }
    }
    return STATUS_SUCCESS;
}
}  // namespace

// Needs the block that doPreStart loaded and fails with an error when it is absent. The order is
// fixed: the solver file must be in the slot before it is initialised, initialised before the
// block starts, and started before checkPins, because pins are bound to solver fields only by
// then. The caller picks the file, a plain solver or one saved by a power flow.
SfunStatus simulationStart(ConfigurationFiles::FileInfo<ISolver> const& file, OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    String model = b.modelname();
    if (mode.block() == nullptr)
        return sfun_error(String::format("Block loaded from %0_block.tavo not found : this is likely caused by multiple "
                                         "solver blocks referencing the same excel file.",
                                         mode.configFiles().prefix().isEmpty() ? model : mode.configFiles().prefix()),
                          b);
    getServiceFromRoot(Gridlet::kServiceName);
    Context context;
    if (mode.simulation_slot_context(context) == STATUS_FAILURE)
        return sfun_error("Failed to get a context in which objects can be created", b);
    ISolver const* solver = nullptr;
    if (loadFile(file, context, mode, solver) == STATUS_FAILURE) return STATUS_FAILURE;
    if (initializeSolver(mode) == STATUS_FAILURE) return STATUS_FAILURE;
    if (mode.block()->start() == STATUS_FAILURE)
        return sfun_error("could not start Gridlet simulation.\nPlease check earlier logs to see what is the problem.", b);
    if (checkPins(mode, *mode.block()) == STATUS_FAILURE) return STATUS_FAILURE;
    return sfun_success(b);
}

// Runs one step and counts it only if no error was raised before, during or after the block's
// output. A failing step therefore keeps its number, and the next message can still name it.
void simulationOutput(OperationModeBase& mode, unsigned long long& steps) {
    TvOrvo& b = mode.sfun();
    unsigned long long n = steps;
    if (sfun_success(b) == STATUS_FAILURE) return;
    if (Block* block = mode.block()) {
        if (block->output(b.simulink) == STATUS_FAILURE) {
            // The time comes from the count of completed steps: with 250 done and a step of 0.001,
            // the message says t=0.25s. The first step is at t=0.
            double t = static_cast<double>(n) * b.parameters()->timeStep;
            sfun_error(String::format("Runtime problem detected at t=%0s", t), b);
            return;
        }
    }
    if (b.parameters()->solverLogging) Log::info("[ORVO] -------------- END OF STEP %0 --------------", n);
    if (sfun_success(b) == STATUS_FAILURE) return;
    ++steps;
}

void SimulationStrategy::doStart(OperationModeBase& mode) {
    // The step count restarts only after a successful start; a failed one leaves it as it was.
    if (simulationStart(mode.configFiles().solver(), mode) != STATUS_FAILURE) steps_ = 0;
}

void PFAndSimStrategy::doStart(OperationModeBase& mode) {
    actions_.actionSkipped("Power-flow computation", "Power-flow has been computed during model compilation");
    actions_.startAction("Dynamic Simulation");
    // Reads the solver that powerflowStart saved rather than the plain solver file, so the
    // simulation begins from the solved power flow.
    if (simulationStart(mode.configFiles().solver_powerflow(), mode) != STATUS_FAILURE) steps_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Power flow

SfunStatus getPowerFlowSetup(Phasor::PowerFlow::Setup& setup, OperationModeBase& mode) {
    TvOrvo& b = mode.sfun();
    Parameters const& p = *b.parameters();
    // Starts from a default Setup, so fields not assigned below have the same values on each call
    // and can't make the comparison with a cached set-up differ by leftovers.
    setup = Phasor::PowerFlow::Setup();
    setup.maxIteration = p.pfMaxIterations;
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    setup.tolerance = p.pfTolerance;
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    setup.flatStart = p.pfFlatStart;
    if (sfun_success(b) == STATUS_FAILURE) return STATUS_FAILURE;
    setup.smartStart = p.pfSmartStart;
    return sfun_success(b);
}

// Reuses an earlier power flow when its set-up matches, and otherwise removes the old results,
// solves, and saves both the set-up and the solver. Needs the block loaded by doPreStart, since
// the solver is checked against it.
SfunStatus powerflowStart(OperationModeBase& mode, ActionLogging& actions) {
    TvOrvo& b = mode.sfun();
    bool exportResults = false;
    if (get<bool>(Parameters::PF_EXPORT_RESULTS, *b.parameters(), exportResults, b) == STATUS_FAILURE)
        return STATUS_FAILURE;
    Phasor::PowerFlow::Setup cached, current;
    bool cachedConverged = false, exported = false;
    if (hasExistingPowerFlowResults(cached, cachedConverged, exported, mode)) {
        if (getPowerFlowSetup(current, mode) == STATUS_FAILURE) return STATUS_FAILURE;
        bool recompute = true;
        // Changed inputs force a new run, and so does a wish for exported files that the earlier
        // run didn't write. The reverse doesn't: results that were exported but are no longer
        // wanted are still reused.
        if (current != cached)
            Log::info("[ORVO]Power-flow will be recomputed because some inputs changed");
        else if (exportResults && !exported)
            Log::info("[ORVO]Power-flow will be recomputed to export the results");
        else
            recompute = false;
        if (!recompute) {
            actions.startAction(String::format(
                "[Skipped] %0\n       reason: %1", "Power-flow computation",
                exportResults ? "inputs didn't change and results are already exported" : "inputs didn't change"));
            actions.actionSuccessful();
            // Skipping the computation doesn't hide its outcome: a cached run that failed to
            // converge fails this start as well.
            if (!cachedConverged) return sfun_error("Power-flow didn't converge", b);
            return sfun_success(b);
        }
    }
    // The old results go before the new run begins, so a failure further down can't leave them to
    // be taken for current ones.
    if (removeExistingPowerFlowResults(mode) == STATUS_FAILURE) return STATUS_FAILURE;
    getServiceFromRoot(Gridlet::kServiceName);
    Context context;
    if (mode.simulation_slot_context(context) == STATUS_FAILURE)
        return sfun_error("Failed to get a context in which objects can be created", b);
    ISolver const* loaded = nullptr;
    if (loadFile(mode.configFiles().solver(), context, mode, loaded) == STATUS_FAILURE) return STATUS_FAILURE;
    // The loader hands out a const object; edit() gives the modifiable one that the power flow
    // needs to work on.
    ISolver* solver = static_cast<ISolver*>(loaded->edit());
    if (initializeSolver(mode) == STATUS_FAILURE) return STATUS_FAILURE;
    // Filled again because the earlier call runs only when cached results were found; without them
    // this is the first time current gets its values.
    if (getPowerFlowSetup(current, mode) == STATUS_FAILURE) return STATUS_FAILURE;
    actions.startAction("Power-flow preparation");
    Phasor::PowerFlow::Error code = Phasor::PowerFlow::NoError;
    // Preparation can fail in two ways: the call itself fails, or it succeeds and code says that
    // the model can't be solved. Both are tested before solving.
    if (solver->preparePowerFlow(code) == STATUS_FAILURE) return sfun_error("Power-flow preparation failed", b);
    if (code != Phasor::PowerFlow::NoError)
        return sfun_error(
            String::format("Power-flow can't run on your model %0 (see logs above)", mode.configFiles().prefix()), b);
    actions.actionSuccessful();
    actions.startAction("Power-flow computation");
    PerformanceCounter::initialize();
    U64 begin = PerformanceCounter::getCurrent();
    if (solver->solvePowerFlow(current) == STATUS_FAILURE) return sfun_error("Power-flow failed", b);
    U64 end = PerformanceCounter::getCurrent();
    char elapsed[64];
    // The delta is divided by 1e9 to get seconds and printed with six decimals: 1500000000 becomes
    // "1.500000".
    std::snprintf(elapsed, sizeof elapsed, "%.6f", static_cast<double>(PerformanceCounter::getDelta(begin, end)) / 1e9);
    Log::info("[ORVO][Power-flow] Elapsed time is %0 seconds.", String(elapsed));
    if (savePowerFlowConfig(current, true, mode) == STATUS_FAILURE) return STATUS_FAILURE;
    actions.actionSuccessful();
    if (exportResults) {
        actions.startAction("Power-flow export");
        Path folder = powerFlowResultsFolder(mode);
        // Actions nest: this one opens inside "Power-flow export". Of the three successes that
        // follow, the first closes this one, the second the skipped merge and the last the export
        // itself.
        actions.startAction(String("Generating csv files in ") + folder);
        if (solver->writePowerFlowResult(folder) == STATUS_FAILURE)
            return sfun_error("Error while exporting power-flow results", b);
        actions.actionSuccessful();
        actions.startAction(String::format("[Skipped] %0\n       reason: %1", "Merging csv files",
                                           "SIMULINK_RT was not defined at compile time"));
        actions.actionSuccessful();
        actions.actionSuccessful();
    }
    // Saves the solver after the solve, so the file holds the solved state that
    // PFAndSimStrategy::doStart loads. The skip path above returns before this and writes nothing.
    if (solver->saveTo(mode.configFiles().solver_powerflow().path, &context) == STATUS_FAILURE)
        return sfun_error("solver save error", b);
    return sfun_success(b);
}

}  // namespace SFun
}  // namespace Orvo
