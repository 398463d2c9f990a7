// The factory hook, the block factory and the block function base (see the headers).
#include "simulink/SimulinkHook.h"

#include "system/Log.h"
#include "system/Stringizer.h"

// Blocks get their Simulink interface through one global hook: initializeSimulink passes a block's
// structure to the installed factory and keeps the result in the block function. The hook and the
// current-block pointer are plain process-wide state without locks. The factory has to be
// installed first, or the interface stays null.
SimulinkHook g_simulinkHook;

namespace {
SimulinkBlock const* currentBlock = nullptr;
}

SimulinkHook& SimulinkHook::get() { return g_simulinkHook; }

void SimulinkHook::initialize(getSimulinkInterfaceFuncPtr factory) {
    if (initialized) return;
    getSimulinkFunc = factory;
    initialized = true;
}

Simulink* SimulinkHook::getSimulinkInterface(void* simStruct) {
    return getSimulinkFunc != nullptr ? getSimulinkFunc(simStruct) : nullptr;
}

void SimulinkHook::loadLibrary(String const& name) {
    if (modulePath.isEmpty()) {
        Log::report(-1, String("The block interface library ") + name + " is not loaded: no module folder is set");
        return;
    }
    lib.load(Path(String::format("%0/Simulink-%1.dll", modulePath, name)));
}

void* SimulinkHook::runMexFunction(int, F64**, int, F64 const**, SimulinkBlock const*) { return nullptr; }

SimulinkBlock::SimulinkBlock(String const& blockName, CreateBlockDlg const& factory)
    : name(blockName), createBlockFc(factory) {
    // Built once and kept as a member, because getFullName hands out a pointer to its characters.
    full = String("MEX level") + "2" + " " + "S-function" + " " + "\"" + name + "\"";
}

Simulink::Function* SimulinkBlock::createBlock() const { return createBlockFc(); }
SimulinkBlock const* SimulinkBlock::getCurrent() { return currentBlock; }
void SimulinkBlock::setCurrent(SimulinkBlock const* block) { currentBlock = block; }

void Simulink::Function::initializeSimulink(void* simStruct) {
    Simulink* made = SimulinkHook::get().getSimulinkInterface(simStruct);
    // A repeated call replaces the previous interface; without a factory the member ends up null.
    delete simulink;
    simulink = made;
}
