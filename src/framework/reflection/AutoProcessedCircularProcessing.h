// AutoProcessedCircularProcessing<T>: a CircularProcessing queue with its own consumer thread,
// the nested Processor (a circular processor, so items may hand their queue off while they
// block). startAutoProcessing starts it; stopAutoProcessing stops and joins it.
//
// Thread-safety: start and stop are the owner's (one thread at a time); the rest as in
// CircularProcessing. The owner stops the processor before anything the processing reaches is
// destroyed: a derived class whose processItem it overrides calls stopAutoProcessing first thing
// in its own destructor. Ownership: the queue owns its processor.
#pragma once

#include "framework/reflection/CircularProcessing.h"
#include "framework/reflection/CircularProcessor.h"

template <class T>
class AutoProcessedCircularProcessing : public CircularProcessing<T> {
public:
    class Processor : public BaseCircularProcessor {
    public:
        Processor() : _parent(nullptr) {}
        ~Processor() override {}

        // Sets the parent, then runs the processor on the parent's new-item event.
        Status run(AutoProcessedCircularProcessing* parent)
        {
            _parent = parent;
            return BaseCircularProcessor::run(&parent->getNewItemEvent());
        }
        void process() override
        {
            if (_parent) _parent->process();
        }
        // The accepted reply of the item the calling thread is processing; -1 without one.
        Status sendAcceptedReply() override
        {
            if (_parent == nullptr) return STATUS_FAILURE;
            T* item = _parent->getCurrentItem();
            return item ? item->sendAcceptedReply() : Status(STATUS_FAILURE);
        }

        AutoProcessedCircularProcessing* _parent;
    };

    AutoProcessedCircularProcessing() {}
    // Stops and joins the processor; the base then cancels what is still queued.
    ~AutoProcessedCircularProcessing() override { stopAutoProcessing(); }

    // Opens the queue and starts the processor; -1 (reported) when its thread cannot start, the
    // queue then stays closed.
    Status startAutoProcessing()
    {
        this->openQueue();
        Status status = _processor.run(this);
        if (status.isFailure()) this->closeQueue();
        return status;
    }
    // Closes the queue (addItem fails from now on), stops the processor and joins its thread.
    // Items still queued stay until the queue is started again or destroyed.
    void stopAutoProcessing()
    {
        this->closeQueue();
        _processor.stop();
        if (Thread::getCurrentThread() != &_processor) _processor.join();
    }
    bool isProcessing() const { return _processor.isRunning(); }

    // Called from inside an item that waits for work of this same queue: on the processor thread
    // it runs at most one queued item here (as process does: current item recorded, auto-delete
    // items deleted after running), so the queue keeps moving while that item blocks. On any
    // other thread it does nothing and returns false (another consumer would break the order the
    // processor keeps); true on the processor thread, whether or not an item was queued.
    bool processSameThread()
    {
        if (Thread::getCurrentThread() != &_processor) return false;
        this->process();
        return true;
    }

    Processor& getProcessor() { return _processor; }

    Processor _processor;
};
