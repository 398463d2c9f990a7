#include "infrastructure/services/ChildApplication.h"

#include <cstring>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "infrastructure/services/SharedDebugger.h"
#include "system/Log.h"
#include "system/PerformanceCounter.h"
#include "system/Posix.h"

bool ChildApplication::Server::registrator = ChildApplication::Server::getClassDescriptor() != nullptr;
bool ChildApplication::Client::registrator = ChildApplication::Client::getClassDescriptor() != nullptr;

namespace {
std::atomic<void (*)(int)> gOwnerOpenedHook{nullptr};
}

String ChildApplication::getNamedEventName(Guid const& guid) { return String::format("%0-event", guid.toString()); }

ChildApplication::Server::Server() : mRunning(true), mOwnerProcessId(0), mStopper(nullptr) {}

ChildApplication::Server::Server(int ownerProcessId) : Server()
{
    if (mOwnerProcess.open(ownerProcessId) == STATUS_SUCCESS) mOwnerProcessId = ownerProcessId;
}

ChildApplication::Server::~Server()
{
    std::lock_guard<std::mutex> guard(mStopLock);
    if (mStopper != nullptr) {
        mStopper->join();
        delete mStopper;
        mStopper = nullptr;
    }
}

Descriptor const* ChildApplication::Server::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* ChildApplication::Server::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Server>("ChildApplication::Server", &Object::getClassDescriptor, [](GenericDescriptor<Server>& d) {
        static_assert(sizeof(std::atomic<bool>) == sizeof(bool));
        d.addField("mRunning", DescriptorHelper<bool>::getDescriptor(), TavoMemberOffset(&Server::mRunning));
        d.addField("mOwnerProcessId", &Server::mOwnerProcessId);
        d.addMethod("stop", MethodBuilder::create(&Server::stop));
    });
}

bool ChildApplication::Server::getIsRunning() { return mOwnerProcess.getIsRunning() && mRunning.load(); }

Status ChildApplication::Server::stop()
{
    std::lock_guard<std::mutex> guard(mStopLock);
    // One stopper per server: a second request finds the flag being cleared already.
    if (mStopper != nullptr) return STATUS_SUCCESS;
    mStopper = new (std::nothrow) Stopper(mRunning);
    if (mStopper == nullptr || mStopper->start(1048576) == STATUS_FAILURE) mRunning.store(false);
    return STATUS_SUCCESS;
}

Descriptor const* ChildApplication::Client::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* ChildApplication::Client::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Client>("ChildApplication::Client", &Object::getClassDescriptor);
}

Status ChildApplication::Owner::AlreadyStarted::waitRemoteServer(String& text, int timeoutMs)
{
    // A negative bound would wrap to an endless wait inside.
    if (timeoutMs < 0) timeoutMs = 0;
    if (SharedDebugger::getSharedValue(String("ChildApplication::Server"), text, timeoutMs) == STATUS_SUCCESS)
        return STATUS_SUCCESS;
    Log::error("Child application started by hand: no shared value ChildApplication::Server (its server text) "
               "within %0 ms",
               timeoutMs);
    return STATUS_FAILURE;
}

ChildApplication::Owner::NeedToStart::NeedToStart(Guid const& guid) : mNamedEvent(getNamedEventName(guid), true) {}

ChildApplication::Owner::NeedToStart::~NeedToStart() { mMemory.close(); }

Status ChildApplication::Owner::NeedToStart::waitRemoteServer(String& text, int timeoutMs)
{
    if (!mMemory.isOpen()) {
        Log::error("Child application %0 (pid %1): its server text was read already (the meeting segment is closed)",
                   mProgram, static_cast<int>(mChild.getProcessId()));
        return STATUS_FAILURE;
    }
    if (timeoutMs < 0) timeoutMs = 0;
    U64 const started = PerformanceCounter::getCurrent();
    U64 const bound = PerformanceCounter::getCyclesFromNanoseconds(static_cast<U64>(timeoutMs) * 1000000u);
    // The child signals once it has written the segment; a child that ends first never will, and
    // one that hangs before it must not hold its owner for ever.
    for (;;) {
        U64 const waited = PerformanceCounter::getDelta(started, PerformanceCounter::getCurrent());
        U64 const left = waited >= bound ? 0 : PerformanceCounter::getNanosecondsFromCycles(bound - waited) / 1000000u;
        if (mNamedEvent.waitForSignal(left < 100 ? static_cast<int>(left) : 100) == 0) break;
        if (!mChild.getIsRunning() && mNamedEvent.waitForSignal(0) != 0) {
            Log::error("Child application %0 (pid %1) ended before it signalled %2 (its server text)", mProgram,
                       static_cast<int>(mChild.getProcessId()), mNamedEvent.getSystemName());
            return STATUS_FAILURE;
        }
        if (left == 0) {
            Log::error("Child application %0 (pid %1) did not signal %2 (its server text) within %3 ms", mProgram,
                       static_cast<int>(mChild.getProcessId()), mNamedEvent.getSystemName(), timeoutMs);
            return STATUS_FAILURE;
        }
    }
    unsigned char const* base = static_cast<unsigned char const*>(mMemory.getMemoryPtr());
    I32 length = 0;
    std::memcpy(&length, base, sizeof(length));
    if (length < 0) length = 0;
    if (length > MAX_TEXT) length = MAX_TEXT;
    text = String(reinterpret_cast<char const*>(base + TEXT_OFFSET), length);
    mMemory.close();
    return STATUS_SUCCESS;
}

Tavo::SharedPtr<ChildApplication::Owner::Remote> ChildApplication::Owner::start(Path const& program,
                                                                                String const& arguments,
                                                                                int ownerProcessId)
{
    List<String> words;
    arguments.parseParameters(words);
    return start(program, words, ownerProcessId);
}

void ChildApplication::Owner::setOwnerOpenedHook(void (*hook)(int ownerProcessId)) { gOwnerOpenedHook.store(hook); }

Tavo::SharedPtr<ChildApplication::Owner::Remote> ChildApplication::Owner::start(Path const& program,
                                                                                List<String> const& arguments,
                                                                                int ownerProcessId)
{
    Guid guid = Guid::getNew();
    Tavo::SharedPtr<NeedToStart> starter(new (std::nothrow) NeedToStart(guid));
    if (!starter) return Tavo::SharedPtr<Remote>();
    starter->mMemory.createName(guid);
    if (starter->mMemory.doCreate(SEGMENT_BYTES) == STATUS_FAILURE) return Tavo::SharedPtr<Remote>();
    if (ownerProcessId == 0) ownerProcessId = static_cast<int>(Posix::getProcessId());
    {
        Process owner;
        if (owner.open(ownerProcessId) == STATUS_FAILURE) return Tavo::SharedPtr<Remote>();
        if (void (*hook)(int) = gOwnerOpenedHook.load()) hook(ownerProcessId);
        // An owner that ended since it was opened never runs again: the child would have no one.
        if (!owner.getIsRunning()) return Tavo::SharedPtr<Remote>();
    }
    ProcessStartArgs args;
    args.executable = program;
    starter->mProgram = program;
    args.arguments = arguments;
    args.arguments.pushBackItem(String::format("%0", ownerProcessId));
    args.arguments.pushBackItem(guid.toString());
    if (starter->mChild.start(args) == STATUS_FAILURE) return Tavo::SharedPtr<Remote>();
    return Tavo::SharedPtr<Remote>(starter);
}

Tavo::SharedPtr<ChildApplication::Owner::Remote> ChildApplication::Owner::start()
{
    SharedDebugger::shareValue(String("ChildApplication::Client"), static_cast<int>(Posix::getProcessId()));
    return Tavo::SharedPtr<Remote>(new (std::nothrow) AlreadyStarted());
}

int ChildApplication::runMain(Server* server) { return runMain(server, 1000); }

int ChildApplication::runMain(Server* server, int pauseMs)
{
    if (server == nullptr) return 0;
    while (server->getIsRunning()) Thread::sleep(pauseMs);
    server->unregisterFromRoot();
    delete server;
    return 0;
}
