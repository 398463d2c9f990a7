// Settings: the process-wide configuration record of the object side: where the installation
// lies (libraryPath, which becomes the root and module folders), where the kernel modules lie
// (modulesPath/modules) and the HTTP ports of the machine's root object server and of the
// sessions. One record per process, published in Globals under "settings" (settings()); it is
// filled with the defaults on first use, then by System::initialize from the executable's folder
// and the local "settings.json" (SystemInit.h).
//
// The two paths decide where plug-in code is loaded from, so they come only from local sources:
// the class is not creatable from outside text (no remote "create" or decoded document can make
// one), the record is not an object of the tree (no remote "get"/"set" reaches it), and once the
// folders are published System::setSettings refuses to change them.
//
// Thread-safety: written during start-up (System::initialize, System::readSettings) and by
// System::setSettings; read without a lock afterwards. The handle's first use and the class
// descriptor's creation are guarded. Ownership: the global record is never freed.
#pragma once

#include "system/Global.h"
#include "system/Path.h"
#include "system/Types.h"

class Descriptor;

class Settings {
public:
    // libraryPath empty, modulesPath "/usr/tavort", ports 17510 and 17511, isInit false.
    Settings();

    // "Settings": the four reflected fields below (not isInit), no superclass.
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    // Empties libraryPath and clears isInit, so that the next System::initialize determines and
    // publishes the folders again.
    void clearInit();

    // Installation folder (root and module path); empty while not determined.
    Path libraryPath;
    // Folder holding the kernel-module folder "modules".
    Path modulesPath;
    // HTTP port of the machine's root object server.
    I32 masterNodeHttpPort;
    // First session port when the root object server listens on masterNodeHttpPort.
    I32 sessionNodesHttpPortFirst;
    // Set once System::initialize published the folders; never reflected or saved.
    bool isInit;
    // The settings file System::initialize refused, empty while none was: a start-up that
    // refused its settings file stays refused (a later call must not start on the defaults).
    // Never reflected or saved.
    Path refusedFile;

    static bool registrator;
};

// The process's record (Globals key "settings"), made with the defaults on first use.
Global<Settings>& settings();

// "settings.json".
extern char const* const SETTINGS_FILE_NAME;
