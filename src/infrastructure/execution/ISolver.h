// ISolver: the object interface through which the phasor solver block drives a power-system
// solver: initialisation, power flow, and per-step startTimeStep/solve. The defaults let a plain
// ISolver run a simulation that computes nothing, while its power flow fails with a logged error.
// Implementations (the solver service's classes) derive from it and add reflected fields for the
// inputs and outputs. Phasor::PowerFlow::Setup is the power-flow set-up record with its
// comparison; SolverTimings the timing breakdown an implementation may publish.
// Thread-safety: none of its own; every call comes from the block's thread (startTimeStep and
// solve from the real-time thread, where the defaults allocate nothing).
#pragma once

#include "framework/reflection/Object.h"
#include "system/Path.h"
#include "system/String.h"
#include "system/TypeTraits.h"
#include "system/Types.h"

class Context;

namespace Phasor {
namespace PowerFlow {

enum Error : I32 { NoError = 0, NotConsistent = 2, UnsupportedComponent = 3 };

struct Setup {
    Setup() : tolerance(1e-8), maxIteration(10), flatStart(false), smartStart(false) {}
    bool operator==(Setup const& other) const
    {
        if (maxIteration != other.maxIteration) return false;
        double d = tolerance - other.tolerance;
        if (d > TypeTraits<double>::EPSILON || d < -TypeTraits<double>::EPSILON) return false;
        return flatStart == other.flatStart && smartStart == other.smartStart;
    }
    bool operator!=(Setup const& other) const { return !(*this == other); }

    double tolerance;
    I32 maxIteration;
    bool flatStart;
    bool smartStart;
};

}  // namespace PowerFlow
}  // namespace Phasor

struct SolverTimings {
    double total;
    double groups;
    double gatherI;
    double total_solve;
    double klu_refactorize;
    double klu_solve;
    double scatterV;
};

class ISolver : public Object {
public:
    enum ExportStatus : I32 { EXPORTON = 0, EXPORTOFF = 1 };

    ISolver() {}
    ~ISolver() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    virtual Status prepare(double) { return STATUS_SUCCESS; }
    virtual Status setNbPartitions(I32) { return STATUS_SUCCESS; }
    virtual void setExportAdmittanceStatus(ExportStatus) {}
    virtual void setNetworkName(String const&) {}
    virtual void setPerflogOpts(bool, String const&) {}
    virtual Status start() { return STATUS_SUCCESS; }
    virtual Status startTimeStep() { return STATUS_SUCCESS; }
    virtual Status solve() { return STATUS_SUCCESS; }
    // Owned by the solver; null in the base.
    virtual SolverTimings const* getTimings() { return nullptr; }
    // 0; the error value is left as the caller set it.
    virtual Status preparePowerFlow(Phasor::PowerFlow::Error&) { return STATUS_SUCCESS; }
    // Logs an error and fails in the base.
    virtual Status solvePowerFlow(Phasor::PowerFlow::Setup const& setup);
    virtual Status writePowerFlowResult(Path const& resultsFolder) const;
    // -1 in the base, nothing logged.
    virtual Status writeAcquisitionResults(Path const&, Path&) const { return STATUS_FAILURE; }

    // Writes the object and its reflected fields to the file in the text object format; the
    // serializer's status.
    Status saveTo(Path const& path, Context* context);

    static bool registrator;
};
