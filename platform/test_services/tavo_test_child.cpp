// The child application of the tests. Started by its owner, its command line ends with the owner's
// process identifier and the meeting Guid. It publishes the text by which its server is reached
// (here: its words before those two, joined by '|', or the text after --text) in the meeting
// segment and signals the owner, then lives in ChildApplication::runMain until its owner ends or
// its server's reflected "stop" is called.
// Options: --text T (publish T), --length N (write N as the length), --exit-early (end before
// signalling), --stop-after-ms N (call "stop" by name on its server after N ms).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/reflection/RootObjects.h"
#include "framework/reflection/TypedArgument.h"
#include "infrastructure/services/ChildApplication.h"
#include "system/Guid.h"
#include "system/NamedEventPosix.h"
#include "system/SharedMemoryPosix.h"
#include "system/Thread.h"

namespace {

class DelayedStop : public Thread {
public:
    DelayedStop(Object* server, int ms) : mServer(server), mMs(ms) {}
    Status body() override
    {
        Thread::sleep(mMs);
        return mServer->call("stop");
    }

private:
    Object* mServer;
    int mMs;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tavo_test_child [options] <owner pid> <guid>\n");
        return 2;
    }
    int ownerPid = std::atoi(argv[argc - 2]);
    Guid guid{String(argv[argc - 1])};
    String text;
    int length = -1;
    bool exitEarly = false;
    int stopAfterMs = -1;
    for (int i = 1; i < argc; ++i) {
        if (i > 0 && !text.isEmpty()) text += "|";
        text += argv[i];
    }
    for (int i = 1; i < argc - 2; ++i) {
        if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc - 2) text = argv[++i];
        else if (std::strcmp(argv[i], "--length") == 0 && i + 1 < argc - 2) length = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--exit-early") == 0) exitEarly = true;
        else if (std::strcmp(argv[i], "--stop-after-ms") == 0 && i + 1 < argc - 2) stopAfterMs = std::atoi(argv[++i]);
    }
    if (exitEarly) return 3;

    RootObjects root;
    ChildApplication::Server* server = new ChildApplication::Server(ownerPid);
    server->parent = &root;
    server->setName(Name("child_server"));

    SharedMemoryPosix segment;
    segment.createName(guid);
    if (segment.doOpen(ChildApplication::SEGMENT_BYTES) == STATUS_FAILURE) return 4;
    unsigned char* base = static_cast<unsigned char*>(segment.getMemoryPtr());
    int bytes = text.getCount() > ChildApplication::MAX_TEXT ? ChildApplication::MAX_TEXT : text.getCount();
    I32 written = length >= 0 ? length : bytes;
    std::memcpy(base, &written, sizeof(written));
    std::memcpy(base + ChildApplication::TEXT_OFFSET, text.getBegin(), static_cast<size_t>(bytes));
    NamedEventPosix ready(ChildApplication::getNamedEventName(guid), false);
    if (ready.setSignal() == STATUS_FAILURE) return 5;

    DelayedStop stopper(server, stopAfterMs);
    if (stopAfterMs >= 0) stopper.start();
    int code = ChildApplication::runMain(server);
    if (stopAfterMs >= 0) stopper.join();
    segment.close();
    return code;
}
