// Block, AsyncBlock and BlockId (see the header).
#include "simulink/Block.h"

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "system/Log.h"
#include "system/Memory.h"

// Builds the reflected descriptors of the three classes and carries a block through its life:
// initialize_solver configures the solver, start starts it and binds the pins to it, and output
// moves one step's values through pins and solver. These methods work on the objects behind the
// solver and pinout links, and an empty link skips its part. BlockId stands apart: it attaches an
// identifier to a query result as extra data.
Descriptor const* AsyncBlock::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<AsyncBlock>("AsyncBlock", &Object::getClassDescriptor);
}

Descriptor const* Block::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Block>("Block", &Object::getClassDescriptor, [](GenericDescriptor<Block>& d) {
        d.addField("pinout", &Block::pinout).expendable = false;
        d.addField("solver", &Block::solver).expendable = false;
    });
}

Descriptor const* BlockId::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<BlockId, Empty, Tavo::DataPoint::ExtraDataDescriptor<BlockId>>(
        "BlockId", &Tavo::DataPoint::ExtraData::getClassDescriptor,
        [](Tavo::DataPoint::ExtraDataDescriptor<BlockId>& d) { d.addField("dataPointId", &BlockId::dataPointId); });
}

// In the order the block layer registers them.
bool const AsyncBlock::registrator = AsyncBlock::getClassDescriptor() != nullptr;
// Initialising the constant calls getClassDescriptor, so the descriptor is built during program
// load without anyone having asked for it.
bool const Block::registrator = Block::getClassDescriptor() != nullptr;
bool const BlockId::registrator = BlockId::getClassDescriptor() != nullptr;

Block::~Block() {
    // The link is emptied before the delete, so it does not designate an object whose destructor
    // is already running.
    if (ISolver* s = solver.edit()) {
        solver = static_cast<ISolver*>(nullptr);
        safeDelete(s);
    }
    if (Pinout* p = pinout.edit()) {
        pinout = static_cast<Pinout*>(nullptr);
        safeDelete(p);
    }
}

Status Block::start() {
    ISolver* s = solver.edit();
    if (s == nullptr) return STATUS_SUCCESS;
    Status status = s->start();
    if (status == STATUS_FAILURE)
        return Log::report(status, "s->start()", "Status Block::start()", __FILE__, __LINE__,
                           "The block's solver did not start");
    // Binding follows the start because pins can keep addresses of solver fields: they are taken
    // from the solver as its start left it.
    if (Pinout* p = pinout.edit()) p->initialize_solver(s);
    return STATUS_SUCCESS;
}

Status Block::output(Simulink* simulink) {
    ISolver* s = solver.edit();
    Pinout* p = pinout.edit();
    // The verdict is reached on the first step that has a pin map and is then kept: 3 pins on a
    // port of width 2 give -1, and so does a null interface, after which each later step fails
    // below without a new check.
    if (p != nullptr && mPinsFit == 0) mPinsFit = simulink != nullptr && p->fits(simulink) ? 1 : -1;
    if (p != nullptr && mPinsFit < 0)
        return Log::report(STATUS_FAILURE, "The block's step was not run: the pin map has more pins than its ports hold");
    static char const kOutput[] = "Status Block::output(Simulink *)";
    Status status;
    if (s != nullptr && (status = s->startTimeStep()) == STATUS_FAILURE)
        return Log::report(status, "s->startTimeStep()", kOutput, __FILE__, __LINE__,
                           "The block's step failed: its solver did not begin the time step");
    if (p != nullptr && (status = p->updateIncoming(simulink)) == STATUS_FAILURE)
        return Log::report(status, "p->updateIncoming(simulink)", kOutput, __FILE__, __LINE__,
                           "The block's step failed: its inputs could not be handed to the solver");
    if (s != nullptr && (status = s->solve()) == STATUS_FAILURE)
        return Log::report(status, "s->solve()", kOutput, __FILE__, __LINE__,
                           "The block's step failed: its solver did not solve the time step");
    if (p != nullptr && (status = p->updateOutgoing(simulink)) == STATUS_FAILURE)
        return Log::report(status, "p->updateOutgoing(simulink)", kOutput, __FILE__, __LINE__,
                           "The block's step failed: the solver's results could not be written to its outputs");
    return STATUS_SUCCESS;
}

bool Block::initialize_solver(F64 step, Integer partitions, ISolver::ExportStatus exportStatus,
                              String const& networkName, bool perfLogOn, String const& perfLogOptions) {
    ISolver* s = solver.edit();
    if (s == nullptr) return true;
    if (s->setNbPartitions(partitions) == STATUS_FAILURE) return false;
    s->setPerflogOpts(perfLogOn, perfLogOptions);
    s->setNetworkName(networkName);
    s->setExportAdmittanceStatus(exportStatus);
    // prepare comes last, so the partitions, log options, network name and export status are
    // already set when it runs. Any status other than STATUS_FAILURE counts as success.
    return s->prepare(step) != STATUS_FAILURE;
}

Tavo::DataPoint::QueryResult BlockId::getDataPoint(Instance const& instance, DataPointId const& id) {
    Tavo::DataPoint::QueryResult result(instance, 1);
    setDataPointBlockId(result, id);
    return result;
}

void BlockId::setDataPointBlockId(Tavo::DataPoint::QueryResult& result, DataPointId const& id) {
    BlockId* made = TAVO_NEW("BlockId Data", BlockId, id);
    // The shared pointer takes over the new object, and the result gives up its reference to any
    // earlier extra data.
    result.instanceExtraData = Tavo::SharedPtr<Tavo::DataPoint::ExtraData>(made);
}
