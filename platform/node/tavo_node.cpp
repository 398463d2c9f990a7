// tavo_node: the stand-in of the machine's node process. It becomes the machine root on
// 127.0.0.1 (the master port, 17510 unless --port says otherwise), accepts clients, answers the
// node session registrations (ports from the first session port upward) and runs until SIGINT or
// SIGTERM, or until a client writes 2 into the root's "state". Prints one line
// "TavoNode ready on <address>:<port>" once it serves.
//
//   tavo_node [--port <master port>] [--first <first session port>]
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "network/HttpServer.h"
#include "system/Conversions.h"
#include "system/Excerpt.h"
#include "system/Event.h"
#include "system/List.h"
#include "system/Server.h"

namespace {

// SIGINT and SIGTERM, blocked in every thread and taken by one that waits for them, so that a
// stop ends the wait for the root's close at once rather than at the next slice of a timed wait.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The whole argument is the port ("47400abc" is no 47400); a refusal names the option.
bool parsePort(char const* option, char const* text, int& port)
{
    int value = 0;
    if (text == nullptr || stringToValueWhole(String(text), value) == 0 || value <= 0 || value > 65535) {
        std::fprintf(stderr, "tavo_node: %s '%s' is not a port from 1 to 65535\n", option,
                     excerptOf(String(text != nullptr ? text : "")).get());
        return false;
    }
    port = value;
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: tavo_node [--port <master port>] [--first <first session port>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The node answers registrations of any process id and lets clients write the tree: it is
    // reachable from this machine only.
    setenv("TAVO_BIND_ADDRESS", "127.0.0.1", 1);
    // Before any thread starts, so that every thread inherits the mask.
    const sigset_t stops = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // A refused settings file ends the start (the log names the file and the value).
    if (System::initialize() != STATUS_SUCCESS) {
        std::fprintf(stderr, "tavo_node: the start-up failed (see the log above)\n");
        return 1;
    }
    Settings* s = settings().get();
    if (s == nullptr) return 1;
    int port = s->masterNodeHttpPort;
    int first = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            if (!parsePort("--port", argv[++i], port)) return usage();
        } else if (std::strcmp(argv[i], "--first") == 0 && i + 1 < argc) {
            if (!parsePort("--first", argv[++i], first)) return usage();
        } else {
            return usage();
        }
    }
    int firstSession = first != 0 ? first : port + 1;
    if (firstSession > 65535) {
        std::fprintf(stderr, "tavo_node: the session ports would start at %d, past 65535; give a lower --port or a --first\n",
                     firstSession);
        return 2;
    }
    s->masterNodeHttpPort = port;
    s->sessionNodesHttpPortFirst = firstSession;

    // The stand-in must be the machine root: a taken master port is an error, not a reason to
    // register with whoever holds it.
    {
        Server probe;
        if (probe.initialize(port, true) != STATUS_SUCCESS) {
            std::fprintf(stderr, "tavo_node: the master port %d is in use\n", port);
            return 1;
        }
        probe.close();
    }

    Tavo::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(port);
    SessionRoot* root = holder ? static_cast<SessionRoot*>(holder->getAsRoot()) : nullptr;
    if (root == nullptr || root->isSessionMode()) {
        std::fprintf(stderr, "tavo_node: could not become the machine root on port %d\n", port);
        return 1;
    }
    Tavo::SharedPtr<HttpServer> server = root->getHttpServer();
    // The root serves its tree once initialised; an older root that does not is started here.
    if (!server || (!server->isRunning() && server->acceptClients(root, &root->getDelegates(),
                                                                  root->getPushConnectionsManager()) != STATUS_SUCCESS)) {
        std::fprintf(stderr, "tavo_node: the object server on port %d does not accept clients\n", port);
        return 1;
    }
    server.clear();
    std::printf("TavoNode ready on %s\n", root->getName().getOwnerName().get());
    std::fflush(stdout);
    Event stopped;
    std::thread signals([&stopped, &stops] {
        int sig = 0;
        sigwait(&stops, &sig);
        stopped.setSignal();
    });
    List<Event*> ends;
    ends.pushBackItem(&root->getClosedEvent());
    ends.pushBackItem(&stopped);
    Event::waitForFirst(ends, -1);
    // Closed by a client: the signal thread still waits; a signal to it alone ends its wait.
    if (!stopped.isSignalled()) pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    holder.clear();
    std::printf("TavoNode stopped\n");
    std::fflush(stdout);
    return 0;
}
