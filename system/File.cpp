/*
 * Wraps POSIX descriptors to read and write files, streams them page by page, replaces files by
 * way of a temporary and lists folders. Opening stores a descriptor in mFd only once its checks
 * have passed, and close sets it back to -1, which read, write and sync test first. FileStream
 * lends out its single buffer through requestPage and takes it back through returnPage or
 * returnPartialPage, which is when written bytes reach the file. A whole-file save runs
 * makeTemporaryFor, writes and closes the temporary, then calls replaceFile, so readers of the
 * target see the old or the new content.
 */
#include "system/File.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/DateTime.h"
#include "system/Log.h"
#include "system/Path.h"

namespace {

// These modes count only when a call creates the file or folder, and the process umask still takes
// bits away from them.
constexpr mode_t FILE_MODE = 0644;
constexpr mode_t PRIVATE_FILE_MODE = 0640;
constexpr mode_t FOLDER_MODE = 0755;

// The whole buffer, across short writes and interrupted calls.
bool writeAll(int fd, void const* buffer, size_t size)
{
    char const* from = static_cast<char const*>(buffer);
    while (size > 0) {
        ssize_t n = ::write(fd, from, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress on a non-empty request counts as failure; retrying could loop forever.
        if (n == 0) return false;
        from += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The errno value to fail with, 0 for no fault, and the number of disk pushes that still succeed
// before it strikes. File::sync and FileSystem::syncDescriptor share both.
std::atomic<int> gSyncFault{0};
std::atomic<int> gSyncPassing{0};

// True (errno set) when the test seam fails this push to the disk.
bool syncFaulted()
{
    int fault = gSyncFault.load(std::memory_order_relaxed);
    // fetch_sub returns the count before the decrement: with 2 passing, the calls see 2 and 1 and
    // succeed, then the third sees 0 and fails, as do those after it until the fault is set to 0.
    if (fault == 0 || gSyncPassing.fetch_sub(1, std::memory_order_relaxed) > 0) return false;
    errno = fault;
    return true;
}

// Makes one successful read, which may give fewer bytes than asked for; 0 means the end of the
// file. Only interruption by a signal is retried.
ssize_t readSome(int fd, void* buffer, size_t size)
{
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// File

File::File() : mFd(-1), mMode(Mode::READ) {}

File::~File()
{
    File::close();
}

Status File::open(Path const& path, Mode::Type mode, Share::Type)
{
    return openWith(path, mode, FILE_MODE);
}

Status File::openPrivate(Path const& path, Mode::Type mode)
{
    if (openWith(path, mode, PRIVATE_FILE_MODE) != STATUS_SUCCESS) return STATUS_FAILURE;
    // A file left by an earlier run may still be readable by anyone: no longer.
    struct stat info;
    // The permissions given to open do not affect an existing file, hence the separate change:
    // 0644 becomes 0640. A file opened with READ keeps its mode.
    if (mode != Mode::READ && ::fstat(mFd, &info) == 0 && (info.st_mode & S_IRWXO) != 0)
        ::fchmod(mFd, info.st_mode & 07770 & ~S_IRWXO);
    return STATUS_SUCCESS;
}

Status File::openWith(Path const& path, Mode::Type mode, unsigned permissions)
{
    // The qualified name keeps FileStream's own close out of this path; FileStream::open has
    // already run it before it gets here.
    File::close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::READ:
        flags |= O_RDONLY;
        break;
    case Mode::OVERWRITE:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case Mode::APPEND:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return STATUS_FAILURE;
    }
    if (path.isEmpty()) {
        return STATUS_FAILURE;
    }
    int fd;
    do {
        fd = ::open(path.get(), flags, static_cast<mode_t>(permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return STATUS_FAILURE;
    }
    struct stat info;
    // A read-only open succeeds on a folder, so the type is checked here, before mFd is set. A
    // refused path leaves the File closed.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return STATUS_FAILURE;
    }
    mFd = fd;
    mMode = mode;
    return STATUS_SUCCESS;
}

Status File::openStartup(Path const& path, U64 maxBytes)
{
    File::close();
    if (path.isEmpty()) {
        Log::error("A start-up file without a name cannot be read");
        return STATUS_FAILURE;
    }
    // Non-blocking, so that the open of a FIFO nobody writes returns at once.
    int fd;
    do {
        // O_NOCTTY keeps a terminal device named by the path from becoming the controlling
        // terminal before the type check below refuses it.
        fd = ::open(path.get(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is saved first, because building the message or logging it may change it.
        int error = errno;
        Log::error("Cannot open %0: %1", path, String(std::strerror(error)));
        return STATUS_FAILURE;
    }
    struct stat info;
    char const* refusal = nullptr;
    // The checks look at the open descriptor, not at the path again, so they describe the very
    // file that will be read even if the name is changed meanwhile.
    if (::fstat(fd, &info) != 0)
        refusal = "its status cannot be read";
    else if (S_ISDIR(info.st_mode))
        refusal = "it is a folder, not a file";
    else if (!S_ISREG(info.st_mode))
        refusal = "it is not a regular file (a FIFO, a device or a socket)";
    if (refusal != nullptr) {
        ::close(fd);
        Log::error("Cannot read %0: %1", path, String(refusal));
        return STATUS_FAILURE;
    }
    // A file of exactly maxBytes is accepted. The size is only a first test; readStartupFile
    // counts the bytes again as they arrive.
    if (static_cast<U64>(info.st_size) > maxBytes) {
        ::close(fd);
        Log::error("Cannot read %0: %1 bytes, more than the %2 a start-up file may have", path,
                   static_cast<U64>(info.st_size), maxBytes);
        return STATUS_FAILURE;
    }
    // Non-blocking mode was needed only for the open; the caller gets a descriptor with ordinary
    // blocking reads.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    mFd = fd;
    mMode = Mode::READ;
    return STATUS_SUCCESS;
}

// The content is emptied first and filled only after the end of the file was reached, so a failure
// never leaves a partial text in it. The local File closes its descriptor on every return.
Status File::readStartupFile(Path const& path, String& content, U64 maxBytes)
{
    content.clear();
    File file;
    if (file.openStartup(path, maxBytes) != STATUS_SUCCESS) return STATUS_FAILURE;
    String read;
    char buffer[65536];
    for (;;) {
        U32 got = 0;
        if (file.read(buffer, sizeof buffer, got) != STATUS_SUCCESS) {
            int error = errno;
            Log::error("Cannot read %0: %1", path, String(std::strerror(error)));
            return STATUS_FAILURE;
        }
        if (got == 0) break;
        // A file that grows while it is read stops at the bound.
        if (static_cast<U64>(read.getCount()) + got > maxBytes) {
            Log::error("Cannot read %0: it grows while it is read", path);
            return STATUS_FAILURE;
        }
        read.append(buffer, static_cast<int>(got));
    }
    content = read;
    return STATUS_SUCCESS;
}

void File::close()
{
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

// File keeps no buffer of its own, since each write goes straight to the system, so there is
// nothing to push out. Reaching the disk takes sync.
Status File::flush()
{
    return isOpen() ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status File::sync()
{
    // The open test comes before syncFaulted, so a call on a closed File does not use up one of
    // the passing pushes.
    return mFd >= 0 && !syncFaulted() && ::fdatasync(mFd) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

// The result 0 stands for an empty file and also for a closed one or a failed query.
U64 File::getSize()
{
    struct stat info;
    if (mFd < 0 || ::fstat(mFd, &info) != 0) {
        return 0;
    }
    return static_cast<U64>(info.st_size);
}

Status File::writeText(String const& text)
{
    if (mFd < 0) {
        return STATUS_FAILURE;
    }
    return writeAll(mFd, text.get(), static_cast<size_t>(text.getCount())) ? STATUS_SUCCESS
                                                                           : STATUS_FAILURE;
}

// Success with got at 0 means the end of the file when size is not 0. A smaller got than size is
// normal, so callers loop until 0, as readStartupFile does.
Status File::read(void* buffer, U32 size, U32& got)
{
    got = 0;
    if (mFd < 0 || (buffer == nullptr && size > 0)) {
        return STATUS_FAILURE;
    }
    ssize_t n = readSome(mFd, buffer, size);
    if (n < 0) {
        return STATUS_FAILURE;
    }
    got = static_cast<U32>(n);
    return STATUS_SUCCESS;
}

Status File::write(void const* buffer, U32 size)
{
    if (mFd < 0 || (buffer == nullptr && size > 0)) {
        return STATUS_FAILURE;
    }
    return writeAll(mFd, buffer, size) ? STATUS_SUCCESS : STATUS_FAILURE;
}

// Each line gets a line feed, the last one too: "a" and "b" give "a\nb\n", and an empty list gives
// an empty file. The target stays untouched until replaceFile renames the finished temporary over
// it.
Status File::writeLines(Path const& path, List<String> const& lines, Durability durability)
{
    Path temporary;
    if (FileSystem::makeTemporaryFor(path, temporary).isFailure()) {
        return STATUS_FAILURE;
    }
    String text;
    for (int i = 0; i < lines.getCount(); ++i) {
        text.append(lines[i]);
        text.append('\n');
    }
    File file;
    Status status = file.open(temporary, Mode::OVERWRITE);
    if (status.isSuccess()) {
        status = file.writeText(text);
    }
    // Closed before the replacement, which opens the temporary again; a sync through that second
    // descriptor still covers the data written here.
    file.close();
    if (status.isFailure()) {
        ::unlink(temporary.get());
        return STATUS_FAILURE;
    }
    return FileSystem::replaceFile(temporary, path, durability == Durability::DURABLE);
}

// ---------------------------------------------------------------------------------------------
// FileStream

FileStream::FileStream()
    : mReadFailed(false), mPageSize(DEFAULT_PAGE_SIZE), mPage(nullptr), mReadEnd(nullptr), mWriteLent(false)
{
}

// A constructor cannot return the status of the open, so the caller has to test isOpen. A page
// size of 0 selects the default.
FileStream::FileStream(Path const& path, File::Mode::Type mode, U32 pageSize)
    : mReadFailed(false), mPageSize(pageSize == 0 ? DEFAULT_PAGE_SIZE : pageSize), mPage(nullptr),
      mReadEnd(nullptr), mWriteLent(false)
{
    open(path, mode);
}

FileStream::~FileStream()
{
    close();
    std::free(mPage);
}

Status FileStream::open(Path const& path, File::Mode::Type mode, File::Share::Type share)
{
    close();
    // Kept for the message requestPage logs when a read fails.
    mPath = path;
    return File::open(path, mode, share);
}

Status FileStream::openStartup(Path const& path, U64 maxBytes)
{
    close();
    mPath = path;
    return File::openStartup(path, maxBytes);
}

void FileStream::close()
{
    // Writes go to the file as each page comes back, so nothing is left to write here.
    mReadEnd = nullptr;
    // A page still lent for writing is forgotten and its bytes are not written; returning it after
    // this gives failure. The buffer itself stays allocated for the next open.
    mWriteLent = false;
    mReadFailed = false;
    File::close();
}

S64 FileStream::getSize() const
{
    struct stat info;
    int fd = getDescriptor();
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        return 0;
    }
    return static_cast<S64>(info.st_size);
}

// Returns true when there is no page, with all three pointers null: at the end of the file, after
// an error, or when readOnly does not match the open mode. False means that a page was lent. The
// position argument is ignored, as pages follow one another from the current file offset.
bool FileStream::requestPage(U64, unsigned char*& page, unsigned char*& current,
                             unsigned char*& end, bool readOnly)
{
    page = current = end = nullptr;
    if (!isOpen() || (readOnly != (getMode() == File::Mode::READ))) {
        return true;
    }
    if (mPage == nullptr) {
        // Allocated on first use, so a File::open through the base class also gets pages.
        mPage = static_cast<unsigned char*>(std::malloc(mPageSize));
        if (mPage == nullptr) {
            return true;
        }
    }
    if (readOnly) {
        // After one failed read the stream stays ended until close, so the error is logged once
        // and no later page can hide the gap.
        if (mReadFailed) {
            return true;
        }
        ssize_t n = readSome(getDescriptor(), mPage, mPageSize);
        if (n < 0) {
            int error = errno;
            mReadFailed = true;
            Log::error("Cannot read %0: %1; what was read of it is not the whole file", mPath,
                       String(std::strerror(error)));
            return true;
        }
        if (n == 0) {
            return true;
        }
        // The end follows the bytes really read: with 100 bytes left in the file, it lies 100 past
        // the page start, whatever the page size.
        mReadEnd = mPage + n;
        page = current = mPage;
        end = mReadEnd;
        return false;
    }
    mWriteLent = true;
    page = current = mPage;
    end = mPage + mPageSize;
    return false;
}

// Treats the page as wholly used. When writing, a dirty page goes out at its full size and a clean
// one becomes an empty range, which writes nothing; a last page that is partly filled needs
// returnPartialPage.
Status FileStream::returnPage(unsigned char* page, bool dirty)
{
    if (page == nullptr || page != mPage) {
        return STATUS_FAILURE;
    }
    if (mWriteLent) {
        return returnPartialPage(page, dirty ? mPage + mPageSize : page, dirty);
    }
    return returnPartialPage(page, mReadEnd, false);
}

// Takes the range from the page start up to the first unused byte. The start must be the lent page
// itself, or the call fails and the loan stays open.
Status FileStream::returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty)
{
    if (begin == nullptr || begin != mPage || end < begin) {
        return STATUS_FAILURE;
    }
    if (mWriteLent) {
        // The loan ends before the range is checked, so a bad end or a failed write cannot be
        // followed by a second return of the same page.
        mWriteLent = false;
        if (end > mPage + mPageSize) {
            return STATUS_FAILURE;
        }
        if (!dirty || end == begin) {
            return STATUS_SUCCESS;
        }
        return File::write(begin, static_cast<U32>(end - begin));
    }
    if (mReadEnd != nullptr) {
        unsigned char* limit = mReadEnd;
        mReadEnd = nullptr;
        if (end > limit) {
            return STATUS_FAILURE;
        }
        // Unread bytes go back to the file so the next page starts with them.
        off_t unread = static_cast<off_t>(limit - end);
        // With 4096 bytes read and an end at 1000, unread is 3096 and the file offset moves back
        // by that much.
        if (unread > 0 && isOpen()) {
            ::lseek(getDescriptor(), -unread, SEEK_CUR);
        }
        return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
}

// ---------------------------------------------------------------------------------------------
// FileSystem

bool FileSystem::fileExists(Path const& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing, and so does a
    // folder.
    return !path.isEmpty() && ::lstat(path.get(), &info) == 0;
}

Status FileSystem::deleteFile(Path const& path)
{
    if (path.isEmpty()) {
        return STATUS_FAILURE;
    }
    return ::unlink(path.get()) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status FileSystem::createFolder(Path const& path)
{
    if (path.isEmpty()) {
        return STATUS_FAILURE;
    }
    String text(path.get());
    int count = text.getCount();
    // Each prefix that ends before a '/' is a parent; the whole text is the folder itself.
    for (int i = 1; i <= count; ++i) {
        if (i < count && text[i] != '/') {
            continue;
        }
        // Skips doubled and trailing slashes and the root: "/a//b" makes "/a" and then "/a//b".
        if (text[i - 1] == '/') {
            continue;
        }
        String prefix(text.get(), i);
        // An existing name is accepted here even if it is a plain file. As a parent it makes the
        // next mkdir fail; as the last part it is caught by the stat below.
        if (::mkdir(prefix.get(), FOLDER_MODE) != 0 && errno != EEXIST) {
            return STATUS_FAILURE;
        }
    }
    struct stat info;
    return ::stat(text.get(), &info) == 0 && S_ISDIR(info.st_mode) ? STATUS_SUCCESS
                                                                   : STATUS_FAILURE;
}

Status FileSystem::getModificationTime(Path const& path, DateTime& time)
{
    struct stat info;
    // Times before 1970 are refused because DateTime holds an unsigned count; the cast would turn
    // them into huge values.
    if (path.isEmpty() || ::stat(path.get(), &info) != 0 || info.st_mtim.tv_sec < 0) {
        return STATUS_FAILURE;
    }
    time.setTime(static_cast<U64>(info.st_mtim.tv_sec));
    return STATUS_SUCCESS;
}

// Creates an empty file next to the target, so the later rename stays within one folder. For
// "a.txt", process 42 and counter 0 the name is "a.txt.42.0.tmp". On success the caller must
// rename or remove it.
Status FileSystem::makeTemporaryFor(Path const& target, Path& temporary)
{
    temporary = Path();
    if (target.isEmpty()) {
        return STATUS_FAILURE;
    }
    static std::atomic<unsigned> counter{0};
    // O_EXCL: a name another save (or anything else) holds is never taken over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof(suffix), ".%d.%u.tmp", static_cast<int>(::getpid()),
                      counter.fetch_add(1));
        String name(target.get());
        name.append(suffix);
        int fd = ::open(name.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE);
        if (fd >= 0) {
            ::close(fd);
            temporary = Path(name.get());
            return STATUS_SUCCESS;
        }
        // Only a taken name is worth another try with the next counter value; other errors would
        // come back each time.
        if (errno != EEXIST) {
            return STATUS_FAILURE;
        }
    }
    return STATUS_FAILURE;
}

// The order matters: the data is synced before the rename, so the target's name does not reach the
// disk ahead of its content. If only the final folder sync fails, the result is failure although
// the target has already been replaced.
Status FileSystem::replaceFile(Path const& temporary, Path const& target, bool durable, bool removeOnFailure)
{
    if (temporary.isEmpty() || target.isEmpty()) {
        return STATUS_FAILURE;
    }
    bool ok = false;
    int fd = ::open(temporary.get(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat replaced;
        ok = !durable || syncDescriptor(fd).isSuccess();
        // The new file takes over the permissions of the regular file it replaces, so a 0640
        // target does not turn into 0644. Without such a target the temporary keeps its own.
        if (ok && ::stat(target.get(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
            ok = ::fchmod(fd, replaced.st_mode & 07777) == 0;
        }
        // The close stands first so that it runs even when ok is already false.
        ok = ::close(fd) == 0 && ok;
    }
    ok = ok && ::rename(temporary.get(), target.get()) == 0;
    if (!ok) {
        // The unlink may change errno, so the cause is put back for the caller.
        const int cause = errno;
        if (removeOnFailure) ::unlink(temporary.get());
        errno = cause;
        return STATUS_FAILURE;
    }
    // The rename itself reaches the disk only with its folder.
    return durable ? syncFolderOf(target) : Status(STATUS_SUCCESS);
}

Status FileSystem::syncFolderOf(Path const& path)
{
    String folder(path.get());
    int slash = -1;
    for (int i = 0; i < folder.getCount(); ++i) {
        if (folder.get()[i] == '/') slash = i;
    }
    if (slash < 0) {
        folder = ".";
    } else {
        // "a/b.txt" is cut to "a". For "/x" the slash is at 0 and one character stays, giving "/"
        // instead of an empty name.
        folder.set(slash == 0 ? 1 : slash);
    }
    int dir = ::open(folder.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return STATUS_FAILURE;
    }
    bool ok = syncDescriptor(dir).isSuccess();
    ::close(dir);
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status FileSystem::syncDescriptor(int fd)
{
    return fd >= 0 && !syncFaulted() && ::fsync(fd) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void FileSystem::setSyncFault(int error, int passing)
{
    gSyncPassing.store(passing, std::memory_order_relaxed);
    gSyncFault.store(error, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Tavo::Folder::Iterator

namespace Tavo {
namespace Folder {

namespace {

// Plain byte comparison makes the order independent of the locale: "B" comes before "a".
int byteOrder(struct dirent const** a, struct dirent const** b)
{
    return std::strcmp((*a)->d_name, (*b)->d_name);
}

// Drops just "." and ".."; other names that start with a dot, such as ".x" or "..a", are kept.
int notDots(struct dirent const* entry)
{
    char const* name = entry->d_name;
    return !(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')));
}

} // namespace

// Reads the whole folder at once, so the iterator walks a snapshot and does not notice later
// changes. On failure mOk stays false and the list is empty, which looks like an empty folder to a
// caller that tests only isEnd.
Iterator::Iterator(Path const& folder, int flags) : mOk(false), mIndex(0), mFolder(folder.get())
{
    struct dirent** names = nullptr;
    int n = folder.isEmpty() ? -1 : ::scandir(folder.get(), &names, notDots, byteOrder);
    if (n < 0) {
        return;
    }
    mOk = true;
    for (int i = 0; i < n; ++i) {
        Entry entry;
        entry.name = names[i]->d_name;
        Path full = Path(mFolder) + entry.name;
        struct stat info;
        // Symbolic links count as what they point to; a dangling one is neither.
        if (::stat(full.get(), &info) == 0) {
            entry.folder = S_ISDIR(info.st_mode);
            entry.file = S_ISREG(info.st_mode);
        }
        // FIFOs, sockets, devices and dangling links are neither: a plug-in scan that opened a
        // FIFO would block without a writer.
        bool wanted = (entry.folder && (flags & FOLDERS) != 0) || (entry.file && (flags & FILES) != 0);
        if (wanted) {
            mEntries.pushBackItem(entry);
        }
        // scandir allocates each name and the array separately; every name is freed, whether
        // wanted or not, and the array after the loop.
        std::free(names[i]);
    }
    std::free(names);
}

Iterator::~Iterator() {}

bool Iterator::isEnd() const
{
    return mIndex >= mEntries.getCount();
}

void Iterator::next()
{
    if (!isEnd()) {
        ++mIndex;
    }
}

Path Iterator::getPath() const
{
    // Past the end the getters give empty or false results instead of indexing outside the list.
    if (isEnd()) {
        return Path();
    }
    return Path(mFolder) + mEntries[mIndex].name;
}

String Iterator::getName() const
{
    return isEnd() ? String() : mEntries[mIndex].name;
}

bool Iterator::isFile() const
{
    return !isEnd() && mEntries[mIndex].file;
}

bool Iterator::isFolder() const
{
    return !isEnd() && mEntries[mIndex].folder;
}

} // namespace Folder
} // namespace Tavo
