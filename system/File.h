// Files: File (an open file descriptor with unbuffered reads and writes), FileStream (a File that
// is also a paged StreamProvider), FileSystem (existence, deletion, folder creation) and
// Tavo::Folder::Iterator (the entries of one folder).
//
// Thread safety: a File or FileStream is used by one thread at a time (its owner guards it);
// FileSystem and the iterator's construction are safe from any thread. Ownership: a File owns its
// descriptor and closes it in close() or its destructor. Files are created with mode 0644 (less the
// umask; 0640 through openPrivate), folders with 0755: never world-writable.
#pragma once

#include "system/List.h"
#include "system/Path.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/Types.h"

class DateTime;

class File {
public:
    struct Mode {
        enum Type {
            READ = 0,       // read only; the file must exist
            OVERWRITE = 1,  // write only; created, truncated at open
            APPEND = 2,     // write only; created, every write goes to the end
        };
    };
    // POSIX has no mandatory sharing; the value is accepted and ignored.
    struct Share {
        enum Type {
            NONE = 0,
            READ = 1,
            WRITE = 2,
        };
    };

    File();
    virtual ~File();
    File(File const&) = delete;
    File& operator=(File const&) = delete;

    // Closes what is open, then opens path. -1 when it cannot be opened (isOpen() is then false).
    Status open(Path const& path, Mode::Type mode, Share::Type share = Share::READ);
    // As open, for files that may hold what others must not read (logs): created 0640, and an
    // existing file written to loses its permissions for others.
    Status openPrivate(Path const& path, Mode::Type mode);

    // The largest file read at start-up (a model, network, settings, data or connections file).
    static constexpr U64 kStartupFileMaxBytes = U64(256) << 20;
    // Opens a file read at start-up: it must be a regular file (a link counts as its target) of at
    // most maxBytes. A FIFO, a device (/dev/zero), a folder, a missing, unreadable or larger file is
    // refused with an error naming the file and the reason; the open never blocks.
    Status openStartup(Path const& path, U64 maxBytes = kStartupFileMaxBytes);
    // The whole content of a start-up file (the checks of openStartup); content is empty on failure.
    static Status readStartupFile(Path const& path, String& content, U64 maxBytes = kStartupFileMaxBytes);
    // Idempotent.
    void close();
    // -1 when not open. Writes are unbuffered, so there is nothing to push further.
    Status flush();
    // Pushes the written data to the disk (fdatasync). -1 when not open or the disk refuses.
    Status sync();
    bool isOpen() const { return mFd >= 0; }
    // The file's size in bytes; 0 when not open.
    U64 getSize();
    // The characters of text; -1 when not open or when not all could be written.
    Status writeText(String const& text);
    // Up to size bytes; got is the count read (0 at the end of the file). -1 on an error.
    Status read(void* buffer, U32 size, U32& got);
    // All size bytes; -1 when not open or when not all could be written.
    Status write(void const* buffer, U32 size);

    // Replaces path with the lines, each ended by "\n", as a durable save (FileSystem::replaceFile):
    // the old content stays whole until the new one is on the disk. Not durable: the same atomic
    // replace without pushing anything to the disk, for files that describe a running process and
    // mean nothing after a crash of the machine (a reader still sees the old or the new content).
    enum class Durability { DURABLE, RUN_TIME };
    static Status writeLines(Path const& path, List<String> const& lines,
                             Durability durability = Durability::DURABLE);

protected:
    int getDescriptor() const { return mFd; }
    Mode::Type getMode() const { return mMode; }

private:
    Status openWith(Path const& path, Mode::Type mode, unsigned permissions);

    int mFd;
    Mode::Type mMode;
};

// A File read or written page by page. Writes are handed to the file as each page comes back, so a
// flushed Writer's bytes are in the file at once. Read pages are read at the file's position; a page
// given back partly consumed moves the position back to the first byte not consumed. A read the
// file refuses (EIO of a failing disk) is logged as an error naming the file and ends the data
// for good: no later page follows the bytes lost (getReadStatus tells it from the file's end).
// A stream whose file is not open gives no page at all. One page is lent at a time; it is
// allocated on the first page request.
class FileStream : public StreamProvider, public File {
public:
    static constexpr U32 DEFAULT_PAGE_SIZE = 65536;

    FileStream();
    // Opens at once; check isOpen(). A page size of 0 means DEFAULT_PAGE_SIZE.
    FileStream(Path const& path, File::Mode::Type mode, U32 pageSize);
    ~FileStream() override;

    Status open(Path const& path, File::Mode::Type mode,
                File::Share::Type share = File::Share::READ);
    // File::openStartup, read through pages.
    Status openStartup(Path const& path, U64 maxBytes = File::kStartupFileMaxBytes);
    // Closes the file; a later File::close() does nothing.
    void close();

    bool canSeek() const override { return true; }
    // The file's size in bytes; 0 when not open.
    S64 getSize() const override;
    // Read pages only in READ mode, write pages only in OVERWRITE and APPEND; the position argument
    // is not used (the file's position is).
    bool requestPage(U64 position, unsigned char*& page, unsigned char*& current,
                     unsigned char*& end, bool readOnly) override;
    Status returnPage(unsigned char* page, bool dirty) override;
    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) override;

    U32 getPageSize() const { return mPageSize; }
    // -1 once a read of the file failed since it was opened (the pages read are then not the
    // whole file); 0 otherwise.
    Status getReadStatus() const { return mReadFailed ? STATUS_FAILURE : STATUS_SUCCESS; }

private:
    Path mPath;
    bool mReadFailed;
    U32 mPageSize;
    unsigned char* mPage;
    // End of the bytes of the lent read page; null when no page is lent for reading.
    unsigned char* mReadEnd;
    bool mWriteLent;
};

class FileSystem {
public:
    // True for any existing entry, folders included.
    static bool fileExists(Path const& path);
    // -1 when the entry cannot be removed (missing, a folder, no permission).
    static Status deleteFile(Path const& path);
    // Creates the folder and its missing parents; an existing folder is success, an existing
    // entry that is not a folder is -1.
    static Status createFolder(Path const& path);
    // The entry's last modification time (whole seconds; a symbolic link counts as its target).
    // -1 (time unchanged) when the entry does not exist.
    static Status getModificationTime(Path const& path, DateTime& time);

    // A save through a temporary file: makeTemporaryFor creates an empty file with a name of its
    // own beside target ("<target>.<pid>.<n>.tmp", never shared by two saves, also of one
    // process), the caller writes it and closes it, and replaceFile puts it in target's place.
    // -1 (temporary empty) when it cannot be created.
    static Status makeTemporaryFor(Path const& target, Path& temporary);
    // Pushes temporary's data to the disk, gives it the mode of the file it replaces (when target
    // exists), renames it over target and pushes the folder entry to the disk. -1 on failure: before
    // the rename the temporary is removed (kept when removeOnFailure is false: it may be all that
    // holds the data) and target left as it was; after it (the folder could not be synced) target
    // already holds the new content.
    static Status replaceFile(Path const& temporary, Path const& target, bool durable = true,
                              bool removeOnFailure = true);
    // Pushes the entries of the folder holding path to the disk (after a rename or a create).
    static Status syncFolderOf(Path const& path);
    // Pushes an open file's data and size to the disk (fsync). -1 when the disk refuses.
    static Status syncDescriptor(int fd);
    // Test seam: while error is not 0, the pushes to the disk of the System library (syncDescriptor,
    // syncFolderOf, File::sync, the saves and moves) fail with that errno, as on a disk that fails
    // its write-back, once the next `passing` of them went through. 0 restores.
    static void setSyncFault(int error, int passing = 0);
};

namespace Tavo {
namespace Folder {

enum Flags {
    FOLDERS = 1,
    FILES = 2,
    ALL = 3,
};

// The entries of one folder (not recursive), "." and ".." skipped, in ascending byte order of their
// names. FILES lists regular files, FOLDERS folders (symbolic links count as their target); other
// entries (FIFOs, sockets, devices, dangling links) are never listed. The listing is taken at
// construction.
class Iterator {
public:
    static constexpr int FOLDERS = Folder::FOLDERS;
    static constexpr int FILES = Folder::FILES;
    static constexpr int ALL = Folder::ALL;

    Iterator(Path const& folder, int flags);
    ~Iterator();
    Iterator(Iterator const&) = delete;
    Iterator& operator=(Iterator const&) = delete;

    // False when the folder could not be listed (then isEnd() is true).
    bool isOk() const { return mOk; }
    bool isEnd() const;
    void next();
    // The folder joined with the entry's name.
    Path getPath() const;
    String getName() const;
    bool isFile() const;
    bool isFolder() const;

private:
    struct Entry {
        String name;
        bool folder = false;
        bool file = false;
    };

    bool mOk;
    int mIndex;
    List<Entry> mEntries;
    String mFolder;
};

} // namespace Folder
} // namespace Tavo
