#include "system/CallerProcess.h"

namespace CallerProcess {

namespace {
// Per thread, not an argument: the methods that read it are reflected ones, called with the
// caller's own arguments only (the request's, never trusted for this), and plug-ins read it too.
thread_local int tCaller = IN_PROCESS;
}

int current() { return tCaller; }

Scope::Scope(int caller) : mPrevious(tCaller) { tCaller = caller > 0 || caller == IN_PROCESS ? caller : UNIDENTIFIED; }

Scope::~Scope() { tCaller = mPrevious; }

}  // namespace CallerProcess
