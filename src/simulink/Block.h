// Block: the top-level object of a phasor block's object files. It owns the solver object and the
// pin map its two links designate and runs on them: configure the solver (initialize_solver),
// start it and bind the pins (start), compute one step (output). A Block is never copied (its
// objects would get two owners): the descriptor's copy form is refused.
// AsyncBlock: a reflected base with hooks for a block driven outside the model's step.
// BlockId: the extra data of a data point that carries the data point's identifier.
//
// Thread-safety: none; the model's thread. Registration runs during program load.
#pragma once

#include "dil/datapoints/ExtraData.h"
#include "dil/datapoints/QueryResult.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "infrastructure/execution/ISolver.h"
#include "simulink/Pinout.h"
#include "simulink/Simulink.h"
#include "system/String.h"

typedef String DataPointId;

class Block : public Object {
public:
    Block() {}
    Block(Block const&) = delete;
    Block& operator=(Block const&) = delete;
    // Deletes the solver object, then the pin map, each taken out of the object tree first.
    ~Block() override;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }

    // Without solver: 0 (pins unbound). Otherwise the solver's start (-1 reported), then the pins
    // are bound to it.
    Status start();
    // The solver's startTimeStep, the inputs, solve, the outputs; each skipped when its link is
    // empty; the first failure is reported and ends the call. A pin map that does not fit the
    // ports the model bound fails every step, before any port is touched.
    Status output(Simulink* simulink);
    // Configures the solver: false when it refuses the partitions or the preparation.
    bool initialize_solver(F64 step, Integer partitions, ISolver::ExportStatus exportStatus,
                           String const& networkName, bool perfLogOn, String const& perfLogOptions);

    Link<Pinout> pinout;
    Link<ISolver> solver;

    static bool const registrator;

private:
    int mPinsFit = 0;  // 0 not checked yet, 1 fits, -1 does not
};

class AsyncBlock : public Object {
public:
    AsyncBlock() {}
    ~AsyncBlock() override {}
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    virtual void initialize(Simulink*) {}
    virtual void start() {}
    virtual void stop() {}
    virtual void update(Simulink*) {}

    static bool const registrator;
};

class BlockId : public Tavo::DataPoint::ExtraData {
public:
    BlockId() {}
    explicit BlockId(DataPointId const& id) : dataPointId(id) {}
    ~BlockId() override {}
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }

    // A query result for the value, marked with a new BlockId carrying id (none when it cannot
    // be allocated); no group, one data point.
    static Tavo::DataPoint::QueryResult getDataPoint(Instance const& instance, DataPointId const& id);
    // Replaces the result's extra data by a new BlockId carrying id.
    static void setDataPointBlockId(Tavo::DataPoint::QueryResult& result, DataPointId const& id);

    DataPointId dataPointId;

    static bool const registrator;
};
