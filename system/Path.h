// Path: a file-system path, a String whose separator is '/'.
// append/operator+ join with the path join rule; the String operators (+=, append of a char) stay
// plain text appends. The process folders (root, module, kernel-module, data) are process-wide,
// built on first use, never destroyed and guarded by a mutex: any thread may read or set them.
// A Path value itself is not thread-safe: its owner guards it.
#pragma once

#include "system/String.h"
#include "system/Types.h"

class Path : public String {
public:
    Path() {}
    Path(String const& text) : String(text) {}
    Path(char const* text) : String(text) {}
    Path(char const* text, int count) : String(text, count) {}
    Path(Path const& other) : String(other) {}
    Path& operator=(Path const& other) {
        String::operator=(other);
        return *this;
    }
    Path& operator=(String const& other) {
        String::operator=(other);
        return *this;
    }
    Path& operator=(char const* text) {
        String::operator=(text);
        return *this;
    }

    // Begins with '/'.
    bool isAbsolute() const;
    // One trailing '/' dropped (unless the text is "/"), then cut at the last '/':
    // "/home/model" -> "/home", "/home" -> "/", "/" -> "/", "x" -> "".
    Path getParent() const;
    // The extension of the file-name part, with its dot (".log"); "" when none. A leading dot
    // (".profile") is no extension.
    String getExtension() const;
    // Replaces the extension (ext includes its dot; "" removes it); appends it when there is none.
    Path& setExtension(String const& ext);
    // "/data/grid.xlsx" -> "grid"; "libX.so" -> "libX".
    String getFilenameWithoutExtension() const;
    // The file-name part: "/data/grid.xlsx" -> "grid.xlsx" (a trailing '/' ignored).
    String getBasename() const;
    // True when the path names an existing directory.
    bool isFolder() const;

    // Join: when this path is empty or name begins with '/', trailing '/' are removed from this
    // path; otherwise one '/' is added unless this path already ends with one. Then name is
    // appended. An empty path gives the bare name.
    Path& append(String const& name);
    Path& append(char const* name) { return append(String(name)); }
    using String::append;  // append(char), append(char const*, int): plain text
    Path operator+(String const& name) const;
    Path operator+(char const* name) const;

    // Makes this relative path absolute against an absolute base, resolving leading "./" and
    // "../" prefixes. True when the path is absolute afterwards. On failure (base not absolute,
    // or a "../" above "/") the path is left exactly as it was.
    bool makeAbsolute(Path const& base);

    // Replaces $NAME and ${NAME} by the environment's value ("" when unset); "$$" gives "$".
    // A '$' not followed by a name (or an unclosed "${") stays as it is.
    Path& expandEnvVars();

    // Process folders; "" until set.
    static void setRootPath(Path const& path);
    static Path getRootPath();
    static void setModulePath(Path const& path);
    static Path getModulePath();
    static void setKernelModulePath(Path const& path);
    static Path getKernelModulePath();
    static void setDataPath(Path const& path);
    static Path getDataPath();
    // Derives the common folders from the ones set: the data path becomes the root path when no
    // data path was set.
    static void initializeCommonPaths();
};
