// ChildApplication: a process (the owner) runs another program as its child application and
// learns, once the child is up, the text by which the child's server is reached.
//   Owner::start(program, arguments, ownerPid): starts the child with an argument vector (never a
//     shell): the given arguments, then the owner's process identifier and a fresh Guid. The two
//     meet through the 1024-byte shared-memory segment named from the Guid (a 32-bit length at 0,
//     the text from 4, at most 1020 bytes) and the named event "<Guid>-event".
//   Owner::start(): meets a child started by hand through the shared debugger's values
//     "ChildApplication::Client" (the owner's pid) and "ChildApplication::Server".
//   Server: the child's reflected object that keeps it alive while its owner runs; the reflected
//     method "stop" ends runMain within about one second.
// Thread-safety: start and waitRemoteServer block the calling thread; Server::stop runs on any
// thread and only starts the stopper, which clears the atomic running flag read by runMain. The
// stopper is made and started under mStopLock, which the destructor takes before it joins: the
// flag can be seen cleared while stop is still storing the thread's handle.
// Ownership: starters are reference counted; a need-to-start starter owns its segment and event;
// releasing it does not stop the child. runMain destroys the server it is given.
#pragma once

#include <atomic>
#include <mutex>

#include "framework/reflection/Object.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/NamedEventPosix.h"
#include "system/Path.h"
#include "system/Process.h"
#include "system/RefCounted.h"
#include "system/SharedMemoryPosix.h"
#include "system/String.h"
#include "system/Thread.h"

class ChildApplication {
public:
    // Layout of the meeting segment.
    static constexpr MemSize SEGMENT_BYTES = 1024;
    static constexpr int TEXT_OFFSET = 4;
    static constexpr int MAX_TEXT = 1020;

    static String getNamedEventName(Guid const& guid);

    class Server : public Object {
    public:
        class Stopper : public Thread {
        public:
            explicit Stopper(std::atomic<bool>& running) : mRunning(running) {}
            Status body() override
            {
                mRunning.store(false);
                return STATUS_SUCCESS;
            }

        private:
            std::atomic<bool>& mRunning;
        };

        Server();
        // Watches the owner; mOwnerProcessId is its pid once it could be opened (else 0).
        explicit Server(int ownerProcessId);
        ~Server() override;

        Descriptor const* getDescriptor() const override;
        static Descriptor const* getClassDescriptor();

        // The owner runs and no stop was requested.
        bool getIsRunning();
        // Starts the stopper thread and returns 0 without waiting for it.
        Status stop();

        std::atomic<bool> mRunning;
        I32 mOwnerProcessId;
        Process mOwnerProcess;
        std::mutex mStopLock;
        Stopper* mStopper;  // guarded by mStopLock

        static bool registrator;
    };

    class Client : public Object {
    public:
        Client() {}
        ~Client() override {}
        Descriptor const* getDescriptor() const override;
        static Descriptor const* getClassDescriptor();
        virtual Status run() { return STATUS_SUCCESS; }

        static bool registrator;
    };

    class Owner {
    public:
        class Remote : public Tavo::RefCounted {
        public:
            // How long waitRemoteServer(text) waits for the child's server text.
            static constexpr int WAIT_SERVER_MS = 15000;

            ~Remote() override {}
            // The text by which the child's server is reached, waited for at most WAIT_SERVER_MS;
            // -1 (text unchanged, the error logged) when it cannot be had.
            Status waitRemoteServer(String& text) { return waitRemoteServer(text, WAIT_SERVER_MS); }
            // The same, waiting at most timeoutMs (0 or less: only what is there already).
            virtual Status waitRemoteServer(String& text, int timeoutMs) = 0;
        };

        class AlreadyStarted : public Remote {
        public:
            using Remote::waitRemoteServer;
            // The shared value "ChildApplication::Server".
            Status waitRemoteServer(String& text, int timeoutMs) override;
        };

        class NeedToStart : public Remote {
        public:
            explicit NeedToStart(Guid const& guid);
            ~NeedToStart() override;
            using Remote::waitRemoteServer;
            // Waits for the child's signal while the child runs, at most timeoutMs, then reads the
            // text (a length beyond the segment is clamped to 1020) and closes the segment. -1
            // when the child ended without signalling, did not signal in time (it is left running:
            // a later wait may still succeed) or the segment is not open.
            Status waitRemoteServer(String& text, int timeoutMs) override;

            SharedMemoryPosix mMemory;
            NamedEventPosix mNamedEvent;
            Process mChild;
            Path mProgram;  // the child's program, for the messages
        };

        // Starts the program with the words of arguments (blanks separate; double quotes keep a
        // word's blanks), then the owner's pid (0: this process) and the Guid text, as separate
        // arguments. Null when the segment cannot be made, the owner cannot be opened or has
        // already ended, or the program cannot be started.
        static Tavo::SharedPtr<Remote> start(Path const& program, String const& arguments, int ownerProcessId);
        // The same with the arguments given one by one.
        static Tavo::SharedPtr<Remote> start(Path const& program, List<String> const& arguments, int ownerProcessId);
        // Shares this process's pid under "ChildApplication::Client"; an already-started starter.
        static Tavo::SharedPtr<Remote> start();
        // Test seam: called with the owner's pid once it is opened, before it is checked; null:
        // none.
        static void setOwnerOpenedHook(void (*hook)(int ownerProcessId));
    };

    // Keeps the child alive while the server runs (tested before each 1000 ms sleep), then
    // unregisters and destroys the server; 0.
    static int runMain(Server* server);
    // The same with another pause (tests).
    static int runMain(Server* server, int pauseMs);
};
