// The operation modes of the phasor block. OperationModeBase holds what every mode shares: the
// simulation slot reserved on the solver service, the loaded Block (owned; deleting it deletes
// its solver and pinout), the external components loaded for the block and the block's file set;
// it implements sizing (ports, file set from the network file), sample times (threads, the
// service's parallel run-time, the sample time), conditions (the failed-initialisation backup),
// pre-start (name check, slot, service logging, block and pinout files) and termination.
// OperationMode<Strategy> adds the title, the start and the per-step output of one strategy:
// SimulationStrategy (dynamic simulation from "_solver.tavo"), PowerflowStrategy (one power flow
// with its cache, results and the solved solver "_solver_powerflow.tavo"), PFAndSimStrategy
// (dynamic simulation from the solved solver).
//
// Files are read by FileLoader (FileLoader.h), the power-flow cache by PowerFlowCache.h.
//
// Per step (doOutput) nothing is allocated and no name is resolved: the pins were bound at start.
// Thread-safety: none; the block's model thread.
#pragma once

#include "framework/reflection/Context.h"
#include "infrastructure/execution/ISolver.h"
#include "phasor/ConfigurationFiles.h"
#include "phasor/SolverService.h"
#include "phasor/TvOrvo.h"
#include "simulink/Block.h"

namespace Orvo {
namespace SFun {

class OperationModeBase : public AbstractOperationMode {
public:
    explicit OperationModeBase(TvOrvo& block) : AbstractOperationMode(block) {}
    ~OperationModeBase() override;

    ConfigurationFiles const& configFiles() const override { return files_; }
    void doInitializeSizes() override;
    void doInitializeConditions() override;
    void doInitializeSampleTimes() override;
    void doPreStart() override;
    void doTerminate() override;

    Block* block() const { return block_; }
    // The block's new owner is the mode; the previous block is deleted.
    void replaceBlock(Block* b);
    // context := the context rooted at the slot; -1 without slot.
    SfunStatus simulation_slot_context(Context& context) const;
    OrvoServiceSimSlot& slot() { return sim_slot_; }
    ECompTracker& ecomps() { return ecomps_; }

    // Port width lists declared at sizing (empty: the model's own port records are used).
    List<int> inputWidths, outputWidths;

private:
    OrvoServiceSimSlot sim_slot_;
    Block* block_ = nullptr;
    ECompTracker ecomps_;
    ConfigurationFiles files_;
};

// Shared steps of the modes; each ends with sfun_success unless it failed.
SfunStatus preStart(OperationModeBase& mode);
SfunStatus defaultInitializeSampleTimes(OperationModeBase& mode);
SfunStatus initializeSolver(OperationModeBase& mode);
// Loads the solver file, configures and starts the solver, binds and checks the pins.
SfunStatus simulationStart(ConfigurationFiles::FileInfo<ISolver> const& file, OperationModeBase& mode);
// One simulation step; steps counts the completed ones.
void simulationOutput(OperationModeBase& mode, unsigned long long& steps);
SfunStatus powerflowStart(OperationModeBase& mode, ActionLogging& actions);
SfunStatus getPowerFlowSetup(Phasor::PowerFlow::Setup& setup, OperationModeBase& mode);


struct SimulationStrategy {
    static String title() { return String("Dynamic simulation only (without power-flow)"); }
    void doStart(OperationModeBase& mode);
    void doOutput(OperationModeBase& mode) { simulationOutput(mode, steps_); }
    unsigned long long steps_ = 0;
};

struct PowerflowStrategy {
    static String title() { return String("Power-flow only"); }
    void doStart(OperationModeBase& mode) { powerflowStart(mode, actions_); }
    void doOutput(OperationModeBase&) {}
    ActionLogging actions_;
};

struct PFAndSimStrategy {
    static String title() { return String("Power-flow and dynamic simulation"); }
    void doStart(OperationModeBase& mode);
    void doOutput(OperationModeBase& mode) { simulationOutput(mode, steps_); }
    unsigned long long steps_ = 0;
    ActionLogging actions_;
};

template <class Strategy>
class OperationMode : public OperationModeBase {
public:
    explicit OperationMode(TvOrvo& block) : OperationModeBase(block) {}
    ~OperationMode() override { delete strategy_; }
    String title() const override { return Strategy::title(); }
    void doStart() override { strategy().doStart(*this); }
    void doOutput() override { strategy().doOutput(*this); }
    Strategy& strategy() {
        if (strategy_ == nullptr) strategy_ = new Strategy();
        return *strategy_;
    }

private:
    Strategy* strategy_ = nullptr;
};

}  // namespace SFun
}  // namespace Orvo
