// DeferredCommands: console command lines run on a deferred worker with a bounded wait.
#include "framework/reflection/DeferredCommands.h"

#include <new>

#include "system/CallerProcess.h"
#include "system/Commands.h"

namespace {

// The command and its output live in the delegate, so a caller that times out can leave it
// to the worker: nothing the call writes belongs to the caller.
class CommandLineDelegate : public DeferredDelegates::DeferredDelegateN<Status> {
public:
    explicit CommandLineDelegate(List<String> const& parameters) : words(parameters), caller(CallerProcess::current()) {}
    void exec() override
    {
        {
            // The command acts for whoever asked for it on the queuing thread.
            CallerProcess::Scope scope(caller);
            result = DeferredCommands::runDeferred(words, &output);
        }
        setCompleted();
    }
    List<String> words;
    String output;
    int caller;
};

void appendFailure(String& output, char const* what, List<String> const& parameters)
{
    output.append(what);
    if (parameters.getCount() > 0) {
        output.append(": ");
        output.append(parameters[0]);
    }
    output.append("\n");
}

}  // namespace

Status DeferredCommands::runDeferred(List<String> const& parameters, String* output)
{
    if (output == nullptr) {
        String ignored;
        return Commands::run(parameters, ignored);
    }
    return Commands::run(parameters, *output);
}

Status DeferredCommands::run(DeferredDelegates* queue, List<String> const& parameters, String& output,
                             Writer* writer, int timeoutMs, bool* acceptedReplySent)
{
    if (acceptedReplySent) *acceptedReplySent = false;
    if (queue == nullptr) {
        appendFailure(output, "no deferred queue to run the command", parameters);
        return STATUS_FAILURE;
    }
    CommandLineDelegate* item = new (std::nothrow) CommandLineDelegate(parameters);
    if (item == nullptr) {
        appendFailure(output, "out of memory for the command", parameters);
        return STATUS_FAILURE;
    }
    // The queue's own bound on waiting for a free entry; the rest of the time-out is for the run.
    if (queue->enqueueMonitored(item, writer).isFailure()) {
        item->discard();
        appendFailure(output, "the deferred queue is full or stopped, command refused", parameters);
        return STATUS_FAILURE;
    }
    if (item->waitForComplete(timeoutMs < 0 ? -1 : timeoutMs).isFailure() && item->abandon(true)) {
        appendFailure(output, "deferred command timed out", parameters);
        return STATUS_FAILURE;
    }
    // Completed, or completed while we gave up: it is still ours.
    item->waitForComplete();
    Status status = item->wasCancelled() ? Status(STATUS_FAILURE) : item->getResult();
    if (item->wasCancelled())
        appendFailure(output, "the deferred queue was destroyed before the command ran", parameters);
    else
        output.append(item->output);
    if (acceptedReplySent) *acceptedReplySent = item->hasSentAcceptedReply();
    delete item;
    return status;
}

Status DeferredCommands::run(DeferredDelegates* queue, String const& line, String& output, Writer* writer,
                             int timeoutMs, bool* acceptedReplySent)
{
    List<String> parameters;
    line.parseParameters(parameters);
    return run(queue, parameters, output, writer, timeoutMs, acceptedReplySent);
}

Status DeferredCommands::run(DeferredDelegates* queue, List<String> const& parameters, String& output)
{
    return run(queue, parameters, output, nullptr);
}

Status DeferredCommands::run(DeferredDelegates* queue, String const& line, String& output)
{
    return run(queue, line, output, nullptr);
}
