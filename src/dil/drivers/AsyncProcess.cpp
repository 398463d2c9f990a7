/*
 * Starts a driver's companion program and copies its output into the log. An init call comes
 * first, since the name it stores tags the messages; startProcess then finds and launches the
 * executable, and printProcessStdOut reads the redirected output until it ends.
 */
#include "dil/drivers/AsyncProcess.h"

#include "dil/exchangers/SyncExchangerConfig.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/Path.h"
#include "system/Stream.h"
#include "system/Thread.h"

namespace Driver {

void AsyncProcess::init(String const& aName, Tavo::SyncExchangerConfig const& config, List<String>& arguments) {
    name = aName;
    arguments.pushBackItem(config.getName().getBaseName());
}

Status AsyncProcess::startProcess(List<String> const& arguments, String const& executable) {
    Log::debug("%0: Starting process %1", name, executable);
    Path root = Path::getRootPath();
    Path first = root.isEmpty() ? Path(executable) : root + executable;
    Path chosen;
    if (FileSystem::fileExists(first)) {
        chosen = first;
    } else {
        // With root /opt/app and executable tool, the first try is /opt/app/tool and this one is
        // /opt/app/../bin/tool.
        Path second = root + ".." + "bin" + executable;
        if (!FileSystem::fileExists(second)) {
            Log::error("%0: Executable not found neither at %1 or %2", name, first, second);
            return STATUS_FAILURE;
        }
        chosen = second;
    }
    ProcessStartArgs args(chosen, arguments, false);
    args.redirectOutput = true;
    if (start(args) != STATUS_SUCCESS) {
        Log::error("%0: Failed to start process %1", name, chosen);
        return STATUS_FAILURE;
    }
    // A successful start isn't enough: a program that has already ended by now counts as a
    // failure.
    if (!getIsRunning()) {
        Log::error("%0: Process not running", name);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

namespace {
bool reportsError(String const& line) {
    // This is a plain substring search, so "0 errors" is raised to the error level while "Error"
    // isn't.
    for (char const* word : {"error", "ERROR", "failure", "FAILURE"})
        if (line.contains(String(word))) return true;
    return false;
}
}  // namespace

void AsyncProcess::printProcessStdOut() {
    Log::debug("Printing contents of asynchronous process...");
    StreamProvider* output = getStdOutStream();
    if (output == nullptr) return;
    TextReader reader(output);
    String line;
    while (reader.readLine(line) == STATUS_SUCCESS) {
        if (!line.isEmpty()) {
            if (reportsError(line))
                Log::error("[%0] %1", name, line);
            else
                Log::debug("[%0] %1", name, line);
        }
        // The pause follows empty lines too and holds the copying to about 100 lines a second at
        // most.
        Thread::sleep(10);
    }
}

}  // namespace Driver
