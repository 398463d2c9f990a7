// One object "probe" (an int field "value", 42) under a root served over HTTP on a port of the
// system's choosing, for the object-transport benchmarks. The server binds and is named on the
// loopback address whatever the environment says: the clients of the benchmarks reach it there.
#pragma once

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/RootObjects.h"
#include "network/HttpServer.h"
#include "system/Lock.h"
#include "system/Server.h"

#include <cstdlib>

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
        setenv("TAVO_PUBLIC_IP", "127.0.0.1", 1);
        Server::setDefaultBindAddress(String("127.0.0.1"));
        Probe::getClassDescriptor();
        queue.startAutoProcessing();
        server = new HttpServer(1, 3);
        server->initialize(0);
        root = new RootObjects(server->getName() + "/resources/root");
        probe = new Probe();
        probe->parent = root;
        probe->setName(Name("probe"));
        if (withPush) manager = PushConnectionsManager::create(root);
        server->acceptClients(root, &queue, manager);
    }
    DeferredDelegates queue;
    Tavo::SharedPtr<HttpServer> server;
    RootObjects* root;
    Probe* probe = nullptr;
    PushConnectionsManager* manager = nullptr;
    // The probe's value as the tree's lock sees it (pushes write it under that lock).
    int value() const
    {
        LockScope hold(root->lock);
        return probe->value;
    }
};
