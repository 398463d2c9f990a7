// The three entry points of a plug-in service library, looked up by their plain names
// "initialize", "getServicesInfos" and "createInstance". Each returns an ApiStatus; only the
// converted value -1 (Status(ApiStatus)) is a failure.
//   initialize(record): called once, right after the library is loaded.
//   getServicesInfos(record): registers one ServiceInfo per service through
//       Plugin::registerService.
//   createInstance(serviceName, &service): on success *service is a new heap object of a class
//       derived from Service, owned by the caller from then on.
// A library exports them with C linkage (TAVOPLUGIN_EXPORT).
#pragma once

#include "system/String.h"
#include "system/Types.h"

class Plugin;
class Service;

typedef ApiStatus (*TAVOPLUGIN_INIT)(Plugin* plugin);
typedef ApiStatus (*TAVOPLUGIN_GET_SERVICES_INFOS)(Plugin* plugin);
typedef ApiStatus (*TAVOPLUGIN_CREATE_SERVICE)(String const& serviceName, Service** service);

#define TAVOPLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
