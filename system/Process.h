// Process: the handle of one operating-system process, either one this object started (its child)
// or an existing one opened by its identifier. ProcessStartArgs: how to start a program.
//
// Programs are started with posix_spawn and an argument vector (argv[0] is the program path as
// given), never through a shell, so no argument text is ever interpreted. The program path is used
// as given: no PATH search. A started child runs alongside the caller; with redirectOutput its
// standard output and standard error go into one pipe, read through getStdOutStream().
//
// Thread safety: the process operations are safe from several threads; the output stream is read
// by one thread at a time. Ownership: the Process owns the output pipe and the stream over it;
// destroying the object (or starting or opening another process) closes the pipe but neither stops
// nor waits for the child, which keeps running.
#pragma once

#include <mutex>

#include "system/List.h"
#include "system/Path.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/Types.h"

struct ProcessStartArgs {
    ProcessStartArgs() : redirectOutput(false), waitForExit(false) {}
    ProcessStartArgs(Path const& executable, List<String> const& arguments, bool waitForExit)
        : redirectOutput(false), executable(executable), arguments(arguments),
          waitForExit(waitForExit) {}

    // Standard output and standard error into one pipe, read through Process::getStdOutStream.
    bool redirectOutput;
    // The program file; argv[0].
    Path executable;
    // argv[1..], each passed unchanged as one argument.
    List<String> arguments;
    // start() returns only once the program has ended (its output, when redirected, is kept and
    // can still be read).
    bool waitForExit;
};

class Process {
public:
    Process();
    virtual ~Process();
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;

    // Takes an existing process. -1 when pid names no process (or a zombie); the object then holds
    // nothing.
    Status open(ProcessId pid);
    // Starts program with the words of arguments (String::parseParameters: blanks separate, a
    // double-quoted word keeps its blanks). -1 when the program cannot be started.
    Status start(Path const& program, String const& arguments);
    // Starts args.executable with args.arguments. -1 when it cannot be started. With
    // args.waitForExit the call returns once the program has ended (other calls on this object
    // wait meanwhile); the result is still 0 whatever its exit code (see getExitCode).
    Status start(ProcessStartArgs const& args);

    // True while the process runs. An own child that has ended is reaped here (its exit code is
    // kept); an opened process counts as ended once it is gone or a zombie.
    bool getIsRunning();
    // Waits up to ms milliseconds (-1: without limit) for an own child to end and reaps it.
    // 0 once it has ended, -1 on a time-out, for an opened process or when nothing is held.
    Status waitForExit(int ms);
    // The exit code of an own child that has ended (128 + the signal when a signal ended it);
    // -1 while it runs or when unknown.
    int getExitCode() const;
    // The process identifier; 0 when nothing is held.
    ProcessId getProcessId() const;

    // The child's merged standard output and error, when started with redirectOutput; read it with
    // a Reader or TextReader. Pages are read-only; the stream ends when the child (and every
    // process it passed the pipe to) has closed its output. Null when there is no such output.
    // Owned by this Process and valid until it starts or opens another process or is destroyed.
    StreamProvider* getStdOutStream();

private:
    class OutputStream;

    // Forgets the process held and closes the output; the caller holds mMutex.
    void releaseLocked();
    // Records an own child's wait status; the caller holds mMutex.
    void reaped(int waitStatus);

    mutable std::mutex mMutex;
    ProcessId mPid;
    bool mOwnChild;
    bool mEnded;
    int mExitCode;
    OutputStream* mOutput;
};
