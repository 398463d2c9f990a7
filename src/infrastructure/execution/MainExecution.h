// The execution objects of the root:
//   Tavo::MainExecution: a service that the service launcher runs as a process's main work,
//     calling update while the reflected flag "running" is true;
//   Tavo::Board: the interface of a board (every Status operation fails in the base);
//   Order: an object with a reflected state (waiting 0, pending 1, running 2, completed 3) whose
//     terminate notifies its parent;
//   DescriptorLink: an object with one reflected link to a type descriptor (never saved inline).
// Thread-safety: `running` is atomic and may be written by any thread (stop, a reflected write)
// while the launcher's thread reads it; the other classes have no state shared between threads.
#pragma once

#include <atomic>

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "infrastructure/services/Service.h"

namespace Tavo {

class MainExecution : public Service {
public:
    MainExecution() : running(true) {}
    ~MainExecution() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // One pass of the service's work; 0 in the base, -1 ends the launcher's loop with failure.
    virtual Status update() { return STATUS_SUCCESS; }

    bool getRunning() const { return running.load(); }
    void stop() { running.store(false); }

    static bool registrator;

private:
    Status setRunning(bool const& value);
    // Read by the launcher's thread, written by any thread; bool-sized, so reflection reads it
    // in place.
    std::atomic<bool> running;
    static_assert(sizeof(std::atomic<bool>) == sizeof(bool));
};

class Board : public Object {
public:
    Board() {}
    ~Board() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    virtual Status initialize() { return STATUS_FAILURE; }
    virtual void uninitialize() {}
    virtual Status selfTest() { return STATUS_FAILURE; }
    virtual Status read() { return STATUS_FAILURE; }
    virtual Status write() { return STATUS_FAILURE; }
    virtual Status update() { return STATUS_FAILURE; }

    static bool registrator;
};

}  // namespace Tavo

class Order : public Object {
public:
    enum State { WAITING = 0, PENDING = 1, RUNNING = 2, COMPLETED = 3 };

    Order() : state(WAITING) {}
    ~Order() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    virtual Status execute() { return STATUS_SUCCESS; }
    virtual Status stop() { return STATUS_SUCCESS; }
    // Notifies the parent (its status unused), then completed; 0.
    virtual Status terminate();

    bool isWaiting() const { return state == WAITING; }
    bool isPending() const { return state == PENDING; }
    bool isRunning() const { return state == RUNNING; }
    bool isCompleted() const { return state == COMPLETED; }

    static bool registrator;

protected:
    I32 state;
};

class DescriptorLink : public Object {
public:
    DescriptorLink() {}
    ~DescriptorLink() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    Link<Descriptor> descriptor;

    static bool registrator;
};
