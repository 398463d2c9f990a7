// The power-flow cache of the phasor block: "<prefix>_powerflow.state" (five lines: maximum
// iterations, tolerance written %.17g so that it reads back exactly, flat start, smart start,
// converged), the exported results folder "<prefix>.PowerFlow/" and the solved solver
// "<prefix>_solver_powerflow.tavo". A cache that is missing, not a regular file, malformed or
// whose solved solver is gone is never trusted (logged, and the power flow runs).
// Thread-safety: none; the block's model thread at start.
#pragma once

#include "phasor/OperationMode.h"

namespace Orvo {
namespace SFun {

Path powerFlowResultsFolder(OperationModeBase& mode);
// setup and converged from the cache, exported = the results folder exists; false when the
// cache cannot be trusted.
bool hasExistingPowerFlowResults(Phasor::PowerFlow::Setup& setup, bool& converged, bool& exported,
                                 OperationModeBase& mode);
SfunStatus savePowerFlowConfig(Phasor::PowerFlow::Setup const& setup, bool converged, OperationModeBase& mode);
// Deletes the results folder and the solved solver; an error names what could not be deleted.
SfunStatus removeExistingPowerFlowResults(OperationModeBase& mode);

}  // namespace SFun
}  // namespace Orvo
