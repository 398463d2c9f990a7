// Posix and Linux helpers of the System library: environment, process identity, the executable's
// folder, file and folder operations, and loading shared libraries (Posix::Lib).
// All functions are thread-safe and report failures by their result (setEnv changes the process
// environment, which getenv readers in other threads may see half-way: set it before threads read).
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

// Sets (overwrites) an environment variable. -1 for an empty name or one containing '='.
Status setEnv(String const& name, String const& value);
// Ends the process with code through exit(), so atexit handlers and static destructors run.
[[noreturn]] void quitApplication(int code);
// The current working folder (getcwd). -1 (folder unchanged) on failure.
Status getCurrentFolder(Path& folder);

// True for any existing entry, folders included (FileSystem::fileExists).
bool fileExists(Path const& path);
// Removes a file (not a folder). -1 on failure.
Status deleteFile(Path const& path);
// Removes a folder and everything in it; a missing folder is success. Symbolic links are removed,
// never followed, so nothing outside the folder is touched. -1 when path is not a folder or
// something could not be removed (what could be removed is gone).
Status deleteFolder(Path const& path);
// Creates the folder and its missing parents (mode 0755); an existing folder is success.
Status createDirectory(Path const& path);
// Moves (renames) a file or folder, replacing an existing file at to. Across file systems a regular
// file is copied (into a temporary file beside to, pushed to the disk, then renamed) and the
// original removed once the copy's entry is on the disk too; a folder cannot be moved across file
// systems. -1 on failure, from then left as it was.
Status moveFile(Path const& from, Path const& to);

// One shared library loaded with dlopen(RTLD_NOW | RTLD_GLOBAL). A library is never unloaded:
// code of it may be running or referenced anywhere in the process.
//
// Only absolute paths inside the allowed folders are loaded, so no text from outside can choose
// code to run: the allowed folders are the module path (Path::getModulePath), the root path
// (Path::getRootPath), the executable's folder (Linux::getProcessFolder), each with everything
// below it, and the folders registered with addAllowedFolder. A path with a "." or ".." component
// is refused. Symbolic links inside an allowed folder are trusted like the folder itself.
// Failures are logged at the detail level with the reason (dlerror() for a failed dlopen); refused
// paths are logged as warnings. A Lib is used by one thread at a time; the folder registry is
// thread-safe.
struct Lib {
    void* handle;
    bool loaded;

    Lib() : handle(nullptr), loaded(false) {}

    // Loads the library at path. -1 when the path is refused or dlopen fails (getError says why);
    // a library loaded before by this Lib stays loaded but is no longer reachable through it.
    Status load(Path const& path);
    bool isLoaded() const { return loaded; }
    // The address of the plain (unmangled) symbol name; null when absent or nothing is loaded.
    void* getProc(String const& name) const;
    // The reason of the last failed load; "" after a successful one.
    String const& getError() const { return mError; }

    // Allows loading from folder and everything below it. -1 (nothing changed) when the folder is
    // not absolute or has a "." or ".." component.
    static Status addAllowedFolder(Path const& folder);
    // True when load would accept path (absolute, no "." or "..", inside an allowed folder).
    static bool isAllowed(Path const& path);

private:
    String mError;
};

}  // namespace Posix

namespace Linux {

// The running executable's folder; "" when it cannot be read.
Path getProcessFolder();
// The running executable's full path; "" when it cannot be read.
Path getProcessFilename();

}  // namespace Linux
