// SimulinkHook: the process-wide holder of the factory that turns an S-function structure into a
// Simulink interface (the first factory installed wins for the life of the process), and of the
// folder a block library may be loaded from. SimulinkBlock: a named block factory with a
// process-wide current block.
//
// Thread-safety: none; the hook is installed in the first block's size callback, before any
// other thread uses it.
#pragma once

#include "system/Delegate.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/String.h"
#include "simulink/Simulink.h"

class SimulinkBlock;

typedef void* (*mexFunctionFuncPtr)(int, F64**, int, F64 const**);
typedef Simulink* (*getSimulinkInterfaceFuncPtr)(void*);
typedef Simulink* (*setCurrentSimulinkBlockFuncPtr)(SimulinkBlock const*);

class SimulinkHook {
public:
    static SimulinkHook& get();
    // Installs the factory unless one is installed already.
    void initialize(getSimulinkInterfaceFuncPtr factory);
    // The installed factory applied to the structure; null without a factory.
    Simulink* getSimulinkInterface(void* simStruct);
    // Loads "<modulePath>/Simulink-<name>.dll". Refused (logged) while modulePath is empty, so the
    // file-system root is never searched; the outcome is not reported to the caller.
    void loadLibrary(String const& name);
    // Does nothing: null.
    void* runMexFunction(int outputCount, F64** outputs, int inputCount, F64 const** inputs, SimulinkBlock const* block);

    bool initialized = false;
    Path modulePath;
    Posix::Lib lib;
    mexFunctionFuncPtr mexFunc = nullptr;
    getSimulinkInterfaceFuncPtr getSimulinkFunc = nullptr;
    setCurrentSimulinkBlockFuncPtr setCurrentSimulinkBlockFunc = nullptr;
};

extern SimulinkHook g_simulinkHook;

typedef Delegate<Simulink::Function*()> CreateBlockDlg;

class SimulinkBlock {
public:
    SimulinkBlock(String const& name, CreateBlockDlg const& factory);
    char const* getName() const { return name.get(); }
    // MEX level2 S-function "<name>".
    char const* getFullName() const { return full.get(); }
    // A new block object owned by the caller (null when the factory is unbound).
    Simulink::Function* createBlock() const;
    static SimulinkBlock const* getCurrent();
    static void setCurrent(SimulinkBlock const* block);

    String name;
    String full;
    CreateBlockDlg createBlockFc;
};
