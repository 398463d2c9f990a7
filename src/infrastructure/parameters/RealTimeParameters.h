// The process's client of the real-time parameter service "Parameters/ParametersService" (a
// plug-in reached only by reflection):
//   getParameterService finds it (and fills the parameter creators once);
//   getParameterUpdateCallback reads the address of its update delegate (field "UpdateCallback",
//       a pointer-wide integer);
//   updateRealTimeParameters calls that delegate once per base-rate step with the step's end time;
//   setRTParametersUpdateCallback hands the service (method "setRTParametersUpdateCallback") an
//       RTParametersUpdateCallbackObject, whose "callCallback" (name, value) the service calls on
//       every change and which forwards to the executive's plain function.
// Thread-safety: the first, second and fourth run at start-up on the main thread; the third runs
// on the real-time thread and only calls through the pointer (no lock, allocation, lookup or
// log); callCallback runs on the service's thread and only reads the function set before the
// object was handed over. Ownership: the delegate belongs to the service; the callback objects
// belong to the object tree (under the process root).
#pragma once

#include <cstdint>

#include "framework/reflection/Object.h"
#include "system/Delegate.h"
#include "system/String.h"
#include "system/Types.h"

namespace Tavo {

// The service's update delegate: the step's end time in microseconds; its Status is not looked at.
typedef Delegate<Status(U64 const&)> RealTimeUpdateCallback;
// The executive's change function: the parameter's name, its new value.
typedef void (*RTParametersUpdateCallback)(char const* name, double value);

}  // namespace Tavo

class RTParametersUpdateCallbackObject : public Object {
public:
    RTParametersUpdateCallbackObject() : mCallback(nullptr) {}
    explicit RTParametersUpdateCallbackObject(Tavo::RTParametersUpdateCallback callback) : mCallback(callback) {}
    RTParametersUpdateCallbackObject& operator=(RTParametersUpdateCallbackObject const& other);
    ~RTParametersUpdateCallbackObject() override {}

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    // "RTParametersUpdateCallbackObject": superclass Object, a structure type, no fields, the
    // method "callCallback" (String const&, double).
    static Descriptor const* getClassDescriptor();

    // Calls the function (when set) with the name's text and the value; 0.
    Status callCallback(String const& name, double value);

    Tavo::RTParametersUpdateCallback mCallback;
    static bool registrator;
};

extern "C" {
// The service object, or null (after System::initialize; no root or no such service).
void* getParameterService(void);
// The service's RealTimeUpdateCallback address (read pointer-wide), or null.
void* getParameterUpdateCallback(void);
// Calls the delegate at `callback` with *time (nothing for a null callback or time); always 0.
int updateRealTimeParameters(void* callback, uint64_t* time);
// Registers a new callback object over the function and hands it to the service: 0; -1 for a
// null function, no service, or a service that refuses (the object stays in the tree).
int setRTParametersUpdateCallback(void* ptr);
}
