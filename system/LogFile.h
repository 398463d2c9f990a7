// LogFile: log files as Log sinks. registerFile opens a file and adds a FileDelegate sink named by
// the path text, so that Log::enable/disable with that text filter what reaches the file.
// FileDelegate: the writer of one registered file. Each line is written after a date prefix
// ("YYYY-MM-DD hh:mm:ss:"); when the file has grown beyond maxSize it is first moved aside to
// the ".old" name ("Gridlet.log" -> "Gridlet.old.log", replacing an older one) and a new file
// is started.
//
// Thread safety: registerFile may be called from any thread. A FileDelegate's operations may be
// called from any thread that logs; each holds the delegate's lock for its whole duration, so
// rotation, prefix and writes of one file are serialised. Logging never fails its caller: a line
// the file refuses is lost, and the loss is said on standard error when it begins and ends; a file
// that could not be opened again at a rotation is opened again at the next line, and a line the
// disk took in part is ended there, so the next line starts on its own. Ownership: the registry makes the delegates and never destroys them (the Log keeps sinks
// for the life of the process); a FileDelegate owns its File.
#pragma once

#include "system/File.h"
#include "system/Lock.h"
#include "system/Path.h"
#include "system/String.h"
#include "system/Types.h"

class FileDelegate {
public:
    FileDelegate();
    // Closes and deletes file.
    ~FileDelegate();
    FileDelegate(FileDelegate const&) = delete;
    FileDelegate& operator=(FileDelegate const&) = delete;

    // Rotates when maxSize is not 0 and the file is larger than it, then writes datePrefix (when
    // not empty) and the text. -1 when the line could not be written whole (the first of a run of
    // such lines is said on standard error, as is the next line written after them).
    Status write(int level, unsigned category, String const& text);
    // Flushes the file. Always 0.
    Status flush();
    // Makes datePrefix the current local time followed by ':'. Always 0.
    Status date(int level, unsigned category);

    File* file;         // owned; null until set
    Path path;          // the file's path (absolute when registered through LogFile)
    Lock lock;
    U32 maxSize;        // bytes; 0 = no limit
    String datePrefix;  // written before each line

private:
    void noteWriting(bool written, int error);
    bool failing = false;  // the last line could not be written
    bool cut = false;      // the last line lost was written in part
};

class LogFile {
public:
    static constexpr U32 DEFAULT_MAX_SIZE = 10485760;

    // Opens file (a relative path against the current folder) with mode and registers its sink
    // under the path text with maxSize DEFAULT_MAX_SIZE. The new sink admits every category at
    // every level until filtered. A path text registered before gives 0 and keeps the first
    // registration. -1 when the file cannot be opened or the sink cannot be registered (nothing
    // stays registered then, so a later call may try again).
    static Status registerFile(Path const& file, File::Mode::Type mode);
    // The delegate registered under the path text; null when none.
    static FileDelegate* getDelegate(Path const& file);
};
