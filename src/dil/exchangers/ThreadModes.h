// How the thread that steps an exchange manager, or one exchanger, is to run:
//  - ThreadModes: the kind of step thread: BOLT (high-performance mode on its own CPU,
//    busy-waiting), NON_BOLT (blocks or sleeps while it waits), UNKNOWN (not determined yet);
//    reflected as the enumeration "ThreadModes";
//  - ThreadMode: a kind with a CPU number; reflected as "ThreadMode" (fields "mMode", "mCpu");
//  - Tavo::ExecutionMode: what an exchanger's configuration asks for: where it runs (host), how
//    its step relates to the model's (timing) and its thread mode; reflected as
//    "Tavo::ExecutionMode" with no fields (named, created and copied as a whole).
// Values: copy freely, any thread. The descriptors are registered before main.
#pragma once

#include "system/Types.h"

class Descriptor;

struct ThreadModes {
    enum Type : I32 { UNKNOWN = 0, NON_BOLT = 1, BOLT = 2 };
    static constexpr char const TypeDeclaration[] = "UNKNOWN, NON_BOLT, BOLT,";

    ThreadModes() : data(UNKNOWN) {}
    ThreadModes(Type value) : data(value) {}
    explicit ThreadModes(int value) : data(static_cast<Type>(value)) {}
    operator Type() const { return data; }

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    Type data;
    static bool registrator;
};

struct ThreadMode {
    enum Type : I32 { UNKNOWN = 0, NON_BOLT = 1, BOLT = 2 };

    ThreadMode() : mMode(ThreadModes::UNKNOWN), mCpu(0) {}
    ThreadMode(Type mode, int cpu) : mMode(static_cast<ThreadModes::Type>(mode)), mCpu(static_cast<U32>(cpu)) {}
    // CPU 0.
    explicit ThreadMode(Type mode) : ThreadMode(mode, 0) {}

    bool operator==(ThreadMode const& other) const { return mMode.data == other.mMode.data && mCpu == other.mCpu; }

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    ThreadModes mMode;
    U32 mCpu;
    static bool registrator;
};

namespace Tavo {

struct ExecutionMode {
    enum ExecutionHost : I32 { DRIVE_PROCESS_THREAD = 0, RUN_IN_PROCESS_THREAD = 1, RUN_IN_SEPARATE_TASK = 2 };
    enum TimingMode : I32 { SYNCHRONOUS_WITH_MAIN_PROCESS = 0, AS_FAST_AS_POSSIBLE = 1 };

    ExecutionMode() : host(RUN_IN_PROCESS_THREAD), timing(SYNCHRONOUS_WITH_MAIN_PROCESS) {}
    ExecutionMode(ExecutionHost aHost, TimingMode aTiming, ThreadMode aThreadMode)
        : host(aHost), timing(aTiming), threadMode(aThreadMode) {}

    bool operator==(ExecutionMode const& other) const {
        return host == other.host && timing == other.timing && threadMode == other.threadMode;
    }

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    ExecutionHost host;
    TimingMode timing;
    ThreadMode threadMode;
    static bool registrator;
};

}  // namespace Tavo

static_assert(sizeof(ThreadModes) == 4, "ThreadModes is a 4-byte value");
static_assert(sizeof(ThreadMode) == 8, "ThreadMode is an 8-byte value");
static_assert(sizeof(Tavo::ExecutionMode) == 16, "Tavo::ExecutionMode is a 16-byte value");
