// CallerProcess: the process outside this one on whose behalf the command running on this thread
// runs, as the transport that carried it named it from what the kernel says (the owner of a
// loopback TCP connection, the peer of a shared-memory connection), never as the request claims.
// A method that acts for a process (a session's registration, its validation) believes the
// process it is given only from that process. Commands queued to the deferred-delegates thread
// carry the caller of the thread that queued them (DeferredCommands).
// In the System library, so that plug-ins see the caller their host names.
// Thread-safety: per thread.
#pragma once

namespace CallerProcess {

// No scope: a call made by this process's own code.
constexpr int IN_PROCESS = 0;
// From outside, and the kernel named no process of this machine (another machine, another
// user's process, a process that has since gone).
constexpr int UNIDENTIFIED = -1;

// The caller of the command running on this thread: a process id, IN_PROCESS or UNIDENTIFIED.
int current();

// Names the caller on this thread while it lives (a negative id or 0 from outside is UNIDENTIFIED
// unless it is given as IN_PROCESS by a scope that restores the default).
class Scope {
public:
    explicit Scope(int caller);
    ~Scope();
    Scope(Scope const&) = delete;
    Scope& operator=(Scope const&) = delete;

private:
    int mPrevious;
};

}  // namespace CallerProcess
