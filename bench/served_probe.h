// One object "probe" (an int field "value", 42) under a root served over HTTP on a port of the
// system's choosing, for the object-transport benchmarks.
#pragma once

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/RootObjects.h"
#include "network/HttpServer.h"

class Probe : public Object {
public:
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Probe>("Bench::Probe", &Object::getClassDescriptor,
                                [](GenericDescriptor<Probe>& d) { d.addField("value", &Probe::value); });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int value = 42;
};

struct ServedProbe {
    // withPush: the server takes a push connections manager of its own.
    explicit ServedProbe(bool withPush)
    {
        Probe::getClassDescriptor();
        queue.startAutoProcessing();
        server = new HttpServer(1, 3);
        server->initialize(0);
        root = new RootObjects(server->getName() + "/resources/root");
        Probe* probe = new Probe();
        probe->parent = root;
        probe->setName(Name("probe"));
        if (withPush) manager = PushConnectionsManager::create(root);
        server->acceptClients(root, &queue, manager);
    }
    DeferredDelegates queue;
    Tavo::SharedPtr<HttpServer> server;
    RootObjects* root;
    PushConnectionsManager* manager = nullptr;
};
