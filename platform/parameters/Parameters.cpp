// The real-time parameter service plug-in of our own, "Parameters/ParametersService" (class
// "ParametersService"). It stands in for the platform's service with what the model process
// uses of it:
//   - "createParameter<N>" (name, T*, ObjectPtr*) for the twelve element types registers a model
//     variable as a parameter (at most kMaxParameters; the out handle is left empty);
//   - the read-only field "UpdateCallback" gives this process's own code the address of its update
//     delegate (a request from outside reads 0: no address is served), called once
//     per base-rate step on the real-time thread: it writes every changed value into its model
//     variable (no lock, allocation or log) and counts the applied changes ("appliedChanges");
//   - "setRTParametersUpdateCallback" (ObjectPtr) keeps the change-notification object;
//   - "setParameter" (name, value) takes a change from any other thread: the value is applied
//     at the next step, and the notification object's "callCallback" is called on the caller's
//     thread. -1 for an unknown name, and for a value its variable cannot hold (NaN, or outside
//     an integer or float type's range: the conversion would write an undefined value).
// A change made twice before a step applies the later value once.
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "system/CallerProcess.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/TypedAccessors.h"
#include "infrastructure/parameters/RealTimeParameters.h"
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/PluginApi.h"
#include "infrastructure/services/Service.h"

namespace {

constexpr int kMaxParameters = 4096;

template <class T>
void writeValue(void* address, double value)
{
    if constexpr (std::is_same_v<T, bool>) *static_cast<bool*>(address) = value != 0.0;
    else *static_cast<T*>(address) = static_cast<T>(value);
}

template <class T>
bool holds(double value)
{
    if (std::isnan(value)) return false;
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        return std::isinf(value) || std::fabs(value) <= static_cast<double>(std::numeric_limits<T>::max());
    } else {
        // The value is cut toward zero; both bounds are powers of two, exact as doubles.
        double const t = std::trunc(value);
        double const top = std::ldexp(1.0, std::numeric_limits<T>::digits);
        double const bottom = std::numeric_limits<T>::is_signed ? -top : 0.0;
        return t >= bottom && t < top;
    }
}

struct Slot {
    String name;
    void* address = nullptr;
    void (*write)(void*, double) = nullptr;
    bool (*holds)(double) = nullptr;
    std::atomic<double> value{0.0};
    std::atomic<bool> pending{false};
};

class ParametersService : public Service {
public:
    ParametersService() : mDelegate(this, &ParametersService::update) {}
    ~ParametersService() override {}

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<ParametersService>(
            "ParametersService", &Service::getClassDescriptor, [](GenericDescriptor<ParametersService>& d) {
                d.addVirtualField<U64>("UpdateCallback").setCustomGetter(&ParametersService::getUpdateCallback);
                d.addVirtualField<U64>("appliedChanges").setCustomGetter(&ParametersService::getAppliedChanges);
                d.addMethod("setRTParametersUpdateCallback",
                            MethodBuilder::create(&ParametersService::setRTParametersUpdateCallback));
                d.addMethod("setParameter", MethodBuilder::create(&ParametersService::setParameter));
                d.addMethod("createParameterF64", MethodBuilder::create(&ParametersService::createParameter<double>));
                d.addMethod("createParameterF32", MethodBuilder::create(&ParametersService::createParameter<float>));
                d.addMethod("createParameterS64", MethodBuilder::create(&ParametersService::createParameter<long long>));
                d.addMethod("createParameterI32", MethodBuilder::create(&ParametersService::createParameter<int>));
                d.addMethod("createParameterI16", MethodBuilder::create(&ParametersService::createParameter<short>));
                d.addMethod("createParameterI8", MethodBuilder::create(&ParametersService::createParameter<signed char>));
                d.addMethod("createParameterU64",
                            MethodBuilder::create(&ParametersService::createParameter<unsigned long long>));
                d.addMethod("createParameterU32", MethodBuilder::create(&ParametersService::createParameter<unsigned int>));
                d.addMethod("createParameterU16",
                            MethodBuilder::create(&ParametersService::createParameter<unsigned short>));
                d.addMethod("createParameterU8", MethodBuilder::create(&ParametersService::createParameter<unsigned char>));
                d.addMethod("createParameterChar", MethodBuilder::create(&ParametersService::createParameter<char>));
                d.addMethod("createParameterBoolean", MethodBuilder::create(&ParametersService::createParameter<bool>));
            });
    }

    Status getUpdateCallback(U64& value) const
    {
        // The address is for this process's own code: a request from outside reads 0.
        value = CallerProcess::current() == CallerProcess::IN_PROCESS
                    ? static_cast<U64>(reinterpret_cast<uintptr_t>(&mDelegate))
                    : 0;
        return STATUS_SUCCESS;
    }
    Status getAppliedChanges(U64& value) const
    {
        value = mApplied.load(std::memory_order_relaxed);
        return STATUS_SUCCESS;
    }

    Status setRTParametersUpdateCallback(ObjectPtr callback)
    {
        std::lock_guard<std::mutex> g(mMutex);
        mNotify = callback;
        return STATUS_SUCCESS;
    }

    template <class T>
    Status createParameter(String const& name, T* address, ObjectPtr*)
    {
        if (address == nullptr || name.isEmpty()) return STATUS_FAILURE;
        std::lock_guard<std::mutex> g(mMutex);
        int n = mCount.load(std::memory_order_relaxed);
        if (find(name, n) != nullptr || n >= kMaxParameters) return STATUS_FAILURE;
        Slot& slot = mSlots[n];
        slot.name = name;
        slot.address = address;
        slot.write = &writeValue<T>;
        slot.holds = &holds<T>;
        mCount.store(n + 1, std::memory_order_release);
        return STATUS_SUCCESS;
    }

    Status setParameter(String const& name, double value)
    {
        ObjectPtr notify;
        {
            std::lock_guard<std::mutex> g(mMutex);
            Slot* slot = find(name, mCount.load(std::memory_order_relaxed));
            if (slot == nullptr || !slot->holds(value)) return STATUS_FAILURE;
            slot->value.store(value, std::memory_order_release);
            slot->pending.store(true, std::memory_order_release);
            notify = mNotify;
        }
        if (notify) (*notify).call(String("callCallback"), name, value);
        return STATUS_SUCCESS;
    }

    // Real-time: applies every pending change.
    Status update(U64 const&)
    {
        int n = mCount.load(std::memory_order_acquire);
        for (int i = 0; i < n; ++i) {
            Slot& slot = mSlots[i];
            // Taking the flag and reading the value in this order, with one exchange, means a change
            // made after the exchange raises the flag again and is applied at the next step.
            if (!slot.pending.exchange(false, std::memory_order_acq_rel)) continue;
            slot.write(slot.address, slot.value.load(std::memory_order_acquire));
            mApplied.fetch_add(1, std::memory_order_relaxed);
        }
        return STATUS_SUCCESS;
    }

private:
    Slot* find(String const& name, int n)
    {
        for (int i = 0; i < n; ++i)
            if (mSlots[i].name == name) return &mSlots[i];
        return nullptr;
    }

    Tavo::RealTimeUpdateCallback mDelegate;
    std::mutex mMutex;
    ObjectPtr mNotify;
    Slot mSlots[kMaxParameters];
    std::atomic<int> mCount{0};
    std::atomic<U64> mApplied{0};
};

}  // namespace

TAVOPLUGIN_EXPORT ApiStatus initialize(Plugin*) { return ApiStatus{0}; }

TAVOPLUGIN_EXPORT ApiStatus getServicesInfos(Plugin* plugin)
{
    if (plugin == nullptr) return ApiStatus{-1};
    plugin->setVersion(String("1.0"));
    ServiceInfo info{String("ParametersService")};
    info.category = "parameters";
    info.description = "real-time parameters: per-step update delegate, change notifications";
    plugin->registerService(info);
    return ApiStatus{0};
}

TAVOPLUGIN_EXPORT ApiStatus createInstance(String const& name, Service** service)
{
    if (service == nullptr || name != "ParametersService") return ApiStatus{-1};
    *service = new (std::nothrow) ParametersService();
    return ApiStatus{*service ? 0 : -1};
}
