// LogSimulink: forwards the text of a named log channel to the printMessage operation of a
// block's Simulink interface, with "Error: " / "Warning: " ahead of error and warning lines.
// Delegates live in a process-wide list (Globals key "LogSimulinkDelegates") and are never
// removed.
//
// Thread-safety: registerHandle runs on the model's thread; the callbacks may run on any thread
// that logs and forward at once, taking no lock.
#pragma once

#include "system/List.h"
#include "system/String.h"
#include "system/Global.h"
#include "simulink/Simulink.h"

class LogSimulink {
public:
    struct LogSimulinkDelegate {
        LogSimulinkDelegate(String const& name, Simulink* target) : name(name), sim(target) {}
        // Registers write, date and flush with the log under `name` and enables every level:
        // -1 without target or when the log refuses the sink (an overlong name, a full table),
        // else 0.
        Status pushDelegates();
        Status write(int level, unsigned category, String const& text);
        Status date(int level, unsigned category);
        Status flush() { return 0; }

        String name;
        Simulink* sim;
    };
    typedef List<LogSimulinkDelegate*> DelegateList;

    // Registers a new forwarder: -1 for a null target, an empty name or no list; else the
    // status of pushDelegates (a forwarder it refuses is not kept).
    static Status registerHandle(String const& name, Simulink* target);
    // The list of every forwarder registered in the process.
    static Global<DelegateList>& logSimulinkDelegates();
};
