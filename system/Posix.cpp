// Posix and Linux helpers.
#include "system/Posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "system/File.h"
#include "system/List.h"
#include "system/Log.h"

namespace {

std::atomic<U64> gApplicationTimeOrigin{0};

// The text without its trailing '/' (a lone "/" stays).
String withoutTrailingSlash(String const& text)
{
    int n = text.getCount();
    while (n > 1 && text[n - 1] == '/') --n;
    return String(text.get(), n);
}

// Removes every entry of the open folder fd, depth first, without following symbolic links.
// False when something could not be removed; the folder descriptor is closed.
bool emptyFolder(int fd)
{
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(folder)) {
        char const* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat info;
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !emptyFolder(child) || ::unlinkat(fd, name, AT_REMOVEDIR) != 0) {
                ok = false;
            }
        } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    ::closedir(folder);
    return ok;
}

// Copies the regular file from to to through a temporary file beside to, renamed over to at the
// end, so to is never left half-written. False (nothing left behind) on failure.
bool copyFile(String const& from, String const& to)
{
    int in = ::open(from.get(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat info;
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    String temporary(to);
    temporary.append(".moveXXXXXX");
    int out = ::mkostemp(temporary.getBegin(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = ::fchmod(out, info.st_mode & 0777) == 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += w;
        }
    }
    ::close(in);
    ok = ok && FileSystem::syncDescriptor(out).isSuccess();
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(temporary.get(), to.get()) == 0;
    if (!ok) ::unlink(temporary.get());
    return ok;
}

// True when a path component is "." or "..".
bool hasDotComponent(String const& path)
{
    char const* text = path.get();
    int n = path.getCount();
    for (int begin = 0; begin <= n;) {
        int end = begin;
        while (end < n && text[end] != '/') ++end;
        int length = end - begin;
        if ((length == 1 && text[begin] == '.') ||
            (length == 2 && text[begin] == '.' && text[begin + 1] == '.')) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

// The path with runs of '/' collapsed and no trailing '/'.
String collapseSlashes(String const& path)
{
    String out;
    for (int i = 0; i < path.getCount(); ++i) {
        if (path[i] == '/' && out.endsWith('/')) continue;
        out.append(path[i]);
    }
    return withoutTrailingSlash(out);
}

// True when path lies at or below folder (both collapsed, absolute).
bool isBelow(String const& path, String const& folder)
{
    if (folder == "/") return true;
    return path.beginsWith(folder) &&
           (path.getCount() == folder.getCount() || path[folder.getCount()] == '/');
}

struct AllowedFolders {
    std::mutex mutex;
    List<String> folders;
};

// Never destroyed: libraries may be loaded during static initialisation.
AllowedFolders& allowedFolders()
{
    static AllowedFolders* registry = new AllowedFolders();
    return *registry;
}

// Adds the forms of a configured folder that a library path is compared with: its own text when
// it is clean, and its resolved form when it exists.
void addFolderForms(String const& folder, List<String>& forms)
{
    if (folder.isEmpty() || folder[0] != '/') return;
    if (!hasDotComponent(folder)) forms.pushBackItem(collapseSlashes(folder));
    char resolved[PATH_MAX];
    if (::realpath(folder.get(), resolved) != nullptr) forms.pushBackItem(String(resolved));
}

}  // namespace

namespace Posix {

String getEnv(String const& name)
{
    if (name.isEmpty()) return String();
    char const* value = std::getenv(name.get());
    return value == nullptr ? String() : String(value);
}

ProcessId getProcessId() { return static_cast<ProcessId>(getpid()); }

String getLibExtension() { return String(".so"); }

void initApplicationTime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    U64 now = static_cast<U64>(ts.tv_sec) * 1000000000ull + static_cast<U64>(ts.tv_nsec);
    if (now == 0) now = 1;
    U64 expected = 0;
    gApplicationTimeOrigin.compare_exchange_strong(expected, now);
}

U64 getApplicationTimeOrigin() { return gApplicationTimeOrigin.load(); }

Status getProcessModulePath(Path& folder)
{
    Path file = Linux::getProcessFilename();
    if (file.isEmpty()) return STATUS_FAILURE;
    folder = file.getParent();
    return STATUS_SUCCESS;
}

bool isFolder(Path const& path) { return path.isFolder(); }

Status setEnv(String const& name, String const& value)
{
    if (name.isEmpty() || name.contains('=')) return STATUS_FAILURE;
    return ::setenv(name.get(), value.get(), 1) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void quitApplication(int code) { std::exit(code); }

Status getCurrentFolder(Path& folder)
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof(buffer)) == nullptr) return STATUS_FAILURE;
    folder = buffer;
    return STATUS_SUCCESS;
}

bool fileExists(Path const& path) { return FileSystem::fileExists(path); }

Status deleteFile(Path const& path)
{
    struct stat info;
    if (path.isEmpty() || ::lstat(path.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return STATUS_FAILURE;
    }
    return FileSystem::deleteFile(path);
}

Status deleteFolder(Path const& path)
{
    if (path.isEmpty()) return STATUS_FAILURE;
    // Without the trailing '/', lstat sees a symbolic link itself rather than its target.
    String entry = withoutTrailingSlash(path);
    struct stat info;
    if (::lstat(entry.get(), &info) != 0) return errno == ENOENT ? STATUS_SUCCESS : STATUS_FAILURE;
    if (S_ISLNK(info.st_mode)) {
        struct stat target;
        if (::stat(entry.get(), &target) != 0 || !S_ISDIR(target.st_mode)) return STATUS_FAILURE;
        return ::unlink(entry.get()) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
    }
    if (!S_ISDIR(info.st_mode)) return STATUS_FAILURE;
    int fd = ::open(entry.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return STATUS_FAILURE;
    bool emptied = emptyFolder(fd);
    if (::rmdir(entry.get()) != 0) return errno == ENOENT ? STATUS_SUCCESS : STATUS_FAILURE;
    return emptied ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status createDirectory(Path const& path) { return FileSystem::createFolder(path); }

namespace {

// A file's data reaches the disk before a rename puts it in another's place (a save through a
// temporary file), and the folder's entry after it. False only when a regular file's data could
// not be pushed: renaming it then could put data the disk never took over a whole file.
bool syncFile(char const* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;
    struct stat info;
    bool ok = ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || FileSystem::syncDescriptor(fd).isSuccess();
    ::close(fd);
    return ok;
}

} // namespace

Status moveFile(Path const& from, Path const& to)
{
    if (from.isEmpty() || to.isEmpty()) return STATUS_FAILURE;
    if (!syncFile(from.get())) return STATUS_FAILURE;
    if (::rename(from.get(), to.get()) == 0) {
        FileSystem::syncFolderOf(to);
        return STATUS_SUCCESS;
    }
    if (errno != EXDEV) return STATUS_FAILURE;
    if (!copyFile(from, to)) return STATUS_FAILURE;
    // The original goes only once the copy's entry is on the disk, and keep one copy only: when
    // either step fails, the copy goes and the original stays.
    if (FileSystem::syncFolderOf(to).isFailure() || ::unlink(from.get()) != 0) {
        ::unlink(to.get());
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Lib

Status Lib::addAllowedFolder(Path const& folder)
{
    if (!folder.isAbsolute() || hasDotComponent(folder)) return STATUS_FAILURE;
    AllowedFolders& registry = allowedFolders();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.folders.pushBackItem(collapseSlashes(folder));
    return STATUS_SUCCESS;
}

bool Lib::isAllowed(Path const& path)
{
    if (!path.isAbsolute() || hasDotComponent(path)) return false;
    String wanted = collapseSlashes(path);
    List<String> forms;
    addFolderForms(Path::getModulePath(), forms);
    addFolderForms(Path::getRootPath(), forms);
    addFolderForms(Linux::getProcessFolder(), forms);
    {
        AllowedFolders& registry = allowedFolders();
        std::lock_guard<std::mutex> guard(registry.mutex);
        for (String const& folder : registry.folders) addFolderForms(folder, forms);
    }
    for (String const& folder : forms) {
        if (isBelow(wanted, folder)) return true;
    }
    return false;
}

Status Lib::load(Path const& path)
{
    if (!path.isAbsolute()) {
        mError = String::format("Library %0 refused: not an absolute path", path);
        Log::warning("%0", mError);
        return STATUS_FAILURE;
    }
    if (hasDotComponent(path)) {
        mError = String::format("Library %0 refused: a \".\" or \"..\" in the path", path);
        Log::warning("%0", mError);
        return STATUS_FAILURE;
    }
    if (!isAllowed(path)) {
        mError = String::format("Library %0 refused: not inside the module folders", path);
        Log::warning("%0", mError);
        return STATUS_FAILURE;
    }
    // dlerror is per thread; clear what an earlier call left.
    ::dlerror();
    void* opened = ::dlopen(path.get(), RTLD_NOW | RTLD_GLOBAL);
    if (opened == nullptr) {
        char const* reason = ::dlerror();
        mError = String::format("Library %0 cannot be loaded: %1", path,
                                reason != nullptr ? reason : "unknown error");
        Log::debug("%0", mError);
        return STATUS_FAILURE;
    }
    handle = opened;
    loaded = true;
    mError.clear();
    return STATUS_SUCCESS;
}

void* Lib::getProc(String const& name) const
{
    if (!loaded || handle == nullptr || name.isEmpty()) return nullptr;
    return ::dlsym(handle, name.get());
}

}  // namespace Posix

namespace Linux {

Path getProcessFilename()
{
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return Path();
    return Path(buffer, static_cast<int>(n));
}

Path getProcessFolder()
{
    Path file = getProcessFilename();
    return file.isEmpty() ? Path() : file.getParent();
}

}  // namespace Linux
