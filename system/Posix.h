// Posix and Linux helpers of the System library: environment, process identity, the executable's
// folder and file tests. All functions are thread-safe and report failures by their result.
#pragma once

#include "system/Path.h"
#include "system/String.h"
#include "system/Types.h"

namespace Posix {

// The environment variable's value; "" when unset.
String getEnv(String const& name);
// getpid().
ProcessId getProcessId();
// The file extension of loadable libraries: ".so".
String getLibExtension();
// Records the process's time origin on the first call only; later calls change nothing.
void initApplicationTime();
// The origin recorded by initApplicationTime, in nanoseconds of CLOCK_MONOTONIC; 0 before.
U64 getApplicationTimeOrigin();
// The folder of the running executable (from /proc/self/exe). -1 (folder unchanged) on failure.
Status getProcessModulePath(Path& folder);
// True when the path names an existing directory.
bool isFolder(Path const& path);

}  // namespace Posix

namespace Linux {

// The running executable's folder; "" when it cannot be read.
Path getProcessFolder();
// The running executable's full path; "" when it cannot be read.
Path getProcessFilename();

}  // namespace Linux
