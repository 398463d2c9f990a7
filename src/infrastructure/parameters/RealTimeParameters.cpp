/*
 * Gives C callers access to the parameter service, which is looked up by name in the acquisition
 * root on each call that needs it. getParameterService also fills the creator table, which
 * createRealTimeParameter depends on. updateRealTimeParameters calls a callback object through its
 * address. In the other direction, setRTParametersUpdateCallback wraps a C function in a reflected
 * object and hands that to the service.
 */
#include "infrastructure/parameters/RealTimeParameters.h"

#include <new>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/TypedArgument.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/parameters/ParameterCreators.h"
#include "infrastructure/services/Service.h"
#include "system/Guid.h"

namespace {
char const* const kServiceName = "Parameters/ParametersService";

Service* findParameterService() { return Tavo::AcquisitionRoot::getServiceInstance(String(kServiceName)); }
}  // namespace

bool RTParametersUpdateCallbackObject::registrator = RTParametersUpdateCallbackObject::getClassDescriptor() != nullptr;

RTParametersUpdateCallbackObject& RTParametersUpdateCallbackObject::operator=(RTParametersUpdateCallbackObject const& other)
{
    if (this == &other) return *this;
    Object::operator=(other);
    mCallback = other.mCallback;
    return *this;
}

Descriptor const* RTParametersUpdateCallbackObject::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<RTParametersUpdateCallbackObject>(
        "RTParametersUpdateCallbackObject", &Object::getClassDescriptor,
        [](GenericDescriptor<RTParametersUpdateCallbackObject>& d) {
            d.structureType = true;
            // Makes the method callable by this name through reflection, so the string has to stay
            // the same for callers that use it.
            d.addMethod("callCallback", MethodBuilder::create(&RTParametersUpdateCallbackObject::callCallback));
        });
}

Status RTParametersUpdateCallbackObject::callCallback(String const& name, double value)
{
    // Without a callback the call does nothing and still reports success.
    if (mCallback != nullptr) mCallback(name.get(), value);
    return STATUS_SUCCESS;
}

extern "C" {

void* getParameterService(void)
{
    // A refused start contacts no root (the log has said why).
    if (System::initialize() != STATUS_SUCCESS) return nullptr;
    Service* service = findParameterService();
    if (service == nullptr) return nullptr;
    Tavo::fillParameterCreators(service);
    return service;
}

void* getParameterUpdateCallback(void)
{
    if (System::initialize() != STATUS_SUCCESS) return nullptr;
    Service* service = findParameterService();
    if (service == nullptr) return nullptr;
    // Pointer-wide: a 32-bit read would cut a 64-bit delegate address and crash the first step.
    U64 address = 0;
    ObjectPtr handle(service);
    if (handle.ptrInterface)
        handle.ptrInterface->getValue(String("UpdateCallback"), Instance(&address, DescriptorHelper<U64>::getDescriptor()));
    // Null when the handle has no interface or the read leaves address at its initial 0.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

int updateRealTimeParameters(void* callback, uint64_t* time)
{
    // A missing callback or time is skipped quietly: the result is 0, as after a real call.
    if (callback == nullptr || time == nullptr) return 0;
    // Copied first, so the callback gets this local value and not the caller's variable.
    U64 const at = *time;
    (*static_cast<Tavo::RealTimeUpdateCallback const*>(callback))(at);
    return 0;
}

int setRTParametersUpdateCallback(void* ptr)
{
    if (ptr == nullptr) return -1;
    Service* service = findParameterService();
    if (service == nullptr) return -1;
    Objects* root = Tavo::AcquisitionRoot::getRoot();
    // A failed allocation of the object becomes -1 here and throws nothing across the C interface.
    auto* object = new (std::nothrow)
        RTParametersUpdateCallbackObject(reinterpret_cast<Tavo::RTParametersUpdateCallback>(ptr));
    if (object == nullptr) return -1;
    object->parent = root;
    // A fresh Guid gives each wrapper its own name under the root, so repeated registrations do
    // not clash.
    object->setName(Name(Guid::getNew().toString()));
    ObjectPtr handle(object);
    Status status = service->call(String("setRTParametersUpdateCallback"), handle);
    // Only STATUS_FAILURE turns into -1; any other status is reported as 0.
    return status == STATUS_FAILURE ? -1 : 0;
}

}  // extern "C"
