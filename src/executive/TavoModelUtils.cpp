// Model utilities: see TavoModelUtils.h.
#include "executive/TavoModelUtils.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

struct NameByCode {
    unsigned short code;
    const char* name;
};

template <size_t N>
const char* lookup(const NameByCode (&table)[N], unsigned short code)
{
    for (const auto& entry : table) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

void copyCut(char* buffer, int bufferLen, const char* text)
{
    if (buffer == nullptr || bufferLen <= 0) {
        return;
    }
    snprintf(buffer, static_cast<size_t>(bufferLen), "%s", text != nullptr ? text : "");
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The '_' that opens "<digits>" in front of an occurrence of the pattern at `at`, or -1 when the
// occurrence does not count.
long partitionCut(const char* s, const char* at)
{
    long j = static_cast<long>(at - s) - 1;
    if (j < 0 || !isDigit(s[j])) {
        return -1;
    }
    while (j >= 0 && isDigit(s[j])) {
        --j;
    }
    if (j < 0 || s[j] != '_') {
        return -1;
    }
    return j;
}

// The position of the first counting occurrence of `pattern` in s, with the cut in *cut; NULL if none.
const char* findPartition(const char* s, const char* pattern, long* cut)
{
    const char* at = s;
    while ((at = strstr(at, pattern)) != nullptr) {
        if (at != s) {
            long j = partitionCut(s, at);
            if (j >= 0) {
                *cut = j;
                return at;
            }
        }
        ++at;
    }
    return nullptr;
}

const NameByCode kUserEnvVarsOld[] = {{2, "UserEnvVars_NT"},       {3, "UserEnvVars_QNXNTO"},
                                      {4, "UserEnvVars_REDHAWK"},  {5, "UserEnvVars_REDHAWK64"},
                                      {6, "UserEnvVars_LINUX"},    {7, "UserEnvVars_PETALINUX"}};
const NameByCode kDriveMapping[] = {{1, "DriveMapping_QNXNTO"},    {2, "DriveMapping_NT"},
                                    {4, "DriveMapping_REDHAWK"},   {5, "DriveMapping_REDHAWK64"},
                                    {6, "DriveMapping_LINUX"},     {7, "DriveMapping_PETALINUX"}};
const NameByCode kDevEnvNode[] = {{2, "DevEnvNode_NT"},       {3, "DevEnvNode_QNXTO"},
                                  {4, "DevEnvNode_REDHAWK"},  {5, "DevEnvNode_REDHAWK64"},
                                  {6, "DevEnvNode_LINUX"},    {7, "DevEnvNode_PETALINUX"}};
const NameByCode kUseGlobal[] = {{2, "Use_Global_Settings_NT"},      {4, "Use_Global_Settings_REDHAWK"},
                                 {5, "Use_Global_Settings_REDHAWK"}, {6, "Use_Global_Settings_LINUX"},
                                 {7, "Use_Global_Settings_PETALINUX"}};
const NameByCode kPutFilesSave[] = {{2, "ExtraPutFiles_Save_NT"},        {4, "ExtraPutFiles_Save_REDHAWK"},
                                    {5, "ExtraPutFiles_Save_REDHAWK64"}, {6, "ExtraPutFiles_Save_LINUX"},
                                    {7, "ExtraPutFiles_Save_PETALINUX"}};
const NameByCode kGetFilesSave[] = {{2, "ExtraGetFiles_Save_NT"},        {4, "ExtraGetFiles_Save_REDHAWK"},
                                    {5, "ExtraGetFiles_Save_REDHAWK64"}, {6, "ExtraGetFiles_Save_LINUX"},
                                    {7, "ExtraGetFiles_Save_PETALINUX"}};
const NameByCode kOldExtraFiles[] = {{2, "ExtraFiles_NT"},        {4, "ExtraFiles_REDHAWK"},
                                     {5, "ExtraFiles_REDHAWK64"}, {6, "ExtraFiles_LINUX"},
                                     {7, "ExtraFiles_PETALINUX"}};
const NameByCode kExtraTargetFiles[] = {{2, "ExtraTargetFiles_NT"},        {4, "ExtraTargetFiles_REDHAWK"},
                                        {5, "ExtraTargetFiles_REDHAWK64"}, {6, "ExtraTargetFiles_LINUX"},
                                        {7, "ExtraTargetFiles_PETALINUX"}};

bool isPosixTarget(unsigned short target)
{
    return target >= 4 && target <= 7;
}

}  // namespace

extern "C" {

const char* GetCompilationSection(unsigned short target)
{
    return target == 2 || isPosixTarget(target) ? "Compilation" : nullptr;
}

const char* GetEnvVarsSection(void)
{
    return "EnvVars";
}

const char* GetUserEnvVarsSection(void)
{
    return "UserEnvVars";
}

const char* GetUserEnvVarsSectionOLD(unsigned short target)
{
    return lookup(kUserEnvVarsOld, target);
}

const char* GetNodeMappingSection(unsigned short target)
{
    return target == 2 || isPosixTarget(target) ? "NodeMapping" : nullptr;
}

const char* GetDriveMappingSection(unsigned short target)
{
    return lookup(kDriveMapping, target);
}

const char* GetDevEnvNodeKey(unsigned short target)
{
    return lookup(kDevEnvNode, target);
}

const char* GetUseGlobalSettingsSection(unsigned short target)
{
    return lookup(kUseGlobal, target);
}

const char* GetTMFKey(void)
{
    return "TMF";
}

const char* GetTLCKey(void)
{
    return "TLC";
}

const char* GetTAVORT_ROOTKey(void)
{
    return "TAVORT_ROOT";
}

const char* GetMATRIXX_ROOTKey(void)
{
    return "MATRIXX_ROOT";
}

const char* GetMATLAB_ROOTKey(void)
{
    return "MATLAB_ROOT";
}

const char* GetCommonBinPath(unsigned short target)
{
    if (target == 2) {
        return "common\\bin\\";
    }
    return isPosixTarget(target) ? "common/bin/" : nullptr;
}

const char* GetDefaultPathTAVORT_ROOT(unsigned short target)
{
    if (target == 2) {
        return "C:\\Tavo-rt\\Quarn\\";
    }
    return isPosixTarget(target) ? "/usr/tavort/" : nullptr;
}

void GetExtraFilesSectionEx(TV_FTP_TRANSFER upDown, TV_EXTRA_FILE_LC loadCompile, unsigned short targetPlatform,
                            char* buffer, int bufferLen)
{
    const char* name = nullptr;
    if (upDown == TRANSFER_TARGET) {
        name = loadCompile == TV_EXTRA_COMPILATION_FILE ? "ExtraPutFilesComp"
               : loadCompile == TV_EXTRA_LOAD_FILE      ? "ExtraPutFilesLoad"
                                                        : lookup(kPutFilesSave, targetPlatform);
    } else if (upDown == RETRIEVE_TARGET) {
        name = loadCompile == TV_EXTRA_COMPILATION_FILE ? "ExtraGetFilesComp"
               : loadCompile == TV_EXTRA_LOAD_FILE      ? "ExtraGetFilesLoad"
                                                        : lookup(kGetFilesSave, targetPlatform);
    }
    copyCut(buffer, bufferLen, name);
}

void GetOldExtraFilesSection(unsigned short targetPlatform, char* buffer, int bufferLen)
{
    copyCut(buffer, bufferLen, lookup(kOldExtraFiles, targetPlatform));
}

void GetExtraTargetFilesSection(unsigned short target, char* buffer, int bufferLen)
{
    copyCut(buffer, bufferLen, lookup(kExtraTargetFiles, target));
}

char* FindSeparator(const char* buf)
{
    if (buf == nullptr) {
        return nullptr;
    }
    for (const char* p = buf; *p != '\0'; ++p) {
        if (*p == '\\') {
            if (p[1] == '\0') {
                break;
            }
            ++p;
            continue;
        }
        if (*p == ',') {
            return const_cast<char*>(p);
        }
    }
    return nullptr;
}

void UnEscape(char* dest, const char* src, size_t len)
{
    if (dest == nullptr) {
        return;
    }
    if (len > 65535) {
        len = 65535;
    }
    size_t out = 0;
    for (size_t i = 0; src != nullptr && i < len && src[i] != '\0'; ++i) {
        if (src[i] == '\\' && i + 1 < len && src[i + 1] != '\0') {
            ++i;
        }
        dest[out++] = src[i];
    }
    dest[out] = '\0';
}

int readLine(FILE* f, char* buf, int max)
{
    if (max <= 0 || buf == nullptr) {
        return -1;
    }
    int n = 0;
    while (f != nullptr && n < max - 1) {
        int c = fgetc(f);
        if (c == EOF || c == '\n') {
            break;
        }
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return n;
}

char* strlwr(char* pSrc)
{
    for (char* p = pSrc; p != nullptr && *p != '\0'; ++p) {
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    return pSrc;
}

char* strupr(char* pSrc)
{
    for (char* p = pSrc; p != nullptr && *p != '\0'; ++p) {
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    }
    return pSrc;
}

char* itoa(int val, char* result, int radix)
{
    if (result == nullptr) {
        return nullptr;
    }
    if (radix == 10) {
        snprintf(result, 12, "%d", val);
    } else if (radix == 16) {
        snprintf(result, 12, "%x", static_cast<unsigned>(val));
    } else {
        snprintf(result, 12, "???");
    }
    return result;
}

int IsValidTvName(char* name)
{
    if (name == nullptr || !isalpha(static_cast<unsigned char>(name[0]))) {
        return 0;
    }
    for (const char* p = name + 1; *p != '\0'; ++p) {
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_') {
            return 0;
        }
    }
    return 1;
}

int GetActiveGroups(char* stringGroups, int allocatedGroups, int* groupList)
{
    for (int i = 0; groupList != nullptr && i < allocatedGroups; ++i) {
        groupList[i] = 0;
    }
    if (stringGroups == nullptr || stringGroups[0] == '\0') {
        return TAVO_GROUPS_EMPTY;
    }
    const char* p = stringGroups;
    long count = 0;
    while (isDigit(*p)) {
        count = count * 10 + (*p - '0');
        if (count > 1000000) {
            count = 1000000;
        }
        ++p;
    }
    for (long taken = 0; taken < count; ++taken) {
        const char* slash = strchr(p, '/');
        if (slash == nullptr || slash[1] == '\0') {
            break;
        }
        p = slash + 1;
        bool negative = *p == '-';
        const char* digits = negative ? p + 1 : p;
        long group = 0;
        while (isDigit(*digits)) {
            group = group * 10 + (*digits - '0');
            if (group > 1000000) {
                group = 1000000;
            }
            ++digits;
        }
        if (negative) {
            group = -group;
        }
        if (group < 0 || group >= allocatedGroups || groupList == nullptr) {
            return TAVO_GROUPS_OUT_OF_RANGE;
        }
        groupList[group] = 1;
        p = digits;
    }
    return 0;
}

void FindOriginalModelName(const char* sourceName, char* destName, const size_t destName_size)
{
    if (sourceName == nullptr || destName == nullptr || destName_size == 0) {
        return;
    }
    char lower[4096];
    snprintf(lower, sizeof lower, "%s", sourceName);
    strlwr(lower);
    static const char* const kPatterns[] = {"_sm_", "_ss_", "_sc_"};
    for (const char* pattern : kPatterns) {
        long cut;
        if (findPartition(lower, pattern, &cut) != nullptr) {
            lower[cut] = '\0';
            snprintf(destName, destName_size, "%s", lower);
            return;
        }
    }
}

char* FindSubSysName(const char* modelName, int master, char* subsysName, const size_t subsysName_buffer_size)
{
    if (modelName == nullptr || subsysName == nullptr || subsysName_buffer_size == 0) {
        return nullptr;
    }
    long cut;
    const char* at = findPartition(modelName, master != 0 ? "_sm_" : "_ss_", &cut);
    if (at == nullptr) {
        return nullptr;
    }
    snprintf(subsysName, subsysName_buffer_size, "%s", at + 1);
    return subsysName;
}

}  // extern "C"
