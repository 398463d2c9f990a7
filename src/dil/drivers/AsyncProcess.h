// Driver::AsyncProcess: a driver's companion program, started beside the model process from the
// root folder (or the "bin" folder next to it), with its standard output copied line by line into
// the log, tagged with the object's name and raised to the error level when a line reports an
// error ("error", "ERROR", "failure" or "FAILURE", case-sensitive).
// Thread-safety: one thread at a time; printProcessStdOut blocks for as long as the program keeps
// its output open, so it belongs on a thread of its own, never the real-time thread.
// Ownership: the child process belongs to the Process base (destroying the object closes the
// output but neither stops nor waits for the program).
#pragma once

#include "system/List.h"
#include "system/Process.h"
#include "system/String.h"

namespace Tavo {
class SyncExchangerConfig;
}

namespace Driver {

class AsyncProcess : public Process {
public:
    AsyncProcess() {}
    ~AsyncProcess() override {}

    // Sets the name and appends the configuration object's base name to the arguments.
    void init(String const& aName, Tavo::SyncExchangerConfig const& config, List<String>& arguments);
    void init(String const& aName) { name = aName; }

    // Finds the executable (root folder first, then "<root>/../bin") and starts it with the
    // arguments, its output redirected. 0 when it runs, -1 otherwise (logged).
    Status startProcess(List<String> const& arguments, String const& executable);
    // Copies the program's output into the log until it ends; empty lines are skipped; 10 ms pause
    // after every line.
    void printProcessStdOut();

    String const& getProcessName() const { return name; }

private:
    String name;
};

}  // namespace Driver
