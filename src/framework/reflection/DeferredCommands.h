// DeferredCommands: runs console command lines (Commands::run) on a DeferredDelegates worker and
// waits for them, so that object work arriving on connection threads happens on one thread, in
// arrival order.
//
// A call waits at most its time-out. A command that has not started by then is not run; one that
// is running goes on, its output is dropped and its accepted reply can no longer reach the
// writer. The accepted reply (HTTP 202) belongs to its own request: a command sends it through
// the processor it runs on (BaseCircularProcessor::sendAcceptedReply), and the caller learns
// through acceptedReplySent whether its request got one; no other request is affected.
//
// A command runs for the caller (CallerProcess) of the thread that queued it.
// Thread-safety: every operation from any thread. Ownership: the caller keeps the writer alive
// for the call; nothing outlives it.
#pragma once

#include "framework/reflection/DeferredDelegates.h"
#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

class Writer;

class DeferredCommands {
public:
    // The default bound of a run, from queuing to completion.
    static constexpr int kDefaultTimeoutMs = 60000;

    // On the worker: Commands::run with the words, writing the command's text into *output.
    static Status runDeferred(List<String> const& parameters, String* output);

    // Runs the words on the queue's thread and waits at most timeoutMs (negative: no limit).
    // The command's Status, its text in output; -1 with a message in output when the queue is
    // null or refuses the command, or the time-out passes. The writer may carry the command's
    // accepted reply; null is the form without writer.
    static Status run(DeferredDelegates* queue, List<String> const& parameters, String& output, Writer* writer,
                      int timeoutMs = kDefaultTimeoutMs, bool* acceptedReplySent = nullptr);
    // The line is split with String::parseParameters first.
    static Status run(DeferredDelegates* queue, String const& line, String& output, Writer* writer,
                      int timeoutMs = kDefaultTimeoutMs, bool* acceptedReplySent = nullptr);
    // Without writer: no accepted reply can be sent for the command.
    static Status run(DeferredDelegates* queue, List<String> const& parameters, String& output);
    static Status run(DeferredDelegates* queue, String const& line, String& output);
};
