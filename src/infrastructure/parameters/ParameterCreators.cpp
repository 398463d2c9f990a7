/*
 * Turns the element type of a data point into a typed call on the parameter service.
 * fillParameterCreators has to run first: it stores one creator per supported type in the shared
 * table, under that type's descriptor. createRealTimeParameter then finds the creator by the data
 * point's descriptor and leaves the call to it.
 */
#include "infrastructure/parameters/ParameterCreators.h"

#include <new>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/TypedArgument.h"
#include "infrastructure/services/Service.h"
#include "system/Log.h"
#include "system/Memory.h"

namespace Tavo {

namespace {

template <class T>
class ParameterCreator : public ParameterCreatorBase {
public:
    explicit ParameterCreator(Service* service) : fcnName("createParameter"), mPService(service)
    {
        // The registry name completes the method name, so the creator for double calls
        // "createParameterF64".
        fcnName += DescriptorHelper<T>::getDescriptor()->getClassName();
    }
    ~ParameterCreator() override {}

    Status create(DataPointInstance const& dataPoint) override
    {
        ObjectPtr result;
        // The cast relies on the table lookup: createRealTimeParameter reaches this creator only
        // when the data point's descriptor is that of T.
        T* address = static_cast<T*>(const_cast<void*>(dataPoint.instance.getData()));
        // Points at a local, so this handle to the new parameter ends with the call.
        ObjectPtr* out = &result;
        if (mPService->call(fcnName, dataPoint.name, address, out) == STATUS_SUCCESS) return STATUS_SUCCESS;
        // The service gives no reason beyond its -1: say which parameter and which call it refused.
        Log::error("Real-time parameter %0 not created: the parameter service refused it (%1 answered -1)",
                   dataPoint.name, fcnName);
        return STATUS_FAILURE;
    }

    String fcnName;
    Service* mPService;
};

template <class T>
void addCreator(Service* service)
{
    void* room = createNew(sizeof(ParameterCreator<T>), 1, "ParametersCreator", __FILE__, __LINE__);
    // Without memory the type gets no entry, and createRealTimeParameter later answers failure for
    // it.
    if (room == nullptr) return;
    gParametersCreators().insertItem(DescriptorHelper<T>::getDescriptor(), new (room) ParameterCreator<T>(service));
}

}  // namespace

ParametersCreators& gParametersCreators()
{
    static ParametersCreators* table = new ParametersCreators();
    return *table;
}

void fillParameterCreators(Service* service)
{
    if (service == nullptr || !gParametersCreators().isEmpty()) return;
    addCreator<double>(service);
    addCreator<float>(service);
    addCreator<long long>(service);
    addCreator<int>(service);
    addCreator<short>(service);
    addCreator<signed char>(service);
    addCreator<unsigned long long>(service);
    addCreator<unsigned int>(service);
    addCreator<unsigned short>(service);
    addCreator<unsigned char>(service);
    addCreator<char>(service);
    addCreator<bool>(service);
}

Status createRealTimeParameter(DataPointInstance const& dataPoint)
{
    ParameterCreatorBase** found = gParametersCreators().findValue(dataPoint.instance.getType());
    if (found == nullptr || *found == nullptr) return STATUS_FAILURE;
    return (*found)->create(dataPoint);
}

}  // namespace Tavo
