// File utilities: see TavoFileUtils.h.
#include "executive/TavoFileUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "system/File.h"
#include "system/Path.h"

namespace {

constexpr size_t kPathSize = 4096;
constexpr size_t kNameSize = 255;

bool copyStripped(FILE* in, FILE* out)
{
    char buffer[8192];
    char kept[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            if (buffer[i] != 13 && buffer[i] != 26) {
                kept[k++] = buffer[i];
            }
        }
        if (k > 0 && fwrite(kept, 1, k, out) != k) {
            return false;
        }
    }
    return ferror(in) == 0;
}

}  // namespace

extern "C" {

int TavoDos2Unix(char* path)
{
    if (path == nullptr || strlen(path) >= kPathSize) {
        return 1;
    }
    FILE* in = fopen(path, "rb");
    struct stat original;
    if (in == nullptr || fstat(fileno(in), &original) != 0) {
        if (in != nullptr) {
            fclose(in);
        }
        return 1;
    }
    // The converted text is a save: a temporary beside the file takes its place only once it is on
    // the disk, so a full disk or a failing write leaves the original whole.
    Path target(path);
    Path temporary;
    if (FileSystem::makeTemporaryFor(target, temporary).isFailure()) {
        fclose(in);
        return 1;
    }
    FILE* out = fopen(temporary.get(), "wb");
    bool ok = out != nullptr && copyStripped(in, out);
    fclose(in);
    if (out != nullptr) {
        ok = fclose(out) == 0 && ok;
    }
    struct timespec times[2] = {{original.st_atime, 0}, {original.st_mtime, 0}};
    ok = ok && utimensat(AT_FDCWD, temporary.get(), times, 0) == 0;
    if (!ok) {
        unlink(temporary.get());
        return 1;
    }
    // The temporary gets the original's mode, reaches the disk, is renamed over it, and the folder
    // entry follows.
    if (FileSystem::replaceFile(temporary, target).isFailure()) {
        int cause = errno;
        fprintf(stderr, "Dos2Unix: cannot replace '%s': %s\n", path, strerror(cause));
        return 1;
    }
    return 0;
}

long TavoUtils_Int_GetCurrentFreeDiskSpace(const char* pReferencePathName)
{
    if (pReferencePathName == nullptr) {
        return -EINVAL;
    }
    struct statvfs info;
    if (statvfs(pReferencePathName, &info) != 0) {
        return -static_cast<long>(errno);
    }
    double unit = static_cast<double>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    return static_cast<long>(unit * static_cast<double>(info.f_bavail) / 1048576.0);
}

void tv_splitpath(const char* apath, char* adir, char* afname, char* aext)
{
    if (afname != nullptr) {
        afname[0] = '\0';
    }
    if (aext != nullptr) {
        aext[0] = '\0';
    }
    char work[kPathSize];
    snprintf(work, sizeof work, "%s", apath != nullptr ? apath : "");
    if (adir != nullptr) {
        char copy[kPathSize];
        memcpy(copy, work, sizeof copy);
        snprintf(adir, kPathSize + 1, "%s/", dirname(copy));
    }
    char name[kNameSize];
    snprintf(name, sizeof name, "%s", basename(work));
    const char* start = name;
    while (*start == '.') {
        ++start;
    }
    const char* dot = strchr(start, '.');
    size_t nameLen = dot != nullptr ? static_cast<size_t>(dot - start) : strlen(start);
    if (afname != nullptr) {
        memcpy(afname, start, nameLen);
        afname[nameLen] = '\0';
    }
    if (aext != nullptr && dot != nullptr) {
        snprintf(aext, kNameSize, "%s", dot);
    }
}

}  // extern "C"
