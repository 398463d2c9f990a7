// System: the start-up of the object side and the settings file. Every entry point of the object
// side calls System::initialize first; it is cheap and harmless when called again.
//
// initialize: records the time origin and registers the base types (every call); once, it finds
// the installation folder (the executable's folder unless the settings record already names one),
// merges "settings.json" of that folder into the settings record, checks that the installation
// folder exists and then publishes the process folders through Path (root and module path =
// libraryPath, kernel-module path = modulesPath/modules, then the common folders).
//
// Failures are reported through the log and returned: a missing installation folder gives -1 and
// publishes nothing, also on later calls (the folder is checked before every publication). A
// missing settings file is told at the information level and leaves the values determined so
// far; an unreadable or invalid one (a bad value, a repeated key, a truncated file) is reported at
// the error level ("Unable to read settings from <path>") and fails this and every later call:
// the process is not to start on the defaults. The first call also takes the decoders' bounds
// from the environment (FormatLimits::readEnvironment); a refused one fails it and every later
// call in the same way.
//
// Thread-safety: the operations here are serialised by one process-wide lock; readers of the
// record (roots, sessions) read it without a lock after start-up. Ownership: the record is the
// process's (settings()); records passed in stay the caller's.
#pragma once

#include "system/Path.h"
#include "system/String.h"
#include "system/Types.h"

class Settings;

class System {
public:
    // 0 when the folders are published (now or before); -1 (reported) when the installation
    // folder cannot be determined or does not exist.
    static Status initialize();
    // initialize as though the executable lay in the folder (the start-up of a process whose
    // record names no installation folder yet). A settings file there that is refused fails it
    // with -1, and every later initialize of the process as well: the start is to end.
    static Status initializeFrom(Path const& executableFolder);

    // Merges "settings.json" of the folder into the global record; a relative libraryPath of the
    // file is resolved against base, a relative modulesPath against the resolved libraryPath
    // (environment variables expanded first). Fields the file omits take the defaults of
    // Settings. 0 when the file was merged or is absent (told at the information level); -1 when
    // it cannot be decoded or holds unusable values (reported; the record is unchanged).
    static Status readSettings(Path const& folder, Path const& base);

    // Writes the record as one JSON object of class "Settings" to "settings.json" of the folder,
    // in the JSON version the calling thread forced (none: the current one). The file is
    // replaced only when the whole write succeeded. -1 for a null record or a failed write.
    static Status writeSettings(Path const& folder, Settings const* record);

    // Copies the record's paths and ports into the global record (the global record itself
    // changes nothing). Once the folders are published the paths can no longer change: a record
    // with other paths gets its ports copied, the paths refused, and -1 (reported).
    static Status setSettings(Settings const& record);

    // Why initialize refused the start for good (a refused settings file: the file and the reason;
    // a refused bound of the environment: the variable and its text); empty while none was.
    static String getStartRefusal();

    // The settings file of a folder: "settings.json" for an empty folder, else the folder joined
    // with it (no second '/').
    static Path getSettingsFilePath(Path const& folder);

    System() = delete;

private:
    static Status publishFolders(Settings* record);
};
