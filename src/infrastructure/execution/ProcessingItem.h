// Work items and their processor:
//   Tavo::ProcessingItem: an empty, transient work item;
//   Tavo::SynchronousProcessingItem: an item whose producer can wait for it to run, poll it and
//     abort it before it runs (body returns -1 in the base);
//   Tavo::QueueProcessor: a service with a reflected list "items" of links to items; inserting an
//     item through reflection validates it (isValidItem) and then processes it (processItem).
//     The base refuses every item.
// Thread-safety: a synchronous item may be run on one thread while others wait on, poll or abort
// it (atomic flags and an event, no lock). The processor's list has no lock: insertions run on the
// inserting thread. Ownership: items are objects of the tree; the processor holds links only.
#pragma once

#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "infrastructure/services/Service.h"
#include "system/Atomic.h"
#include "system/Event.h"
#include "system/List.h"

namespace Tavo {

class ProcessingItem : public Object {
public:
    ProcessingItem() { transient = true; }
    ~ProcessingItem() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    static bool registrator;
};

class SynchronousProcessingItem : public ProcessingItem {
public:
    SynchronousProcessingItem() : executedEvent(false, false), aborted(0), done(0) {}
    ~SynchronousProcessingItem() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // The work; -1 in the base.
    virtual Status body(U64) { return STATUS_FAILURE; }

    // Runs the body unless aborted (then 0 without running it or signalling); marks the item
    // done and signals the event after the body ran; the body's status.
    Status run(U64 value);
    // Waits up to ms (-1: no limit) for the signal; 0 and the event cleared, or -1.
    Status waitForCompletion(I32 ms);
    bool isDone() const { return done.get() == 1; }
    Status abort()
    {
        aborted.exchange(1);
        return STATUS_SUCCESS;
    }

    static bool registrator;

private:
    Event executedEvent;
    Atomic aborted;
    Atomic done;
};

class QueueProcessor : public Service {
public:
    QueueProcessor() {}
    ~QueueProcessor() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    List<Link<ProcessingItem>>& getItems() { return items; }

    static bool registrator;

protected:
    // 0 when the item is acceptable; -1 in the base.
    virtual Status isValidItem(ProcessingItem const*) { return STATUS_FAILURE; }
    virtual Status processItem(ProcessingItem*) { return STATUS_FAILURE; }

private:
    // The insert callback of "items": -1 for an empty link or an invalid item, else processes it.
    Status onInsert(Link<ProcessingItem> const& link);

    List<Link<ProcessingItem>> items;
};

}  // namespace Tavo
