// Log files: the FileDelegate writer and the registry of registered files.
#include "system/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <unistd.h>

#include "system/DateTime.h"
#include "system/List.h"
#include "system/Log.h"
#include "system/Posix.h"

FileDelegate::FileDelegate() : file(nullptr), maxSize(0) {}

FileDelegate::~FileDelegate() {
    LockScope scope(lock);
    if (file != nullptr) {
        file->close();
        delete file;
        file = nullptr;
    }
}

Status FileDelegate::write(int, unsigned, String const& text) {
    LockScope scope(lock);
    if (file == nullptr) return STATUS_SUCCESS;
    // A file that could not be opened again at a rotation (its folder gone, no descriptor left)
    // is tried at each line, so the log takes lines again once it can.
    if (!file->isOpen()) file->openPrivate(path, File::Mode::APPEND);
    if (maxSize != 0 && file->getSize() > U64(maxSize)) {
        file->close();
        Path rotated(path);
        String extension(".old");
        extension.append(path.getExtension());
        rotated.setExtension(extension);
        if (Posix::fileExists(rotated)) Posix::deleteFile(rotated);
        // A file that could not move keeps its lines: it goes on growing rather than start empty.
        bool moved = Posix::moveFile(path, rotated) == STATUS_SUCCESS;
        file->openPrivate(path, moved ? File::Mode::OVERWRITE : File::Mode::APPEND);
        // A new file holds no cut line to end.
        if (moved) cut = false;
    }
    // A line the file took only in part stands alone: the next line begins on a line of its own.
    U64 before = file->getSize();
    bool written = (!cut || file->writeText(String::view("\n")) == STATUS_SUCCESS) &&
                   (datePrefix.isEmpty() || file->writeText(datePrefix) == STATUS_SUCCESS) &&
                   file->writeText(text) == STATUS_SUCCESS;
    int error = errno;
    cut = !written && (cut || file->getSize() > before);
    noteWriting(written, error);
    return written ? STATUS_SUCCESS : STATUS_FAILURE;
}

// Logging never fails its caller, but lines a full disk refuses are lost: the loss is said once on
// the process's standard error when it begins and once when the file takes lines again, straight
// to the descriptor (the log itself may be what cannot be written).
void FileDelegate::noteWriting(bool written, int error) {
    if (written == !failing) return;
    failing = !written;
    char label[1100];
    std::snprintf(label, sizeof label, "log file %s", path.get());
    Log::sayLogState(label, failing, error);
}

Status FileDelegate::flush() {
    LockScope scope(lock);
    if (file != nullptr) file->flush();
    return STATUS_SUCCESS;
}

Status FileDelegate::date(int, unsigned) {
    LockScope scope(lock);
    datePrefix.setEmpty();
    String now;
    DateTime::getCurrent().toString(now);
    // The prefix, its ':' and a terminator fit in 64 characters.
    if (now.getCount() > 62) now.set(62);
    now.append(':');
    datePrefix = now;
    return STATUS_SUCCESS;
}

namespace {

struct Entry {
    String name;
    FileDelegate* delegate;
};

struct Registry {
    std::mutex mutex;
    List<Entry> files;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: sinks outlive every static
    return *r;
}

FileDelegate* findLocked(Registry& r, String const& name) {
    for (Entry const& e : r.files)
        if (e.name == name) return e.delegate;
    return nullptr;
}

}  // namespace

FileDelegate* LogFile::getDelegate(Path const& file) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return findLocked(r, file);
}

Status LogFile::registerFile(Path const& file, File::Mode::Type mode) {
    if (file.isEmpty()) return STATUS_FAILURE;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (findLocked(r, file) != nullptr) return STATUS_SUCCESS;

    // Resolved once: rotation later must reach the same file whatever the current folder is then.
    Path absolute(file);
    if (!absolute.isAbsolute()) {
        Path here;
        if (Posix::getCurrentFolder(here) != STATUS_SUCCESS || !absolute.makeAbsolute(here))
            return STATUS_FAILURE;
    }
    FileDelegate* delegate = new (std::nothrow) FileDelegate();
    if (delegate == nullptr) return STATUS_FAILURE;
    delegate->file = new (std::nothrow) File();
    delegate->path = absolute;
    delegate->maxSize = DEFAULT_MAX_SIZE;
    if (delegate->file == nullptr || delegate->file->openPrivate(absolute, mode) != STATUS_SUCCESS) {
        delete delegate;
        return STATUS_FAILURE;
    }
    Log::logDelegate sink;
    sink.write.bindTo(delegate, &FileDelegate::write);
    sink.date.bindTo(delegate, &FileDelegate::date);
    sink.flush.bindTo(delegate, &FileDelegate::flush);
    if (Log::delegateRegister(file, sink) != STATUS_SUCCESS) {
        delete delegate;
        return STATUS_FAILURE;
    }
    // Should the entry not fit, the sink still works; only the duplicate check misses it.
    r.files.pushBackItem(Entry{file, delegate});
    return STATUS_SUCCESS;
}
