// HandedOffCircularProcessor: the body of a hand-off thread and the process-wide counters.
#include "framework/reflection/HandedOffCircularProcessor.h"

#include "system/List.h"

Atomic& HandedOffCircularProcessor::currentActiveCounter()
{
    static Atomic counter(0);
    return counter;
}

Atomic& HandedOffCircularProcessor::maxActiveCounter()
{
    static Atomic counter(0);
    return counter;
}

HandedOffCircularProcessor::HandedOffCircularProcessor(BaseCircularProcessor* parent)
    : _takeOverEvent(false, false), close(0), _activeEvent(false, false), _disable(0),
      _disableEvent(false, false), _idleEvent(false, false), _parent(parent), _processing(0)
{
    maxActiveCounter().increment();
}

HandedOffCircularProcessor::~HandedOffCircularProcessor()
{
    maxActiveCounter().decrement();
}

Status HandedOffCircularProcessor::sendAcceptedReply()
{
    return _parent ? _parent->sendAcceptedReply() : Status(STATUS_FAILURE);
}

Event* HandedOffCircularProcessor::getNewEvent()
{
    return _parent ? _parent->getNewEvent() : nullptr;
}

void HandedOffCircularProcessor::process()
{
    if (_parent) _parent->process();
}

HandedOffPool* HandedOffCircularProcessor::getHandedOffPool()
{
    return _parent ? _parent->getHandedOffPool() : nullptr;
}

Status HandedOffCircularProcessor::body()
{
    List<Event*> waitList;
    waitList.pushBackItem(&_disableEvent);
    if (Event* parentEvent = getNewEvent()) waitList.pushBackItem(parentEvent);
    for (;;) {
        _takeOverEvent.waitForSignal(-1);
        if (close.get() != 0) return STATUS_SUCCESS;

        currentActiveCounter().increment();
        _takeOverEvent.clearSignal();
        _idleEvent.clearSignal();
        _activeEvent.setSignal();

        for (;;) {
            if (Event::waitForFirst(waitList, -1) < 0) break;
            if (_disable.get() != 0) break;
            _processing.set(1);
            process();
            _processing.set(0);
            if (_disable.get() != 0) break;
            Thread::yield();
        }

        currentActiveCounter().decrement();
        _disableEvent.clearSignal();
        _activeEvent.clearSignal();
        _idleEvent.setSignal();
        Thread::yield();
    }
}

Status HandedOffCircularProcessor::activate()
{
    if (!isRunning()) return STATUS_FAILURE;
    close.set(0);
    _disable.set(0);
    _takeOverEvent.setSignal();
    _activeEvent.waitForSignal(-1);
    return STATUS_SUCCESS;
}

void HandedOffCircularProcessor::disable()
{
    _disable.set(1);
    _disableEvent.setSignal();
}

bool HandedOffCircularProcessor::disableInProgress()
{
    return _disable.get() != 0 && _activeEvent.waitForSignal(0) == 0;
}

void HandedOffCircularProcessor::terminate()
{
    close.set(1);
    _takeOverEvent.setSignal();
    join();
}

Status HandedOffCircularProcessor::getCurrentActiveCount(int& count)
{
    count = currentActiveCounter().get();
    return STATUS_SUCCESS;
}

Status HandedOffCircularProcessor::getMaxActiveCount(int& count)
{
    count = maxActiveCounter().get();
    return STATUS_SUCCESS;
}
