// Log forwarding to a block's Simulink interface (see the header).
#include "simulink/LogSimulink.h"

#include <new>

#include "system/Log.h"

// Routes a log channel's text to a Simulink interface: registerHandle creates a forwarder and
// stores it in the process-wide list, then pushDelegates hooks its date, write and flush callbacks
// into the log. The forwarder keeps a plain pointer to the target, which must therefore outlive
// the logging.
Global<LogSimulink::DelegateList>& LogSimulink::logSimulinkDelegates() {
    static Global<DelegateList> g("LogSimulinkDelegates");
    return g;
}

Status LogSimulink::registerHandle(String const& name, Simulink* target) {
    if (target == nullptr || name.isEmpty()) return -1;
    DelegateList* list = logSimulinkDelegates().get();
    if (list == nullptr) return -1;
    LogSimulinkDelegate* d = new (std::nothrow) LogSimulinkDelegate(name, target);
    if (d == nullptr) return -1;
    if (list->pushBackItem(d) == nullptr) {
        delete d;
        return -1;
    }
    // A forwarder the log refused forwards nothing: it is not kept and the caller is told.
    if (d->pushDelegates() != 0) {
        // The forwarder was just appended, so the last index is its own. It leaves the list before
        // the delete, so no dangling pointer stays behind.
        list->removeItemAt(list->getCount() - 1);
        delete d;
        return -1;
    }
    return 0;
}

Status LogSimulink::LogSimulinkDelegate::pushDelegates() {
    if (sim == nullptr) return -1;
    Log::logDelegate sink;
    // The callbacks are bound to this address, so an accepted forwarder must be neither moved nor
    // deleted.
    sink.write.bindTo(this, &LogSimulinkDelegate::write);
    sink.date.bindTo(this, &LogSimulinkDelegate::date);
    sink.flush.bindTo(this, &LogSimulinkDelegate::flush);
    if (Log::delegateRegister(name, sink) != STATUS_SUCCESS) return -1;
    Log::enable(name, "*", Log::ALL_LEVELS);
    return 0;
}

Status LogSimulink::LogSimulinkDelegate::write(int level, unsigned, String const& text) {
    String copy(text.getBegin(), text.getCount());
    copy.replace("\r\n", "\n");
    // The channel is enabled for all levels, yet text with none of these four bits is dropped
    // here.
    if (level & (Log::ERROR | Log::WARNING | Log::INFO | Log::DETAIL)) sim->printMessage(copy.get());
    return 0;
}

Status LogSimulink::LogSimulinkDelegate::date(int level, unsigned) {
    if (level & Log::ERROR)
        sim->printMessage("Error: ");
    else if (level & Log::WARNING)
        sim->printMessage("Warning: ");
    return 0;
}
