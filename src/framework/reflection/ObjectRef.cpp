#include "framework/reflection/ObjectRef.h"

#include "framework/reflection/Argument.h"

Status ObjectRef::callMethod(String const& name, List<Argument const*>& args) const
{
    Status status = ptrInterface ? ptrInterface->callMethod(name, args) : Status(STATUS_FAILURE);
    cleanup(args);
    return status;
}

Status ObjectRef::callMethodAsync(String const& name, List<Argument const*>& args) const
{
    Status status = ptrInterface ? ptrInterface->callMethodAsync(name, args) : Status(STATUS_FAILURE);
    cleanup(args);
    return status;
}

void ObjectRef::cleanup(List<Argument const*>& args) const
{
    for (Argument const* argument : args) delete argument;
    args.clear();
}
