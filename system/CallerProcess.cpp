#include "system/CallerProcess.h"

namespace CallerProcess {

namespace {
thread_local int tCaller = IN_PROCESS;
}

int current() { return tCaller; }

Scope::Scope(int caller) : mPrevious(tCaller) { tCaller = caller > 0 || caller == IN_PROCESS ? caller : UNIDENTIFIED; }

Scope::~Scope() { tCaller = mPrevious; }

}  // namespace CallerProcess
