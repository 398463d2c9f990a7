// A partition registered with every block replaced by a recording stub, so a test drives the
// partition's real entry points (start, output, update, terminate) and plays the blocks: it sees
// the order of their calls and their inputs, sets their outputs and makes one of them fail.
//
// One partition per test process at a time (the root is the partition's static one); tests in
// one process run one after the other.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/TavoPartition.h"
#include "executive/TavoExternal.h"
#include "phasor/PhasorRoot.h"
#include "sfunction/SFunction.h"

extern "C" void* pRtModel;

namespace PartitionTesting {

struct StubBlocks {
    TavoRoot* root = nullptr;
    std::vector<std::string> calls;                          // "start 16", "init 8", "update 16", "end 0"
    std::map<int, std::function<void(SimStruct*)>> outputs;  // what a block does in its output call
    int failStart = -1, failInit = -1, failUpdate = -1;

    int indexOf(const SimStruct* S) const { return static_cast<int>(S - root->children); }
    void record(const char* what, const SimStruct* S) { calls.push_back(std::string(what) + " " + std::to_string(indexOf(S))); }
};

inline StubBlocks& stubs() {
    static StubBlocks s;
    return s;
}

inline void stubFailIf(SimStruct* S, int index) {
    if (stubs().indexOf(S) == index) sfSetErrorStatus(S, "stub block failed");
}
inline void stubStart(SimStruct* S) {
    stubs().record("start", S);
    stubFailIf(S, stubs().failStart);
}
inline void stubInit(SimStruct* S) {
    stubs().record("init", S);
    stubFailIf(S, stubs().failInit);
}
inline void stubOutputs(SimStruct* S, int) {
    auto it = stubs().outputs.find(stubs().indexOf(S));
    if (it != stubs().outputs.end()) it->second(S);
}
inline void stubUpdate(SimStruct* S, int) {
    stubs().record("update", S);
    stubFailIf(S, stubs().failUpdate);
}
inline void stubTerminate(SimStruct* S) { stubs().record("end", S); }
inline void stubRegistration(SimStruct* S) {
    S->mdlStart = stubStart;
    S->mdlInitializeConditions = stubInit;
    S->mdlOutputs = stubOutputs;
    S->mdlUpdate = stubUpdate;
    S->mdlTerminate = stubTerminate;
}

// Registers `real` with its blocks replaced by the stubs into the partition's root.
class StubbedPartition {
public:
    StubbedPartition(const TavoPartitionDesc& real, TavoRoot* root)
        : mChildren(real.children, real.children + real.numChildren), mDesc(real) {
        for (TavoChildDesc& c : mChildren) c.registration = stubRegistration;
        mDesc.children = mChildren.data();
        stubs() = StubBlocks{};
        stubs().root = root;
        TavoPartition_Register(root, &mDesc);
        pRtModel = root;
    }
    ~StubbedPartition() {
        pRtModel = nullptr;
        stubs() = StubBlocks{};
    }
    StubbedPartition(const StubbedPartition&) = delete;
    StubbedPartition& operator=(const StubbedPartition&) = delete;

private:
    std::vector<TavoChildDesc> mChildren;
    TavoPartitionDesc mDesc;
};

// A process root without services, for as long as it lives: enough for the real phasor blocks
// to register.
class EmptyProcessRoot {
public:
    EmptyProcessRoot() { Orvo::SFun::setRootHooks(&kHooks); }
    ~EmptyProcessRoot() { Orvo::SFun::setRootHooks(nullptr); }

private:
    struct Host : public ServiceHost {
        Service* getServiceInstance(String const&) override { return nullptr; }
        Services* getServices() override { return nullptr; }
    };
    static Host& host() {
        static Host h;
        return h;
    }
    static constexpr Orvo::SFun::RootHooks kHooks{[](int) -> ServiceHost* { return &host(); }, [](ServiceHost*) {},
                                                 []() -> ServiceHost* { return &host(); }};
};

// The calls recorded since the last take, then forgotten.
inline std::vector<std::string> takeCalls() {
    std::vector<std::string> calls;
    calls.swap(stubs().calls);
    return calls;
}

inline std::vector<std::string> sequence(const char* what, std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<std::string> out;
    for (auto [first, last] : ranges)
        for (int i = first; i <= last; ++i) out.push_back(std::string(what) + " " + std::to_string(i));
    return out;
}

// Element `i` of a block's element-wise input.
inline double inputElement(SimStruct* S, int port, int i) { return *sfGetInputPortRealSignalPtrs(S, port)[i]; }

// The element index in `record` of an address, or -1 outside it.
template <class Record>
long elementIn(const Record& record, const void* address) {
    const char* base = reinterpret_cast<const char*>(&record);
    const char* at = static_cast<const char*>(address);
    if (at < base || at >= base + sizeof(Record)) return -1;
    return static_cast<long>((at - base) / sizeof(double));
}

}  // namespace PartitionTesting
