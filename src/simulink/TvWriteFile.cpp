// The file-writer block "tvwritefile": records the signals on its first input into a MAT file
// (version 4 layout: one column per recorded step, the time then the inputs). Either the
// executive's acquisition writes the file (the block registers a file-writer group and passes
// file-name changes) or the block writes it itself, buffered, with a static name or a name that
// follows the file identifier on its second input (a pattern, or the rows of a CSV list).
//
// Every file path stays inside the model folder (the working directory when the block starts):
// ".." components and absolute paths outside it are refused.
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoModelUtils.h"
#include "simulink/BlockExternals.h"
#include "simulink/BlockSupport.h"
#include "simulink/HostBlocks.h"

namespace {

const char kColumn[] = "tvwritefile";
const size_t kPathMax = 260;
const size_t kIoBufferSize = 64 * 1024;

const char kInvalidName[] =
    "TvWriteFile: Invalid filename (%s).\nThe filename must have the following structure: "
    "[/directory/]myfile.mat\nWhen running the simulation model, the node prefix is automatically added to the "
    "filename.\nie when running on node 2, the filename will be changed to //2/directory/myfile.mat.\n"
    "Alternatively, a file with comma separated values can be used to specify the output files.\nAppend the "
    "column number to read from with a comma after the file name.\nEx. \"csv_file.csv,1\" :       "
    "file_1.mat,file_out_1.mat\n                       dir/file_2.mat,c:/file_out_2.mat";

struct TvWriteFileEntry {
    FILE* file;
    int32_t* acqHandle;
    int32_t samplesWritten;
    int32_t countdown;
    int32_t fileId;
    uint8_t opened;
    uint8_t firstOpenTried;     // the start's file was opened (or tried) once
    uint8_t writeErrorReported; // one message per file for a failing write
    char path[kPathMax + 1];
    char varName[34];
};

struct TvWriteFileLocalData {
    int32_t group;
    char directory[4097];
    char fileName[kPathMax + 1];
    char varName[32];
    const double* const* inputs;
    const double* const* fileIdInput;
    int32_t decimation, samplesPerBuffer, bufferSize;
    int32_t writeMode, staticName;
    int32_t entryIndex;
    TvWriteFileEntry* entry;
    uint32_t limit;
    uint32_t bytesWritten;
    double* out1;
    double* out2;
    int32_t mode;
    int32_t csvColumn;
    int32_t csvCount;
    char (*csvList)[kPathMax + 1];
    char csvBase[264];
    // Ours: the input width, the column assembled per step, stdio's buffer, the status word.
    int32_t width;
    double* column;
    char* ioBuffer;
    int32_t* fileStatus;
    uint8_t complete;
};

// Unit-level state shared by every block of the process.
int nb_opwtf_icons = 0;
int opwt_icon_index = 0;
int sEntriesTaken = 0;  // blocks holding an entry: dataList lives while this is above 0
TvWriteFileEntry* dataList = nullptr;
char buf[40960];
char sModelFolder[4097];

TvWriteFileLocalData* localOf(SimStruct* S) {
    void** pwork = sfGetPWork(S);
    return pwork != nullptr ? static_cast<TvWriteFileLocalData*>(pwork[0]) : nullptr;
}

// Prints the message in buf with the block's print rule.
void printBuf(const char* trace, int level = 4) { TAVO_BLOCK_PRINT(level, trace, kColumn, "%s", buf); }

#define TVWF_MESSAGE(trace, ...)                      \
    do {                                              \
        snprintf(buf, sizeof buf, __VA_ARGS__);      \
        printBuf(trace);                              \
    } while (0)

bool endsWithMat(const char* s) {
    size_t n = strlen(s);
    return n >= 4 && strcasecmp(s + n - 4, ".mat") == 0;
}

void cutMat(char* s) {
    if (endsWithMat(s)) s[strlen(s) - 4] = '\0';
}

int paramIntOr0(const SimStruct* S, int index) {
    int v = 0;
    TavoBlocks::paramInt(S, index, &v);
    return v;
}

// True when `path` stays inside the model folder: no ".." component, and an absolute path must
// lie below the folder.
bool insideModelFolder(const char* path) {
    const char* p = path;
    while (*p) {
        const char* end = strchr(p, '/');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    if (path[0] != '/') return true;
    size_t n = strlen(sModelFolder);
    if (n == 0) return false;
    if (strcmp(sModelFolder, "/") == 0) return true;
    return strncmp(path, sModelFolder, n) == 0 && path[n] == '/';
}

// Current path and variable name of identifier `id` (0 for static names). False, with the
// message in buf, when the path is too long or leaves the model folder.
bool buildNames(TvWriteFileLocalData* d, int id) {
    TvWriteFileEntry* e = d->entry;
    char path[kPathMax * 2 + 4200];
    if (d->csvList != nullptr) {
        snprintf(path, sizeof path, "%s", d->csvList[id]);
        snprintf(e->varName, sizeof e->varName, "%s", d->varName);
    } else if (d->staticName) {
        snprintf(path, sizeof path, "%s%s%s", d->directory, d->fileName, ".mat");
        snprintf(e->varName, sizeof e->varName, "%s", d->varName);
    } else {
        snprintf(path, sizeof path, "%s%s_%d%s", d->directory, d->fileName, id, ".mat");
        snprintf(e->varName, sizeof e->varName, "%s_%d", d->varName, id);
    }
    // A row left empty, or emptied at load for a path longer than kPathMax: nothing could be
    // opened, so the samples for it would be lost without a word.
    if (path[0] == '\0') {
        snprintf(buf, sizeof buf,
                 "TvWriteFile group %d: row %d of the CSV list gives no file path (empty, or longer than %d "
                 "characters).",
                 d->group, id, static_cast<int>(kPathMax));
        return false;
    }
    if (strlen(path) > kPathMax) {
        snprintf(buf, sizeof buf, "TvWriteFile group %d: file path too long (%s).", d->group, path);
        return false;
    }
    if (!insideModelFolder(path)) {
        snprintf(buf, sizeof buf, "TvWriteFile group %d: file path outside the model folder refused (%s).", d->group,
                 path);
        return false;
    }
    snprintf(e->path, sizeof e->path, "%s", path);
    return true;
}

// The version 4 header: type, rows, columns, imaginary flag, name length, then the name.
bool writeHeader(FILE* f, TvWriteFileLocalData* d, int32_t columns) {
    const char* name = d->entry->varName;
    int32_t h[5] = {0, d->width + 1, columns, 0, static_cast<int32_t>(strlen(name) + 1)};
    return fwrite(h, sizeof h, 1, f) == 1 && fwrite(name, strlen(name) + 1, 1, f) == 1;
}

// Every sample meant for a file that could not be made is lost: the run fails with the file named.
void failOpen(TvWriteFileLocalData* d, int cause) {
    char text[TAVO_ERROR_MSG_SIZE];
    snprintf(text, sizeof text, "TvWriteFile: samples of acq group %d lost: %s cannot be written (%s); the run fails",
             d->group, d->entry->path, strerror(cause));
    TavoSetErrorStatusMsg(TAVO_ERR_UNSPECIFIED, "tvwritefile", text);
}

void openFile(TvWriteFileLocalData* d) {
    TvWriteFileEntry* e = d->entry;
    e->firstOpenTried = 1;
    FILE* f = fopen(e->path, "wb");
    if (f == nullptr) {
        int cause = errno;
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: Error creating .mat file (%s): %s", e->path, strerror(cause));
        failOpen(d, cause);
        return;
    }
    if (d->ioBuffer != nullptr) setvbuf(f, d->ioBuffer, _IOFBF, kIoBufferSize);
    e->opened = 1;
    if (d->out1) *d->out1 = 0.0;
    // The header reaches the disk at once: a reader sees a valid file with 0 columns while the
    // columns are buffered.
    if (!writeHeader(f, d, 0) || fflush(f) != 0) {
        int cause = errno;
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: Error writing mat file header to file %s: %s", e->path,
                     strerror(cause));
        fclose(f);
        failOpen(d, cause);
        return;
    }
    e->file = f;
    e->samplesWritten = 0;
    e->countdown = 1;
    e->writeErrorReported = 0;
    d->bytesWritten = 0;
    TVWF_MESSAGE(TAVO_TRACE_INFO, "TvWriteFile: File (%s) OPENED for acq group %d ", e->path, d->group);
}

}  // namespace

// Closes the block's open file and rewrites its header with the column count: 0 on success or
// when no file is open, 1 on failure.
// A write that failed (a full disk, a size limit) may have lost buffered columns: the header
// then counts the whole columns that reached the file, and a cut column is cut off, so that the
// file reads as what it holds. A file that cannot be made so is removed.
extern "C" int Tv_CloseFile(SimStruct* S) {
    TvWriteFileLocalData* d = localOf(S);
    if (d == nullptr || d->entry == nullptr || d->entry->file == nullptr) return 0;
    TvWriteFileEntry* e = d->entry;
    int closed = fclose(e->file);
    e->file = nullptr;
    if (closed != 0) TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: Error closing MAT-file %s", e->path);
    const long header = 20 + static_cast<long>(strlen(e->varName)) + 1;
    const long column = 8L * (d->width + 1);
    int32_t columns = e->samplesWritten;
    bool sound = false, timed = false;
    double lastTime = 0;
    FILE* f = fopen(e->path, "r+b");
    if (f != nullptr && fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        long onDisk = size >= header ? (size - header) / column : -1;
        if (onDisk >= 0) {
            if (onDisk < columns) columns = static_cast<int32_t>(onDisk);
            sound = ftruncate(fileno(f), header + column * columns) == 0 && fseek(f, 0, SEEK_SET) == 0 &&
                    writeHeader(f, d, columns) && fflush(f) == 0;
            // The first row is the time: the last whole column's says up to when the file holds.
            if (sound && columns > 0 && fseek(f, header + column * (columns - 1), SEEK_SET) == 0 &&
                fread(&lastTime, sizeof lastTime, 1, f) == 1 && isfinite(lastTime))
                timed = true;
        }
    }
    if (f != nullptr && fclose(f) != 0) sound = false;
    if (!sound) {
        unlink(e->path);
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: MAT-file %s could not be completed; removed.", e->path);
        return 1;
    }
    if (closed != 0 || columns < e->samplesWritten) {
        if (timed)
            TVWF_MESSAGE(TAVO_TRACE_ERROR,
                         "TvWriteFile: MAT-file %s holds %d of the %d columns written, its samples up to t = %.9g s; the "
                         "rest was lost.",
                         e->path, static_cast<int>(columns), static_cast<int>(e->samplesWritten), lastTime);
        else
            TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: MAT-file %s holds %d of the %d columns written; the rest was lost.",
                         e->path, static_cast<int>(columns), static_cast<int>(e->samplesWritten));
        return 1;
    }
    return 0;
}

// Reads the CSV list of file paths into the block's record: 0, or 1 with the message in buf.
extern "C" int Tv_ReadCSVFileList(SimStruct* S) {
    TvWriteFileLocalData* d = localOf(S);
    if (d == nullptr) return 1;
    char path[4097 + kPathMax + 2];
    size_t dl = strlen(d->directory);
    snprintf(path, sizeof path, "%s%s%s", d->directory, dl == 0 || d->directory[dl - 1] == '/' ? "" : "/",
             d->fileName);
    FILE* f = insideModelFolder(path) ? fopen(path, "r") : nullptr;
    if (f == nullptr) {
        snprintf(buf, sizeof buf, "TvWriteFile: Error opening the CSV file (%s)\n", d->fileName);
        return 1;
    }
    static char line[7831];
    auto readLine = [&](bool* tooLong) -> bool {
        *tooLong = false;
        if (fgets(line, sizeof line, f) == nullptr) return false;
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] != '\n' && !feof(f)) *tooLong = true;
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        return true;
    };
    auto commas = [&]() {
        int c = 0;
        for (const char* p = line; *p; ++p) c += *p == ',';
        return c;
    };
    bool tooLong = false;
    int lines = 0, firstCommas = -1;
    bool pendingEmpty = false;
    int result = 0;
    while (readLine(&tooLong)) {
        if (tooLong) {
            snprintf(buf, sizeof buf, "TvWriteFile: Error parsing CSV file '%s': line too long\n", d->fileName);
            result = 1;
            break;
        }
        int c = commas();
        if (pendingEmpty) {  // the empty line before this one is not the last one
            if (firstCommas != 0) {
                snprintf(buf, sizeof buf, "TvWriteFile: Error parsing CSV file '%s': Mismatched columns\n",
                         d->fileName);
                result = 1;
                break;
            }
            ++lines;
            pendingEmpty = false;
        }
        if (line[0] == '\0' && lines > 0) {
            pendingEmpty = true;
            continue;
        }
        if (firstCommas < 0) firstCommas = c;
        if (c != firstCommas) {
            snprintf(buf, sizeof buf, "TvWriteFile: Error parsing CSV file '%s': Mismatched columns\n", d->fileName);
            result = 1;
            break;
        }
        ++lines;
    }
    if (result == 0 && d->csvColumn > firstCommas) {
        snprintf(buf, sizeof buf,
                 "TvWriteFile: Column index out of bounds, verify selected column exists in file:\n\t'%s'\n",
                 d->fileName);
        result = 1;
    }
    if (result == 0 && lines > 0) {
        d->csvList = static_cast<char(*)[kPathMax + 1]>(calloc(static_cast<size_t>(lines), kPathMax + 1));
        if (d->csvList == nullptr) {
            snprintf(buf, sizeof buf, "TvWriteFile: group %d, not enough memory.\n", d->group);
            result = 1;
        }
    }
    if (result == 0) {
        // The base: the directory without white space and its trailing "/".
        const char* s = d->directory;
        while (isspace(static_cast<unsigned char>(*s))) ++s;
        size_t n = strlen(s);
        while (n > 0 && (isspace(static_cast<unsigned char>(s[n - 1])) || s[n - 1] == '/')) --n;
        if (n > sizeof d->csvBase - 1) n = sizeof d->csvBase - 1;
        memcpy(d->csvBase, s, n);
        d->csvBase[n] = '\0';
        if (n == 0) snprintf(d->csvBase, sizeof d->csvBase, ".");
        rewind(f);
        for (int i = 0; i < lines && readLine(&tooLong); ++i) {
            char* field = line;
            for (int c = 0; c < d->csvColumn; ++c) field = strchr(field, ',') + 1;
            char* end = strchr(field, ',');
            if (end) *end = '\0';
            while (isspace(static_cast<unsigned char>(*field))) ++field;
            size_t len = strlen(field);
            while (len > 0 && isspace(static_cast<unsigned char>(field[len - 1]))) field[--len] = '\0';
            for (char* p = field; *p; ++p)
                if (*p == '\\') *p = '/';
            if (len > 1 && field[len - 1] == '/') field[--len] = '\0';
            if (len == 0) {
                TAVO_BLOCK_PRINT(4, TAVO_TRACE_WARNING, kColumn, "WARNING: Empty string at file index %d: '%s'\n", i,
                                 field);
                continue;
            }
            int made = field[0] == '/' ? snprintf(d->csvList[i], kPathMax + 1, "%s", field)
                                       : snprintf(d->csvList[i], kPathMax + 1, "%s/%s", d->csvBase, field);
            if (made < 0 || static_cast<size_t>(made) > kPathMax) d->csvList[i][0] = '\0';  // refused when used
        }
        d->csvCount = lines;
    }
    fclose(f);
    return result;
}

namespace {

void mdlInitializeSizes(SimStruct* S) {
    sfSetNumSFcnParams(S, 12);
    if (sfGetSFcnParamsCount(S) != 12) {
        sfSetErrorStatus(S, "tvWriteFile icon needs 12 parameters.");
        return;
    }
    if (sfGetErrorStatus(S) != nullptr) return;
    static const int kInts[] = {0, 3, 4, 5, 6, 7, 8};
    if (!TavoBlocks::checkNumericParams(S, "TvWriteFile", kInts, 7, false, buf, sizeof buf)) return;
    char name[100];
    sfGetString(sfGetSFcnParam(S, 1), name, sizeof name);
    if (name[0] == '\0') {
        snprintf(buf, sizeof buf, "TvWriteFile: file name must be specified.");
        sfSetErrorStatus(S, buf);
    }
    if (endsWithMat(name)) {
        cutMat(name);
    } else if (char* csv = strstr(name, ".csv")) {
        bool column = csv[4] == ',' && isdigit(static_cast<unsigned char>(csv[5]));
        *csv = '\0';
        if (!column) {
            snprintf(buf, sizeof buf,
                     "TvWriteFile: No column specified for CSV input (%s).\nTo specify a column, append the index "
                     "number to the filename using a comma seperator.\nColumns are zero indexed.\n\nEx.    \"%s,1\"",
                     name, name);
            sfSetErrorStatus(S, buf);
            return;
        }
    }
    if (strchr(name, '.') != nullptr || strstr(name, "//") != nullptr) {
        snprintf(buf, sizeof buf, kInvalidName, name);
        sfSetErrorStatus(S, buf);
    }
    char var[100];
    sfGetString(sfGetSFcnParam(S, 2), var, sizeof var);
    if (strlen(var) > 31) {
        snprintf(buf, sizeof buf, "TvWriteFile maximum variable name length = %d", 31);
        sfSetErrorStatus(S, buf);
    } else if (var[0] == '\0') {
        snprintf(buf, sizeof buf, "TvWriteFile: variable name must be specified.");
        sfSetErrorStatus(S, buf);
    } else if (!IsValidTvName(var)) {
        snprintf(buf, sizeof buf,
                 "TvWriteFile: invalid variable name.\nThe first character must be a letter, \nthe rest can only "
                 "contain letters, underscores and digits.");
        sfSetErrorStatus(S, buf);
    }
    sfSetNumContStates(S, 0);
    sfSetNumDiscStates(S, 0);
    bool dynamicName = paramIntOr0(S, 7) == 0;
    if (sfSetNumInputPorts(S, dynamicName ? 2 : 1) || sfSetNumOutputPorts(S, 2)) {
        snprintf(buf, sizeof buf, "TvWriteFile (%s): the model has too few port records.", sfGetPath(S));
        sfSetErrorStatus(S, buf);
        return;
    }
    sfSetInputPortWidth(S, 0, SFUN_DYNAMIC_WIDTH);
    sfSetInputPortDirectFeedThrough(S, 0, 1);
    if (dynamicName) {
        sfSetInputPortWidth(S, 1, 1);
        sfSetInputPortDirectFeedThrough(S, 1, 1);
    }
    sfSetOutputPortWidth(S, 0, 1);
    sfSetOutputPortWidth(S, 1, 1);
    sfSetNumSampleTimes(S, 1);
    sfSetNumRWork(S, 0);
    sfSetNumIWork(S, 0);
    sfSetNumPWork(S, 1);
    sfSetNumModes(S, 0);
    sfSetNumNonsampledZCs(S, 0);
    sfSetOptions(S, 2);
    ++nb_opwtf_icons;
    opwt_icon_index = 0;
    if (sEntriesTaken == 0) {
        free(dataList);
        dataList = nullptr;
    }
}

void mdlInitializeSampleTimes(SimStruct* S) {
    sfSetSampleTime(S, 0, 0.0);
    sfSetOffsetTime(S, 0, 1.0);
}

// The file identifier on the second input (negative for a value that is not a usable integer).
int fileIdOf(const TvWriteFileLocalData* d) {
    double v = *d->fileIdInput[0];
    if (!isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return -1;
    return static_cast<int>(trunc(v));
}

// The block's record and its entry in the block list: false, with the error status set, on failure.
bool takeEntry(SimStruct* S, TvWriteFileLocalData* d) {
    d->group = paramIntOr0(S, 0) + 25;
    if (d->group < 26 || d->group > 30) {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: Bad acquisition group number: %d\n", d->group);
        TavoSetErrorStatus(TAVO_ERR_ACQ_GROUP_NUMBER, "tvwritefile");
        return false;
    }
    if (dataList == nullptr && nb_opwtf_icons > 0) {
        dataList = static_cast<TvWriteFileEntry*>(calloc(static_cast<size_t>(nb_opwtf_icons), sizeof(TvWriteFileEntry)));
        if (dataList == nullptr) {
            TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: group %d, not enough memory.\n", d->group);
            TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "tvwritefile");
            return false;
        }
    }
    if (dataList == nullptr || opwt_icon_index >= nb_opwtf_icons) {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: group %d, not enough memory.\n", d->group);
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "tvwritefile");
        return false;
    }
    d->entryIndex = opwt_icon_index++;
    d->entry = &dataList[d->entryIndex];
    ++sEntriesTaken;
    if (getcwd(sModelFolder, sizeof sModelFolder) == nullptr) sModelFolder[0] = '\0';
    return true;
}

// The CSV list a ".csv,N" name names: its column taken, the list read and the name cut to its stem.
bool readCsvList(SimStruct* S, TvWriteFileLocalData* d, char* csv) {
    char* comma = strchr(csv, ',');
    if (comma == nullptr) {
        snprintf(buf, sizeof buf,
                 "TvWriteFile: No column specified for CSV input (%s).\nTo specify a column, append the index "
                 "number to the filename using a comma seperator.\nColumns are zero indexed.\n\nEx.  "
                 "\"csv_file.csv,1\"",
                 d->fileName);
        sfSetErrorStatus(S, buf);
        return false;
    }
    *comma = '\0';
    d->csvColumn = atoi(comma + 1);
    TAVO_BLOCK_PRINT(4, TAVO_TRACE_INFO, kColumn, "Loading files from CSV metafile.\n");
    buf[0] = '\0';
    if (Tv_ReadCSVFileList(S) != 0) {
        if (buf[0] == '\0') snprintf(buf, sizeof buf, "Something wrong happened reading CSV list from %s.\n", d->fileName);
        printBuf(TAVO_TRACE_ERROR);
        TavoSetErrorStatus(TAVO_ERR_BLOCK_SET, "tvwritefile");
        return false;
    }
    *strstr(d->fileName, ".csv") = '\0';
    return true;
}

// The directory, file and variable names of the parameters, checked.
bool readNames(SimStruct* S, TvWriteFileLocalData* d) {
    sfGetString(sfGetSFcnParam(S, 10), d->directory, 4097);
    sfGetString(sfGetSFcnParam(S, 1), d->fileName, kPathMax + 1);
    sfGetString(sfGetSFcnParam(S, 2), d->varName, 32);
    if (d->fileName[0] == '\0') {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: file name must be specified.\n");
        TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
        return false;
    }
    // An empty directory is the model folder itself (never the file-system root).
    size_t dl = strlen(d->directory);
    if (dl > 0 && d->directory[dl - 1] != '/') {
        if (dl >= 4096) {
            TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile group %d: directory too long.", d->group);
            TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
            return false;
        }
        d->directory[dl] = '/';
        d->directory[dl + 1] = '\0';
    }
    if (char* csv = strstr(d->fileName, ".csv")) {
        if (!readCsvList(S, d, csv)) return false;
    }
    cutMat(d->fileName);
    if (strchr(d->fileName, '.') != nullptr || strstr(d->fileName, "//") != nullptr) {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, kInvalidName, d->fileName);
        TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
        return false;
    }
    if (d->varName[0] == '\0') {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: variable name must be specified.\n");
        TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
        return false;
    }
    return true;
}

// Who writes (the acquisition, or the block itself where no data may be lost) and how the name is given.
void chooseMode(SimStruct* S, TvWriteFileLocalData* d) {
    int writeMode = paramIntOr0(S, 6);
    // Block writing does file I/O on the step thread: never in hardware-synchronised mode.
    if (TavoSimulationMode == TAVO_TIMING_REAL_TIME && writeMode != 0) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_WARNING, kColumn, "Write to file with no data loss not allowed in realtime mode.");
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_WARNING, kColumn, "This option has been disabled.");
        writeMode = 0;
    }
    d->writeMode = writeMode;
    d->staticName = paramIntOr0(S, 7) != 0 ? 1 : 0;
    d->mode = writeMode == 0 ? (d->staticName ? 2 : 1) : (d->staticName ? 4 : 3);
    static const char* kModeLines[] = {"", "dynamic filename. Quarn acq writes.", "static filename. Quarn acq writes.",
                                       "dynamic filename. The block writes.", "static filename. The block writes."};
    TAVO_BLOCK_PRINT(3, TAVO_TRACE_INFO, kColumn, "Registering TvWriteFile group %d: %s", d->group,
                     kModeLines[d->mode]);
}

// The file identifier of a dynamic name (0 for a static one) into *id, checked against the CSV list.
bool readFileId(TvWriteFileLocalData* d, int* id) {
    *id = 0;
    if (d->staticName) return true;
    *id = fileIdOf(d);
    if (*id < 0) {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile group %d: negative file id (%d) not supported.", d->group, *id);
        TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
        return false;
    }
    if (d->csvList != nullptr && *id >= d->csvCount) {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile group %d: File id (%d) out of CSV file index range.", d->group, *id);
        TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
        return false;
    }
    return true;
}

// The writer: the acquisition's file group, or the block's own buffers (allocated here, never on
// the step thread).
bool startWriter(SimStruct* S, TvWriteFileLocalData* d) {
    TvWriteFileEntry* e = d->entry;
    if (d->mode <= 2) {
        e->acqHandle = TavoAcq_WriteFileRegister(d->width, d->inputs, sfGetFixedStepSize(S), sfGetBlockName(S), e->path,
                                                 e->varName, d->group - 1, d->decimation, d->samplesPerBuffer,
                                                 d->bufferSize, d->limit);
        if (e->acqHandle == nullptr) {
            TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: Error, file (%s) could not be opened\n", e->path);
            TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
            return false;
        }
        return true;
    }
    d->column = static_cast<double*>(calloc(static_cast<size_t>(d->width) + 1, sizeof(double)));
    d->ioBuffer = static_cast<char*>(malloc(kIoBufferSize));
    if (d->column == nullptr || d->ioBuffer == nullptr) {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: group %d, not enough memory.\n", d->group);
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "tvwritefile");
        return false;
    }
    return true;
}

void mdlInitializeConditions(SimStruct* S) {
    if (!__atomic_load_n(&quarnstruct.IsFirstStep, __ATOMIC_RELAXED)) return;
    void** pwork = sfGetPWork(S);
    if (pwork == nullptr) return;
    TvWriteFileLocalData* d = static_cast<TvWriteFileLocalData*>(calloc(1, sizeof(TvWriteFileLocalData)));
    pwork[0] = d;
    if (d == nullptr) {
        TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile : TvWriteFileLocalData memory allocation error\n");
        return;
    }
    if (!takeEntry(S, d) || !readNames(S, d)) return;
    chooseMode(S, d);
    TvWriteFileEntry* e = d->entry;
    d->inputs = sfGetInputPortRealSignalPtrs(S, 0);
    d->width = sfGetInputPortWidth(S, 0);
    if (d->width < 0) d->width = 0;
    if (!d->staticName) d->fileIdInput = sfGetInputPortRealSignalPtrs(S, 1);
    int id = 0;
    if (!readFileId(d, &id)) return;
    e->fileId = id;
    if (!buildNames(d, id)) {
        printBuf(TAVO_TRACE_ERROR);
        TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
        return;
    }
    e->file = nullptr;
    d->decimation = paramIntOr0(S, 3);
    d->samplesPerBuffer = paramIntOr0(S, 4);
    d->bufferSize = paramIntOr0(S, 5);
    d->limit = static_cast<uint32_t>(static_cast<int64_t>(sfGetParamScalar(S, 8)));
    d->bytesWritten = 0;
    d->out1 = sfGetOutputPortRealSignal(S, 0);
    d->out2 = sfGetOutputPortRealSignal(S, 1);
    *d->out1 = 0.0;
    *d->out2 = 0.0;
    d->fileStatus = TavoAcq_WriteFileStatus(d->group - 1);
    if (!startWriter(S, d)) return;
    d->complete = 1;
}

// A file that lost columns loses acquired samples: the run fails (error status, non-zero exit)
// with the file named, whether the close comes at a file change, the size limit or the end.
void failForLostSamples(TvWriteFileLocalData* d) {
    char text[TAVO_ERROR_MSG_SIZE];
    snprintf(text, sizeof text, "TvWriteFile: samples of acq group %d lost in %s; the run fails", d->group,
             d->entry->path);
    TavoSetErrorStatusMsg(TAVO_ERR_UNSPECIFIED, "tvwritefile", text);
}

void closeAndReport(SimStruct* S, TvWriteFileLocalData* d) {
    if (Tv_CloseFile(S) == 0) {
        TVWF_MESSAGE(TAVO_TRACE_INFO, "TvWriteFile: File (%s) CLOSED for acq group %d ", d->entry->path, d->group);
        return;
    }
    failForLostSamples(d);
}

void mdlOutputs(SimStruct* S, int) {
    TvWriteFileLocalData* d = localOf(S);
    if (d == nullptr || !d->complete) return;
    TvWriteFileEntry* e = d->entry;
    if (d->mode == 1 || d->mode == 3) {
        int id = fileIdOf(d);
        if (id != e->fileId) {
            e->fileId = id;
            if (d->mode == 3 && e->file != nullptr) closeAndReport(S, d);
            if (id < 0) {
                TVWF_MESSAGE(TAVO_TRACE_WARNING, "TvWriteFile group %d: Negative file ID detected (%d).", d->group, id);
                TVWF_MESSAGE(TAVO_TRACE_INFO, "TvWriteFile: Closing file %s for acq group %d", e->path, d->group);
                // Only the acquisition has a file to close: mode 3 never registered the group.
                if (d->mode == 1) TavoAcq_WriteFileChangeName(d->group - 1, nullptr, nullptr);
                return;
            }
            if (d->csvList != nullptr && id >= d->csvCount) {
                TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile group %d: File id (%d) out of CSV file index range.",
                             d->group, id);
                TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
                return;
            }
            if (!buildNames(d, id)) {
                printBuf(TAVO_TRACE_ERROR);
                TavoSetErrorStatus(TAVO_ERR_INVALID_FILENAME, "tvwritefile");
                return;
            }
            if (d->mode == 1) {
                TVWF_MESSAGE(TAVO_TRACE_INFO, "TvWriteFile: Changing to file %s for acq group %d", e->path, d->group);
                TavoAcq_WriteFileChangeName(d->group - 1, e->path, e->varName);
            } else {
                openFile(d);
            }
        }
    }
    if (d->mode >= 3) {
        // The start's file opens at the first step, whatever the first step's time.
        if (e->file == nullptr && !e->firstOpenTried) openFile(d);
        if (e->file != nullptr && --e->countdown <= 0) {
            uint64_t column = 8ull * (static_cast<uint64_t>(d->width) + 1);
            if (d->bytesWritten + column > d->limit) {
                TVWF_MESSAGE(TAVO_TRACE_INFO, "TvWriteFile group %d: specified limit (%u) reached. Closing file.\n",
                             d->group, d->limit);
                closeAndReport(S, d);
            } else if (!e->writeErrorReported) {
                // The file ends at its first refused write: the buffer it held is gone, and a column
                // written after it would land out of place.
                d->column[0] = sfGetT(S);
                for (int i = 0; i < d->width; ++i) d->column[i + 1] = *d->inputs[i];
                if (fwrite(d->column, sizeof(double), static_cast<size_t>(d->width) + 1, e->file) ==
                    static_cast<size_t>(d->width) + 1) {
                    d->bytesWritten += static_cast<uint32_t>(column);
                    ++e->samplesWritten;
                    e->countdown = d->decimation;
                } else {
                    int cause = errno;
                    e->writeErrorReported = 1;
                    TVWF_MESSAGE(TAVO_TRACE_ERROR, "TvWriteFile: Error writing to MAT-file %s: %s", e->path,
                                 strerror(cause));
                    failForLostSamples(d);
                }
            }
        }
    }
    *d->out2 = d->fileStatus != nullptr && *d->fileStatus == 2 ? 1.0 : -1.0;
    if (e->opened && e->file == nullptr) {
        *d->out1 = 1.0;
        e->opened = 0;
    }
    if (d->mode <= 2 && !e->opened && e->acqHandle != nullptr && *e->acqHandle == 2) {
        e->opened = 1;
        *d->out1 = 0.0;
    }
}

void mdlTerminate(SimStruct* S) {
    TvWriteFileLocalData* d = localOf(S);
    if (d != nullptr) {
        int expected = paramIntOr0(S, 0) + 25;
        if (d->group != expected) TVWF_MESSAGE(TAVO_TRACE_ERROR, "Bad acquisition group number: %d/%d", expected, d->group);
        if (d->entry != nullptr) {
            if (d->mode == 1 || d->mode == 2) {
                if (d->entry->acqHandle != nullptr) TavoAcq_WriteFileChangeName(d->group - 1, nullptr, nullptr);
            } else if (d->entry->file != nullptr) {
                closeAndReport(S, d);
            }
            // Only blocks that took an entry give one back, so the list outlives its last user.
            if (--sEntriesTaken <= 0) {
                sEntriesTaken = 0;
                free(dataList);
                dataList = nullptr;
            }
            --opwt_icon_index;
        }
        free(d->csvList);
        free(d->column);
        free(d->ioBuffer);
        free(d);
        sfGetPWork(S)[0] = nullptr;
    }
}

}  // namespace

extern "C" void tvwritefile(SimStruct* S) {
    S->mdlInitializeSizes = mdlInitializeSizes;
    S->mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    S->mdlInitializeConditions = mdlInitializeConditions;
    S->mdlOutputs = mdlOutputs;
    S->mdlTerminate = mdlTerminate;
}
