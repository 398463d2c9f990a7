#include "infrastructure/execution/ISolver.h"

#include "framework/formats/Serializer.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Instance.h"
#include "system/Log.h"

bool ISolver::registrator = ISolver::getClassDescriptor() != nullptr;

Descriptor const* ISolver::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* ISolver::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<ISolver>("ISolver", &Object::getClassDescriptor);
}

Status ISolver::solvePowerFlow(Phasor::PowerFlow::Setup const&)
{
    Log::error("ISolver::SolvePowerFlow should not be called if canPowerFlow returns false");
    return STATUS_FAILURE;
}

Status ISolver::writePowerFlowResult(Path const&) const
{
    Log::error("ISolver::writePowerFlowResult should not be called if canPowerFlow returns false");
    return STATUS_FAILURE;
}

Status ISolver::saveTo(Path const& path, Context* context)
{
    Serializer serializer;
    serializer.setFormat(String("text"));
    return serializer.save(Instance(this, getDescriptor()), path, context);
}
