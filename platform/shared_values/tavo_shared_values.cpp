// tavo_shared_values: the machine's shared-values server, where cooperating processes leave small
// named texts and flags for one another while they start or are debugged by hand. It serves the
// HTTP object protocol on 127.0.0.1 (port 2125 unless --port says otherwise) with one object,
// "shared_values" under its root, whose methods "setValue" (key, value) and "getValue" (key;
// outputs value and found) hold the texts. Values live as long as the process. Runs until SIGINT
// or SIGTERM; prints "TavoSharedValues ready on <address>:<port>" once it serves.
//
//   tavo_shared_values [--port <port>]
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/SystemInit.h"
#include "network/HttpServer.h"
#include "system/Conversions.h"
#include "system/Excerpt.h"
#include "system/Thread.h"

namespace {

// The store. Calls arrive on the server's command thread, but the lock keeps it sound whatever
// thread a later server uses.
class SharedValues : public Object {
public:
    // A key or value longer than this, a key past the count, or a value that would take the
    // store's keys and values past kMaxBytes in all, is refused: the store is for small texts,
    // and no client may grow the process towards the machine's memory (the count alone would
    // allow 8 GiB).
    static constexpr int kMaxText = 64 * 1024;
    static constexpr size_t kMaxKeys = 65536;
    static constexpr size_t kMaxBytes = 64 * 1024 * 1024;

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<SharedValues>("SharedValues", &Object::getClassDescriptor,
                                       [](GenericDescriptor<SharedValues>& d) {
                                           d.addMethod("setValue", MethodBuilder::create(&SharedValues::setValue));
                                           d.addMethod("getValue", MethodBuilder::create(&SharedValues::getValue));
                                       });
    }
    Status setValue(String const& key, String const& value)
    {
        if (key.getCount() > kMaxText || value.getCount() > kMaxText) return STATUS_FAILURE;
        std::string k(key.getBegin(), key.getCount());
        std::lock_guard<std::mutex> guard(mMutex);
        auto it = mValues.find(k);
        size_t kept = it == mValues.end() ? 0 : it->first.size() + it->second.size();
        size_t wanted = k.size() + static_cast<size_t>(value.getCount());
        if (it == mValues.end() && mValues.size() >= kMaxKeys) return STATUS_FAILURE;
        if (mBytes - kept + wanted > kMaxBytes) return STATUS_FAILURE;
        mValues[k] = std::string(value.getBegin(), value.getCount());
        mBytes = mBytes - kept + wanted;
        return STATUS_SUCCESS;
    }
    Status getValue(String const& key, String* value, bool* found)
    {
        if (value == nullptr || found == nullptr) return STATUS_FAILURE;
        std::lock_guard<std::mutex> guard(mMutex);
        auto it = mValues.find(std::string(key.getBegin(), key.getCount()));
        *found = it != mValues.end();
        if (*found)
            *value = String(it->second.data(), static_cast<int>(it->second.size()));
        else
            value->setEmpty();
        return STATUS_SUCCESS;
    }

private:
    std::mutex mMutex;
    std::map<std::string, std::string> mValues;
    // The keys' and values' bytes in all.
    size_t mBytes = 0;
};

std::atomic<int> gStop(0);

void onStopSignal(int) { gStop.store(1); }

int usage()
{
    std::fprintf(stderr, "usage: tavo_shared_values [--port <port>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Anyone who reaches the server may write it: it is reachable from this machine only.
    setenv("TAVO_BIND_ADDRESS", "127.0.0.1", 1);
    int port = 2125;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            // The whole argument is the port ("2125abc" is no 2125).
            int value = 0;
            char const* text = argv[++i];
            if (stringToValueWhole(String(text), value) == 0 || value <= 0 || value > 65535) {
                std::fprintf(stderr, "tavo_shared_values: --port '%s' is not a port from 1 to 65535\n",
                             excerptOf(String(text)).get());
                return usage();
            }
            port = value;
        } else {
            return usage();
        }
    }
    // A refused settings file ends the start (the log names the file and the value).
    if (System::initialize() != STATUS_SUCCESS) {
        std::fprintf(stderr, "tavo_shared_values: the start-up failed (see the log above)\n");
        return 1;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    DeferredDelegates queue;
    if (queue.startAutoProcessing() != STATUS_SUCCESS) {
        std::fprintf(stderr, "tavo_shared_values: the command thread could not start\n");
        return 1;
    }
    Tavo::SharedPtr<HttpServer> server(new HttpServer(1, 3));
    if (server->initialize(port) != STATUS_SUCCESS) {
        std::fprintf(stderr, "tavo_shared_values: port %d on 127.0.0.1 is in use or cannot be bound\n", port);
        return 1;
    }
    RootObjects* root = new RootObjects(server->getName() + "/resources/root");
    SharedValues* values = new SharedValues();
    values->parent = root;
    values->setName(Name("shared_values"));
    PushConnectionsManager* manager = PushConnectionsManager::create(root);
    if (manager == nullptr || server->acceptClients(root, &queue, manager) != STATUS_SUCCESS) {
        std::fprintf(stderr, "tavo_shared_values: the object server on port %d does not accept clients\n", port);
        return 1;
    }
    std::printf("TavoSharedValues ready on %s\n", server->getName().get());
    std::fflush(stdout);
    while (gStop.load() == 0) Thread::sleep(100);
    server->shutdown();
    server.clear();
    queue.stopAutoProcessing();
    root->deleteAllObjects();
    delete root;
    std::printf("TavoSharedValues stopped\n");
    std::fflush(stdout);
    return 0;
}
