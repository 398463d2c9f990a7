// Service: the base of every plug-in service and of the system's own services: an Object with a
// start (initialize) and a stop (uninitialize); both return 0 in the base.
// Thread-safety: that of Object; a service is started and stopped by the thread that owns its
// description (ServiceInfo). Ownership: a service created by a library belongs to its description
// and lives in the object tree as a child of its plug-in record.
#pragma once

#include "framework/reflection/Object.h"
#include "system/String.h"
#include "system/Types.h"

class Service : public Object {
public:
    Service() {}
    ~Service() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // The start of the service; 0 in the base.
    virtual Status initialize() { return STATUS_SUCCESS; }
    // The stop of the service; 0 in the base.
    virtual Status uninitialize() { return STATUS_SUCCESS; }

    // Another service of the registry that holds this one, by its two-part name; null when this
    // service was not created by a registry's plug-in record or the lookup fails.
    Service* getService(String const& name);

    static bool registrator;
};
