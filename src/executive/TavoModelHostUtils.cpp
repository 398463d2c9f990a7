// Model host utilities: see TavoModelHostUtils.h.
#include "executive/TavoModelHostUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "executive/TavoModelUtils.h"

namespace {

constexpr int kTableLine = 512;
// A full buffer counts as an overlong line: the longest line accepted is 1021 characters plus its
// newline.
constexpr size_t kMdlLine = 1024;
constexpr size_t kMaxName = 255;

// Which part of a table line is compared: the last component of the block path (ByName), the
// extended name in field 2 (ByExtName), or only the first two letters of that last component
// (Master, Console).
enum class Lookup { ByName, ByExtName, Master, Console };

// Reads one table line without its newline; false at the end of the file.
bool readTableLine(FILE* f, char* line)
{
    if (fgets(line, kTableLine, f) == nullptr) {
        return false;
    }
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') {
        line[--n] = '\0';
    }
    return true;
}

// Node number of field 3 (decimal up to its first non-digit); -1 when missing or 0.
int nodeNumber(const char* field3)
{
    long value = 0;
    const char* p = field3;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // Tested at each digit, so the value stays far below overflow however many digits the
        // field has.
        if (value > 1000000) {
            return -1;
        }
        ++p;
    }
    // Digits are read from the very first character: "12x" gives 12, while " 12", "x" and "0" give
    // -1.
    return p == field3 || value == 0 ? -1 : static_cast<int>(value);
}

// searchTable's results when the table cannot be opened, and when the console's line is malformed.
constexpr int kNoTable = -2;
constexpr int kConsoleMalformed = -3;

// Searches the subsystem table. For Console, copies field 2 into out. Returns the node number (or 0 for
// a console found), -1 not found / malformed, kNoTable, kConsoleMalformed.
int searchTable(const char* modelName, const char* modelPath, Lookup kind, const char* wanted, char* out,
                unsigned outSize)
{
    char path[4096];
    // No '/' is put between the folder and "Tvcommon", so modelPath must bring its own: "/m/" and
    // "plant" give "/m/Tvcommon/plant.subsys".
    snprintf(path, sizeof path, "%sTvcommon/%s.subsys", modelPath != nullptr ? modelPath : "",
             modelName != nullptr ? modelName : "");
    FILE* f = fopen(path, "r");
    if (f == nullptr) {
        return kNoTable;
    }
    char line[kTableLine];
    int result = -1;
    // An empty line ends the table just as the end of the file does; entries after it are not
    // seen.
    while (readTableLine(f, line) && line[0] != '\0') {
        char* sep1 = FindSeparator(line);
        if (sep1 == nullptr) {
            // A line without a separator ends the whole search as not found, rather than being
            // skipped.
            break;
        }
        *sep1 = '\0';
        char* field2 = sep1 + 1;
        char* sep2 = FindSeparator(field2);
        // The line was cut at the first separator, so only the block path is searched for '/', and
        // a '/' in a later field has no effect.
        const char* slash = strrchr(line, '/');
        const char* last = slash != nullptr ? slash + 1 : line;
        bool match = false;
        char plain[kTableLine];
        switch (kind) {
        case Lookup::ByName:
            UnEscape(plain, last, strlen(last));
            match = wanted != nullptr && strcmp(plain, wanted) == 0;
            break;
        case Lookup::ByExtName:
            // Field 2 can only be delimited by the second separator, so a line lacking it ends
            // this search even if the wanted name stands further down.
            if (sep2 == nullptr) {
                fclose(f);
                return -1;
            }
            UnEscape(plain, field2, static_cast<size_t>(sep2 - field2));
            match = wanted != nullptr && strcmp(plain, wanted) == 0;
            break;
        case Lookup::Master:
            match = strncasecmp(last, "SM", 2) == 0;
            break;
        case Lookup::Console:
            match = strncasecmp(last, "SC", 2) == 0;
            break;
        }
        if (!match) {
            continue;
        }
        if (kind == Lookup::Console) {
            if (sep2 == nullptr) {
                result = kConsoleMalformed;
            } else {
                if (out != nullptr && outSize > 0) {
                    // Field 2 is not zero-terminated in the line; its length comes from the two
                    // separators, and it is cut to leave room for the zero.
                    size_t n = static_cast<size_t>(sep2 - field2);
                    if (n > outSize - 1) {
                        n = outSize - 1;
                    }
                    memcpy(out, field2, n);
                    out[n] = '\0';
                }
                result = 0;
            }
        } else if (sep2 == nullptr || (kind == Lookup::ByName && sep2 == field2)) {
            result = -1;
        } else {
            result = nodeNumber(sep2 + 1);
        }
        // The first matching line decides, even when it is malformed; a later match is not tried.
        break;
    }
    fclose(f);
    return result;
}

// Steps shared by the two environment setters: nothing when the variable already holds `value`;
// a warning when it held something else (but not `value` less its last character); then set it.
int putRoot(const char* variable, const char* value, const char* warningFormat)
{
    // The pointer refers to the environment itself, so it is used only before setenv replaces the
    // variable.
    const char* old = getenv(variable);
    if (old != nullptr && strcmp(old, value) == 0) {
        return 0;
    }
    size_t n = strlen(value);
    // A value that lacks just the final character is replaced silently: "/opt/q" becomes "/opt/q/"
    // without a warning.
    if (old != nullptr && !(n > 0 && strlen(old) == n - 1 && strncmp(old, value, n - 1) == 0)) {
        // The format must take exactly two strings, the old value and then the new one.
        fprintf(stderr, warningFormat, old, value);
    }
    if (setenv(variable, value, 1) != 0) {
        return errno == ENOMEM ? 12 : errno;
    }
    return 0;
}

bool startsWithAnyCase(const char* text, const char* prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

extern "C" {

// Scans for lines holding "BlockType" and then "SubSystem", and takes the name from the line right
// after. Only names beginning with sm_, ss_ or sc_, in any case, are kept. On every error return
// past the NULL check, *ssList is NULL.
int GetOrderedSubsysListFromMdl(char* mdlName, char** ssList)
{
    if (ssList == nullptr) {
        return -1;
    }
    *ssList = nullptr;
    FILE* f = mdlName != nullptr ? fopen(mdlName, "r") : nullptr;
    if (f == nullptr) {
        printf("Error opening model file (%s)\n", mdlName != nullptr ? mdlName : "");
        return -1;
    }
    char line[kMdlLine];
    char* list = nullptr;
    size_t total = 0;
    int result = 0;
    auto readMdlLine = [&]() -> int {  // 1 read, 0 end, -1 too long
        if (fgets(line, sizeof line, f) == nullptr) {
            return 0;
        }
        return strlen(line) >= kMdlLine - 1 ? -1 : 1;
    };
    for (;;) {
        int rc = readMdlLine();
        if (rc == 0) {
            break;
        }
        if (rc < 0) {
            printf("Invalid file format. Please report error.\n");
            result = TAVO_MDL_LINE_TOO_LONG;
            break;
        }
        const char* blockType = strstr(line, "BlockType");
        if (blockType == nullptr || strstr(blockType, "SubSystem") == nullptr) {
            continue;
        }
        // This line is consumed whatever it holds: if it has no "Name", the block is skipped and
        // the line is not tested again as a block start.
        rc = readMdlLine();
        if (rc == 0) {
            break;
        }
        if (rc < 0) {
            printf("Invalid file format. Please report error.\n");
            result = TAVO_MDL_LINE_TOO_LONG;
            break;
        }
        const char* name = strstr(line, "Name");
        if (name == nullptr) {
            continue;
        }
        name += 4;
        while (*name == ' ' || *name == '\t') {
            ++name;
        }
        // Without this check the step over the quote could pass the terminating zero.
        if (*name == '\0') {
            continue;
        }
        ++name;  // the opening quote
        const char* end = strchr(name, '"');
        // With no closing quote, the name runs to the end of the line.
        size_t len = end != nullptr ? static_cast<size_t>(end - name) : strcspn(name, "\r\n");
        if (len > kMaxName) {
            len = kMaxName;
        }
        if (list == nullptr) {
            // Allocated at the first named SubSystem block, before the prefix test, so a file in
            // which no name passes that test yields an empty list, not NULL.
            list = static_cast<char*>(calloc(TAVO_SUBSYS_LIST_SIZE, 1));
            if (list == nullptr) {
                printf("Error allocating %d bytes of memory\n", TAVO_SUBSYS_LIST_SIZE);
                result = TAVO_MDL_NO_MEMORY;
                break;
            }
        }
        // Ensures that the three characters of the prefix test lie inside the name.
        if (len < 3) {
            continue;
        }
        bool master = startsWithAnyCase(name, "sm_");
        if (!master && !startsWithAnyCase(name, "ss_") && !startsWithAnyCase(name, "sc_")) {
            continue;
        }
        // Keeps total at 25599 or less, so the closing zero fits. With total 25590, a name of 8
        // characters is stored and one of 9 is refused. The names gathered so far are still
        // returned with 0.
        if (total + len + 1 >= TAVO_SUBSYS_LIST_SIZE) {
            printf("Subsys limit reached: please report error\n");
            break;
        }
        if (master) {
            // Shifts the stored names to make room in front: with "ss_a" stored (total 5), "sm_b"
            // moves those 5 bytes to offset 5 and takes offset 0. The other names keep their file
            // order; of several masters, the last one read comes first.
            memmove(list + len + 1, list, total);
            memcpy(list, name, len);
            list[len] = '\0';
        } else {
            memcpy(list + total, name, len);
            list[total + len] = '\0';
        }
        total += len + 1;
    }
    fclose(f);
    if (result != 0) {
        free(list);
        return result;
    }
    if (list != nullptr) {
        // This zero after the last name's own zero forms the empty name that tells a reader where
        // to stop.
        list[total] = '\0';
    }
    *ssList = list;
    return 0;
}

void FilePathNameExt(const char* modelName, const char* modelPath, const char* extension, char* fileName,
                     unsigned fileNameSize)
{
    if (fileName == nullptr || fileNameSize == 0) {
        return;
    }
    const char* path = modelPath != nullptr ? modelPath : "";
    size_t n = strlen(path);
    // A backslash also counts as a separator, so no '/' is added after it.
    bool hasSeparator = n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\');
    // An empty folder gives the bare name (the current folder), not a name at the root.
    snprintf(fileName, fileNameSize, "%s%s%s%s", path, hasSeparator || n == 0 ? "" : "/",
             modelName != nullptr ? modelName : "", extension != nullptr ? extension : "");
}

int SubSysNameToNodeID(const char* modelName, const char* modelPath, const char* subSysName)
{
    int rc = searchTable(modelName, modelPath, Lookup::ByName, subSysName, nullptr, 0);
    // A missing table (kNoTable) becomes -1 here, so callers cannot tell it from an unknown name.
    return rc > 0 ? rc : -1;
}

// Compares field 2, unescaped and case-sensitive, where SubSysNameToNodeID compares the end of the
// block path.
int ExtSubSysNameToNodeID(const char* modelName, const char* modelPath, const char* extSubSysName)
{
    int rc = searchTable(modelName, modelPath, Lookup::ByExtName, extSubSysName, nullptr, 0);
    return rc > 0 ? rc : -1;
}

// The master is the first line whose last path component begins with "SM" in any case; no
// underscore is required, unlike in GetOrderedSubsysListFromMdl.
int GetSysMasterNodeID(const char* modelName, const char* modelPath)
{
    int rc = searchTable(modelName, modelPath, Lookup::Master, nullptr, nullptr, 0);
    return rc > 0 ? rc : -1;
}

int GetConsoleExtName(const char* modelName, const char* modelPath, char* consoleExtName,
                      unsigned consoleExtNameSize)
{
    int rc = searchTable(modelName, modelPath, Lookup::Console, nullptr, consoleExtName, consoleExtNameSize);
    if (rc == kNoTable) {
        return TAVO_CONSOLE_NO_TABLE;
    }
    // The buffer is written only when 0 is returned; kConsoleMalformed and not found both end as
    // TAVO_NO_CONSOLE.
    return rc == 0 ? 0 : TAVO_NO_CONSOLE;
}

void GetHostQuarnRoot(char* retPath, size_t len)
{
    if (retPath == nullptr || len == 0) {
        return;
    }
    const char* root = getenv("QUARN_ROOT");
    if (root == nullptr) {
        snprintf(retPath, len, "%s", "/usr/tavort/");
        return;
    }
    snprintf(retPath, len, "%s", root);
    size_t n = strlen(retPath);
    // Needs room for both the '/' and the zero: with len 8, "/opt/q" (6) becomes "/opt/q/", but a
    // root of 7 characters stays as it is. An empty value stays empty.
    if (n > 0 && n < len - 1 && retPath[n - 1] != '/' && retPath[n - 1] != '\\') {
        retPath[n] = '/';
        retPath[n + 1] = '\0';
    }
}

int SetHostQuarnRoot(void)
{
    char exe[4096];
    // readlink does not terminate its result, so one byte is held back for the zero.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n < 0) {
        // Saved first, because the calls that print the message may change errno.
        int cause = errno;
        fprintf(stderr, "Error from readlink (%d, %s)\n", cause, strerror(cause));
        return cause;
    }
    exe[n] = '\0';
    // Removes the file name and two folders: "/opt/q/bin/x/tool" leaves "/opt/q/bin", then the
    // parent is taken once more. With fewer than three slashes the path becomes empty and the root
    // is "/".
    for (int i = 0; i < 3; ++i) {
        char* slash = strrchr(exe, '/');
        if (slash == nullptr) {
            exe[0] = '\0';
            break;
        }
        *slash = '\0';
    }
    char root[4100];
    snprintf(root, sizeof root, "%s/", exe);
    return putRoot("QUARN_ROOT", root,
                   "Warning, QUARN_ROOT env var had value %s,\nCurrent executable is in path %s\nSetting to the "
                   "latter\n");
}

// Reads QUARN_ROOT as it stands, so SetHostQuarnRoot has to run first if RTSB is to follow the
// executable's location.
int SetHostRtsb(void)
{
    char root[4096];
    const char* value = getenv("QUARN_ROOT");
    if (value == nullptr) {
        snprintf(root, sizeof root, "%s", "/usr/tavort/");
    } else {
        snprintf(root, sizeof root, "%s", value);
        size_t n = strlen(root);
        if (n > 0 && n < sizeof root - 1 && root[n - 1] != '/' && root[n - 1] != '\\') {
            root[n] = '/';
            root[n + 1] = '\0';
        }
    }
    // The 16 extra bytes hold "Systembuild" and its zero after the longest root.
    char rtsb[4096 + 16];
    snprintf(rtsb, sizeof rtsb, "%sSystembuild", root);
    return putRoot("RTSB", rtsb,
                   "Warning, RTSB env var had value %s,\nCurrent executable is in path %s\nSetting to the latter\n");
}

void TvGetUserInfo(char* userName, unsigned cUserLen, char* computerName, unsigned cComputerLen)
{
    long loginMax = sysconf(_SC_LOGIN_NAME_MAX);
    // sysconf gives -1 when the limit is indeterminate; cast to unsigned in the size test below,
    // that would refuse every buffer.
    if (loginMax <= 0) {
        loginMax = 256;
    }
    if (userName != nullptr && cUserLen >= static_cast<unsigned long>(loginMax)) {
        if (getlogin_r(userName, cUserLen) != 0) {
            snprintf(userName, cUserLen, "%s", "unknown");
        }
    }
    if (computerName != nullptr && cComputerLen >= 255) {
        if (gethostname(computerName, cComputerLen) != 0) {
            computerName[0] = '\0';
        }
        // gethostname may leave a truncated name without a terminating zero, so the last byte is
        // set in any case.
        computerName[cComputerLen - 1] = '\0';
    }
}

}  // extern "C"
