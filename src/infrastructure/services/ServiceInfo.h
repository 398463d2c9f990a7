// ServiceInfo: the description of one service of a plug-in (name, category, description, two
// flags) and the owner of its single live instance: it creates the instance through the plug-in
// library, hangs it under the plug-in record, starts it, and later stops and destroys it.
// Writing the reflected field "activated" creates and starts, or stops and destroys, the instance.
// ServiceInfoLess: the order of descriptions by service name (String::compare), which also
// compares a description with a name.
// Thread-safety: none of its own; the instance of one description is created and destroyed by
// one thread at a time (the registry's callers serialise). Ownership: a description is held by
// value in its plug-in record's set; the instance belongs to it while `activated` is true.
#pragma once

#include "framework/reflection/Link.h"
#include "infrastructure/services/Service.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;
class Plugin;

class ServiceInfo {
public:
    // Empty texts, visible, no autorun, firstGet set, no instance, not activated, no plug-in.
    ServiceInfo();
    explicit ServiceInfo(String const& serviceName);

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    // Creates the instance when there is none (0 at once when activated); unless createOnly,
    // also starts it (its initialize result is not looked at). -1 when the library cannot be
    // loaded or its creation entry fails or gives no object; nothing changes then.
    Status initializeInstance(bool createOnly);
    // Stops (uninitialize) and destroys the instance: 0 when not activated or done; -1 when the
    // instance is gone (link emptied elsewhere) or its stop failed (reported; instance kept).
    Status uninitializeInstance();
    // The set callback of "activated": 0 and nothing without a plug-in; true creates and starts,
    // false stops and destroys.
    Status setActivated(bool const& value);
    bool getActivated() const { return activated; }
    // The instance, created first (initializeInstance(createOnly)) when there is none.
    Service* get(bool createOnly);
    Service* getInstance() const { return instance.edit(); }
    // True exactly once (clears firstGet).
    bool onGet();

    String service;
    String category;
    String description;
    bool visible;
    bool autorun;
    bool firstGet;
    String className;
    Link<Service> instance;
    bool activated;
    Plugin* plugin;

    static bool registrator;
};

struct ServiceInfoLess {
    bool operator()(ServiceInfo const& a, ServiceInfo const& b) const { return a.service.compare(b.service) < 0; }
    bool operator()(ServiceInfo const& a, String const& b) const { return a.service.compare(b) < 0; }
    bool operator()(String const& a, ServiceInfo const& b) const { return a.compare(b.service) < 0; }
};
