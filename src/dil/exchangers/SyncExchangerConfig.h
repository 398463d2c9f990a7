// Tavo::SyncExchangerConfig: the reflected base of every exchanger configuration (an Object):
// the monitoring flag and validity flag that every configuration has, the virtual hooks that
// concrete configurations override, the reflected methods "getHelpPath" and "getErrorList", and
// the field-changed callback through which property-tree fields report a change.
// SyncExchangerFileToTransfer names a file a configuration needs copied to the target, and when
// (SyncExchangerFileToTransferStep: PRELOAD, POSTRESET).
//
// Reflected as "Tavo::SyncExchangerConfig" (superclass Object; transient fields "isValid" and
// "syncExchangerMonitoring"; methods "getHelpPath", "getErrorList") and
// "SyncExchangerFileToTransfer" (fields "mFilePath", "mStep").
// Thread-safety: set up and read while exchangers are created, never on the real-time path; no
// lock. Ownership: an object of the tree; its creator gives it to the tree or deletes it.
#pragma once

#include "dil/exchangers/ThreadModes.h"
#include "framework/reflection/Object.h"
#include "system/Delegate.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/Path.h"
#include "system/String.h"

class Field;
class Instance;

struct SyncExchangerFileToTransferStep {
    enum Type : I32 { PRELOAD = 0, POSTRESET = 1 };
    static constexpr char const TypeDeclaration[] = "PRELOAD, POSTRESET";

    SyncExchangerFileToTransferStep() : data(PRELOAD) {}
    SyncExchangerFileToTransferStep(Type value) : data(value) {}
    operator Type() const { return data; }

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    Type data;
    static bool registrator;
};

class SyncExchangerFileToTransfer : public Object {
public:
    SyncExchangerFileToTransfer() {}
    SyncExchangerFileToTransfer(Path const& path, SyncExchangerFileToTransferStep step) : mFilePath(path), mStep(step) {}
    ~SyncExchangerFileToTransfer() override {}

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();

    Path mFilePath;
    SyncExchangerFileToTransferStep mStep;
    static bool registrator;
};

namespace Tavo {

class SyncExchangerConfig : public Object {
public:
    SyncExchangerConfig();
    SyncExchangerConfig(SyncExchangerConfig const& other);
    SyncExchangerConfig& operator=(SyncExchangerConfig const& other);
    ~SyncExchangerConfig() override;

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();

    // --- hooks; the base does nothing and succeeds ---
    virtual void fillDefaultValues() {}
    virtual void update() {}
    virtual Status initialize() { return STATUS_SUCCESS; }
    // The base: RUN_IN_PROCESS_THREAD, SYNCHRONOUS_WITH_MAIN_PROCESS, {UNKNOWN, 0}.
    virtual ExecutionMode getDesiredExecutionMode() const { return ExecutionMode(); }
    // Appends readable error texts; the base adds none and succeeds.
    virtual Status validate(List<String>* errors) const;
    virtual void getFilesToTransfer(List<SyncExchangerFileToTransfer>& files) const;
    virtual void getEnvironmentVariable(ListMap<String, String>& variables) const;
    virtual void updateChildren() {}
    // Reflected "getHelpPath": the base writes "no_help"; -1 (reported) for a null output.
    virtual Status getHelpPath(String* helpPath);
    virtual bool needToBeConnectedForPropertyTree() const { return false; }

    // Reflected "getErrorList": validate's texts appended to the list. 0 whatever validate
    // answered (the list tells the problems), -1 (reported) for a null output.
    Status getErrorList(List<String>* errors);

    // The change callback a derived descriptor attaches to its property-tree fields: calls the
    // configuration's field-changed delegate, if any; other instances are ignored.
    static void propertyModifierChanged(Instance const& instance, Field const& field);
    // True when the most derived descriptor has a field with a change callback.
    bool isDynamicPropertyTreeChanger() const;
    void setPropertyTreeFieldChangedCallback(Delegate<Status()> const& callback);

    Path configFile;
    bool syncExchangerMonitoring;

    static bool registrator;

private:
    Delegate<Status()> mPropertyModifierFieldChanged;
    bool isValid;
};

}  // namespace Tavo
