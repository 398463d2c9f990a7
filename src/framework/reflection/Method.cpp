/*
 * Publishes Method's own descriptor and forwards calls to the shared caller, passing the method
 * along so that the caller knows which one it runs.
 */
#include "framework/reflection/Method.h"

#include "framework/reflection/ClassDescriptor.h"

bool Method::registrator = Method::getClassDescriptor() != nullptr;

Status MethodCaller::call(Method const*, Object const*, List<Argument const*> const&) const {
    return STATUS_FAILURE;
}

Status Method::call(Object const* object, List<Argument const*> const& callArguments) const {
    if (!methodCall) return STATUS_FAILURE;
    return methodCall->call(this, object, callArguments);
}

Descriptor const* Method::getClassDescriptor() {
    static ClassDescriptorCache cache;
    // The null stands where a derived class such as Memento passes its base's descriptor function;
    // Method has no base.
    return cache.get<Method>("Method", nullptr,
                             [](GenericDescriptor<Method>& d) { d.addField("name", &Method::name); });
}
