// ServiceHost: what the service launcher needs of a process root: the service lookup by
// two-part name (creating and starting a missing instance) and the root's registry. The process
// root derives from it; until the root exists, a host is any object that owns a registry.
// Thread-safety and ownership: those of the implementing root; the registry stays the host's.
#pragma once

#include "system/String.h"

class Service;
class Services;

class ServiceHost {
public:
    virtual ~ServiceHost() {}
    // The registry's lookup; null when there is no registry or no such service.
    virtual Service* getServiceInstance(String const& name) = 0;
    // The registry; null before it was made.
    virtual Services* getServices() = 0;
};
