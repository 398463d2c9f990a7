// Path helpers, the join rule and the process folders.
#include "system/Path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace {

// Sets end and returns the start, so that [start, end) is the file name. One trailing '/' is left
// out: "/data/logs/" gives 6 and 10, "logs". For "/" both are 1, an empty name.
int fileNameStart(String const& s, int& end)
{
    end = s.getCount();
    if (end > 1 && s[end - 1] == '/') --end;
    int start = end;
    while (start > 0 && s[start - 1] != '/') --start;
    return start;
}

// Index of the extension's dot within [start, end), or -1.
int extensionDot(String const& s, int start, int end)
{
    // The scan stops before start, so a leading dot is not found; going backwards, "a.tar.gz"
    // gives 5, the last dot.
    for (int i = end - 1; i > start; --i)
        if (s[i] == '.') return i;
    return -1;
}

struct Folders {
    std::mutex mutex;
    Path root;
    Path module;
    Path kernelModule;
    Path data;
};

Folders& folders()
{
    static Folders* f = new Folders();  // never destroyed: readable during exit
    return *f;
}

// The member pointer picks the folder, so the setters share one locked assignment.
void setFolder(Path Folders::*which, Path const& path)
{
    Folders& f = folders();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.*which = path;
}

Path getFolder(Path Folders::*which)
{
    Folders& f = folders();
    std::lock_guard<std::mutex> lock(f.mutex);
    // The copy is built while the lock is held, so another thread's set cannot change it halfway.
    return f.*which;
}

bool isNameChar(char c)
{
    // Plain ranges, not isalnum, so the result does not depend on the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool Path::isAbsolute() const { return beginsWith('/'); }

Path Path::getParent() const
{
    int end = getCount();
    if (end > 1 && (*this)[end - 1] == '/') --end;
    int slash = end - 1;
    while (slash >= 0 && (*this)[slash] != '/') --slash;
    if (slash < 0) return Path();
    // Without this case "/home" would be cut to zero characters instead of "/".
    if (slash == 0) return Path("/");
    return Path(getBegin(), slash);
}

String Path::getExtension() const
{
    int end;
    int start = fileNameStart(*this, end);
    int dot = extensionDot(*this, start, end);
    return dot < 0 ? String() : mid(dot, end - dot);
}

Path& Path::setExtension(String const& ext)
{
    int end;
    int start = fileNameStart(*this, end);
    int dot = extensionDot(*this, start, end);
    String tail = mid(end);  // a trailing '/' stays after the new extension
    Path result(getBegin(), dot < 0 ? end : dot);
    // String::append is named because Path::append would put a '/' between: "/data/grid" and
    // ".csv" would become "/data/grid/.csv".
    result.String::append(ext);
    result.String::append(tail);
    *this = result;
    return *this;
}

String Path::getFilenameWithoutExtension() const
{
    int end;
    int start = fileNameStart(*this, end);
    int dot = extensionDot(*this, start, end);
    return mid(start, (dot < 0 ? end : dot) - start);
}

String Path::getBasename() const
{
    int end;
    int start = fileNameStart(*this, end);
    return mid(start, end - start);
}

bool Path::isFolder() const
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as a folder.
    return !isEmpty() && stat(get(), &st) == 0 && S_ISDIR(st.st_mode);
}

Path& Path::append(String const& name)
{
    // "/data/" with "/x" gives "/data/x", and "/" loses its only '/' since name brings its own. An
    // empty name still adds the '/': "/data" becomes "/data/".
    if (isEmpty() || name.beginsWith('/')) {
        int end = getCount();
        while (end > 0 && (*this)[end - 1] == '/') --end;
        set(end);
    } else if (!endsWith('/')) {
        String::append('/');
    }
    String::append(name);
    return *this;
}

Path Path::operator+(String const& name) const
{
    Path result(*this);
    result.append(name);
    return result;
}

Path Path::operator+(char const* name) const { return *this + String(name); }

bool Path::makeAbsolute(Path const& base)
{
    if (isAbsolute()) return true;
    if (!base.isAbsolute()) return false;
    // The work is done on copies, so a failure below leaves this path untouched. Against
    // "/home/model", "../logs/a" turns root into "/home/" and rest into "logs/a", giving
    // "/home/logs/a".
    Path root(base);
    String rest(*this);
    for (;;) {
        if (rest.beginsWith("../")) {
            // "/" has no parent: going above it fails, and this path stays as it was.
            if (root == "/") return false;
            rest = rest.mid(3);
            root = root.getParent();
            if (!root.endsWith('/')) root.String::append('/');
        } else if (rest.beginsWith("./")) {
            rest = rest.mid(2);
        } else {
            break;
        }
    }
    // rest can begin with '/' after a prefix is cut: ".//x" leaves "/x". Dropping root's trailing
    // '/' then avoids a double one.
    if (root.isEmpty() || rest.beginsWith('/')) {
        int end = root.getCount();
        while (end > 0 && root[end - 1] == '/') --end;
        root.set(end);
    } else if (!root.endsWith('/')) {
        root.String::append('/');
    }
    root.String::append(rest);
    *this = root;
    return true;
}

Path& Path::expandEnvVars()
{
    if (findIndexOfFirst('$') < 0) return *this;
    String out;
    int n = getCount();
    int i = 0;
    while (i < n) {
        char c = (*this)[i];
        // A '$' at the very end is copied too, which keeps the read of i + 1 below within the
        // text.
        if (c != '$' || i + 1 >= n) {
            out.append(c);
            ++i;
            continue;
        }
        char next = (*this)[i + 1];
        if (next == '$') {
            out.append('$');
            i += 2;
            continue;
        }
        int nameStart;
        int nameEnd;
        int after;
        if (next == '{') {
            nameStart = i + 2;
            nameEnd = nameStart;
            while (nameEnd < n && isNameChar((*this)[nameEnd])) ++nameEnd;
            // Only the '$' is copied here; the following rounds copy the '{' and the rest as plain
            // text, so "${A-B}" stays whole.
            if (nameEnd >= n || (*this)[nameEnd] != '}' || nameEnd == nameStart) {
                out.append(c);
                ++i;
                continue;
            }
            after = nameEnd + 1;
        } else {
            nameStart = i + 1;
            nameEnd = nameStart;
            while (nameEnd < n && isNameChar((*this)[nameEnd])) ++nameEnd;
            if (nameEnd == nameStart) {
                out.append(c);
                ++i;
                continue;
            }
            after = nameEnd;
        }
        String name = mid(nameStart, nameEnd - nameStart);
        char const* value = std::getenv(name.get());
        // The value goes straight to out and is not scanned again, so a '$' inside it stays.
        if (value != nullptr) out.append(value);
        i = after;
    }
    String::operator=(out);
    return *this;
}

void Path::setRootPath(Path const& path) { setFolder(&Folders::root, path); }
Path Path::getRootPath() { return getFolder(&Folders::root); }
void Path::setModulePath(Path const& path) { setFolder(&Folders::module, path); }
Path Path::getModulePath() { return getFolder(&Folders::module); }
void Path::setKernelModulePath(Path const& path) { setFolder(&Folders::kernelModule, path); }
Path Path::getKernelModulePath() { return getFolder(&Folders::kernelModule); }
void Path::setDataPath(Path const& path) { setFolder(&Folders::data, path); }
Path Path::getDataPath() { return getFolder(&Folders::data); }

void Path::initializeCommonPaths()
{
    Folders& f = folders();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Uses f directly, since getFolder and setFolder would lock the same mutex again. Call after
    // setRootPath: with an empty root, data stays empty, and a later root does not reach it by
    // itself.
    if (f.data.isEmpty()) f.data = f.root;
}
