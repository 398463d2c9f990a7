// Information register, data log and step queries (see TavoInfoRegister.h).
#include "executive/TavoInfoRegister.h"

#include "executive/TavoUnitServices.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "system/File.h"

extern "C" {

TV_INFO_REGISTER_BLOB_STRUCT* pInfoRegisterBlobStruct = nullptr;
InfoRegisterElement* headInfoRegister = nullptr;
InfoRegisterElement* tailInfoRegister = nullptr;

TvDataLogEntryList* TvDataLog[TV_DATA_LOG_MAX_LISTS];
int TvDataLogNbList = 0;
unsigned TavoActualStepInteger = 0;

unsigned TavoCalculationStep_us = 0;
// TavoCalculationStep is start-up's (TavoStartupState.cpp).

// The blob registry's; resolved when it is linked, else the identifiers are simply not offered.

}  // extern "C"

namespace {

#define IR_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define IR_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

char gSetInfoId[64];

bool terminated(const char* text, size_t size) { return memchr(text, '\0', size) != nullptr; }

void forceTerminated(TV_INFO_REGISTER* r)
{
    r->name[TV_INFO_REGISTER_TEXT - 1] = '\0';
    r->productName[TV_INFO_REGISTER_TEXT - 1] = '\0';
    r->productVersionString[TV_INFO_REGISTER_TEXT - 1] = '\0';
    r->build[TV_INFO_REGISTER_TEXT - 1] = '\0';
}

void offerBlob(const char* id)
{
    if (TavoBlobs_IdHasCallbackRegistered(id)) return;
    TavoBlobs_RegisterCallback(id, TavoInfoRegister_cb_fct, pInfoRegisterBlobStruct);
}

void printRecord(const TV_INFO_REGISTER* r)
{
    // Texts of a pushed register are terminated on arrival; %.32s guards the rest.
    IR_INFO(ALWAYS_LEVEL, "INFORMATION: '%.32s' has registered the following information:", r->name);
    IR_INFO(ALWAYS_LEVEL, "\t\tProduct : %.32s (version = %.32s, build = %.32s)", r->productName,
            r->productVersionString, r->build);
}

// ---- Data log ----

int gBusyLimitMs = 5000;

TvDataLogEntryList* listOf(int hdl)
{
    if (hdl < 0 || hdl >= TV_DATA_LOG_MAX_LISTS) return nullptr;
    return TvDataLog[hdl];
}

bool takeList(TvDataLogEntryList* list)
{
    for (int waited = 0;; ++waited) {
        if (__atomic_exchange_n(&list->CurrentlyUsed, 1, __ATOMIC_ACQUIRE) == 0) return true;
        if (waited >= gBusyLimitMs) return false;  // the holder keeps its hold
        usleep(1000);
    }
}

void releaseList(TvDataLogEntryList* list) { __atomic_store_n(&list->CurrentlyUsed, 0, __ATOMIC_RELEASE); }

// First entry to show and how many, newest `n` entries oldest first.
unsigned chooseEntries(const TvDataLogEntryList* list, int n, unsigned* first)
{
    *first = 0;
    if (n < 1) return 0;
    const unsigned m = list->MaxNbEntries;
    unsigned p = list->EntryCount == 0 ? m - 1 : (list->EntryCount - 1) % m;
    int steps = 0;
    while (steps < n && list->EntryList[p].String[0] != '\0') {
        p = p == 0 ? m - 1 : p - 1;
        ++steps;
    }
    unsigned start = p == m - 1 ? 0 : p + 1;
    unsigned count = 0;
    unsigned i = start;
    while (count < static_cast<unsigned>(n) && count < m && list->EntryList[i].String[0] != '\0') {
        ++count;
        i = i == m - 1 ? 0 : i + 1;
    }
    *first = start;
    return count;
}

// One entry line (without line end): prefix, then the text with its values.
void entryLine(char* line, int size, const TvDataLogEntry* e, bool withPrefix)
{
    int used = 0;
    if (withPrefix) {
        used = snprintf(line, size, "STEP[%d] (%8lu) --> ", static_cast<int>(e->StepNumber), e->dataLogNb);
        if (used < 0) used = 0;
        if (used >= size) used = size - 1;
    }
    char text[TV_DATA_LOG_STRING_SIZE + 1];
    memcpy(text, e->String, TV_DATA_LOG_STRING_SIZE);
    text[TV_DATA_LOG_STRING_SIZE] = '\0';
    TavoDataLogFormat(line + used, size - used, text, e->ParamList, e->NbParam);
}

}  // namespace

extern "C" {

// ---- Information register ----

int TavoInitInfoRegister(int logicalNode)
{
    if (pInfoRegisterBlobStruct == nullptr) {
        pInfoRegisterBlobStruct =
            static_cast<TV_INFO_REGISTER_BLOB_STRUCT*>(calloc(1, sizeof(TV_INFO_REGISTER_BLOB_STRUCT)));
        if (pInfoRegisterBlobStruct == nullptr) return TV_INFO_E_NO_MEMORY;
    }
    offerBlob(TV_INFO_REGISTER_GET_INFO);
    snprintf(gSetInfoId, sizeof gSetInfoId, "%s_%d", TV_INFO_REGISTER_SET_INFO, logicalNode);
    offerBlob(gSetInfoId);
    return 0;
}

int TavoInfoRegister(TV_INFO_REGISTER infoRegister, TV_INFO_REGISTER_HANDLE* pInfoRegister)
{
    TV_INFO_REGISTER_BLOB_STRUCT* reg = pInfoRegisterBlobStruct;
    if (reg == nullptr) return TV_INFO_E_INVALID;
    if (reg->nbRegistered >= TV_INFO_REGISTER_MAX) return TV_INFO_E_FULL;
    if (infoRegister.name[0] == '\0' || !terminated(infoRegister.name, TV_INFO_REGISTER_TEXT) ||
        !terminated(infoRegister.productName, TV_INFO_REGISTER_TEXT) ||
        !terminated(infoRegister.productVersionString, TV_INFO_REGISTER_TEXT) ||
        !terminated(infoRegister.build, TV_INFO_REGISTER_TEXT))
        return TV_INFO_E_INVALID;
    for (unsigned i = 0; i < reg->nbRegistered; ++i) {
        if (strncmp(reg->registeredStruc[i].name, infoRegister.name, TV_INFO_REGISTER_TEXT) == 0) return TV_INFO_E_DUPLICATE;
    }
    InfoRegisterElement* element = static_cast<InfoRegisterElement*>(malloc(sizeof(InfoRegisterElement)));
    if (element == nullptr) {
        IR_ERROR("TavoInfoRegister: Cannot allocate memory");
        return TV_INFO_E_NO_MEMORY;
    }
    TV_INFO_REGISTER* slot = &reg->registeredStruc[reg->nbRegistered];
    memcpy(slot, &infoRegister, sizeof *slot);
    element->infoStruct = slot;
    element->next = nullptr;
    if (tailInfoRegister == nullptr) {
        headInfoRegister = element;
    } else {
        tailInfoRegister->next = element;
    }
    tailInfoRegister = element;
    if (pInfoRegister != nullptr) *pInfoRegister = slot;
    reg->nbRegistered = static_cast<uint16_t>(reg->nbRegistered + 1);
    return 0;
}

int TavoPrintInfoRegister(TV_INFO_REGISTER_HANDLE pInfo)
{
    if (pInfo != nullptr) {
        printRecord(pInfo);
        return 0;
    }
    // The record table, not the list: after a host push the table is what the register holds.
    const TV_INFO_REGISTER_BLOB_STRUCT* reg = pInfoRegisterBlobStruct;
    if (reg == nullptr) return 0;
    unsigned n = reg->nbRegistered <= TV_INFO_REGISTER_MAX ? reg->nbRegistered : TV_INFO_REGISTER_MAX;
    for (unsigned i = 0; i < n; ++i) printRecord(&reg->registeredStruc[i]);
    return 0;
}

int TavoFreeInfoRegister(void)
{
    InfoRegisterElement* e = headInfoRegister;
    while (e != nullptr) {
        InfoRegisterElement* next = e->next;
        free(e);
        e = next;
    }
    headInfoRegister = nullptr;
    tailInfoRegister = nullptr;
    return 0;
}

int TavoInfoRegister_cb_fct(TV_BLOB_CB_TYPE direction, BlobType* data, BlobSize* size, BlobUsrPtr user)
{
    TV_INFO_REGISTER_BLOB_STRUCT* reg = static_cast<TV_INFO_REGISTER_BLOB_STRUCT*>(user);
    if (reg == nullptr || data == nullptr || size == nullptr) return TV_INFO_E_INVALID;
    if (direction == HOST_TO_SUBSYS_CB) {
        const unsigned char* in = static_cast<const unsigned char*>(*data);
        const BlobSize n = *size;
        if (in == nullptr || n < 2 || n > sizeof(TV_INFO_REGISTER_BLOB_STRUCT)) return TV_INFO_E_INVALID;
        uint16_t count;
        memcpy(&count, in, sizeof count);
        if (count > TV_INFO_REGISTER_MAX || n < 2u + static_cast<BlobSize>(count) * TV_INFO_REGISTER_SIZE) return TV_INFO_E_INVALID;
        memcpy(reg, in, n);
        for (unsigned i = 0; i < count; ++i) forceTerminated(&reg->registeredStruc[i]);
        return 0;
    }
    if (direction == SUBSYS_TO_HOST_CB) {
        unsigned count = reg->nbRegistered <= TV_INFO_REGISTER_MAX ? reg->nbRegistered : TV_INFO_REGISTER_MAX;
        *data = reg;
        *size = static_cast<BlobSize>(2 + count * TV_INFO_REGISTER_SIZE);
        return 0;
    }
    return TV_INFO_E_INVALID;
}

// ---- Data log ----

int TavoDataLogFormat(char* out, int outSize, const char* text, const int* params, unsigned nbParams)
{
    if (out == nullptr || outSize <= 0) return -1;
    out[0] = '\0';
    if (text == nullptr) return 0;
    unsigned usable = nbParams <= TV_DATA_LOG_MAX_PARAMS ? nbParams : 0;
    int used = 0;
    unsigned next = 0;
    auto put = [&](const char* s, int len) {
        int room = outSize - 1 - used;
        if (len > room) len = room;
        if (len > 0) {
            memcpy(out + used, s, static_cast<size_t>(len));
            used += len;
        }
        out[used] = '\0';
    };
    for (const char* p = text; *p != '\0';) {
        if (*p != '%') {
            const char* q = strchr(p, '%');
            int len = q ? static_cast<int>(q - p) : static_cast<int>(strlen(p));
            put(p, len);
            p += len;
            continue;
        }
        if (p[1] == '%') {
            put("%", 1);
            p += 2;
            continue;
        }
        // One conversion: flags, width, precision, an optional h/l, then one of d i u x X o c.
        char conversion[32];
        int s = 0;
        conversion[s++] = '%';
        const char* q = p + 1;
        while (*q != '\0' && strchr("-+ #0", *q) != nullptr && s < 8) conversion[s++] = *q++;
        int digits = 0;
        while (*q >= '0' && *q <= '9' && digits < 3) conversion[s++] = *q++, ++digits;
        if (*q == '.') {
            conversion[s++] = *q++;
            digits = 0;
            while (*q >= '0' && *q <= '9' && digits < 3) conversion[s++] = *q++, ++digits;
        }
        if (*q == 'h' || *q == 'l') ++q;  // the value is an int whatever the text says
        if (*q == '\0' || strchr("diuxXoc", *q) == nullptr || next >= usable || (*q >= '0' && *q <= '9')) {
            // Not a conversion this formatter takes, or no value for it: the text as it stands.
            snprintf(out, static_cast<size_t>(outSize), "%s", text);
            return -1;
        }
        conversion[s++] = *q++;
        conversion[s] = '\0';
        char piece[64];
        int len = snprintf(piece, sizeof piece, conversion, params[next++]);
        if (len < 0) len = 0;
        if (len >= static_cast<int>(sizeof piece)) len = sizeof piece - 1;
        put(piece, len);
        p = q;
    }
    return used;
}

int TavoInitDataLog(int NbEntries, char* Label)
{
    if (NbEntries > TV_DATA_LOG_MAX_ENTRIES) {
        IR_ERROR("TavoInitDataLog: number of list entries too large, max is %d", TV_DATA_LOG_MAX_ENTRIES);
        IR_ERROR("TavoInitDataLog: model can run but no entries can be saved or displayed");
        return -1;
    }
    TvDataLogEntryList* list = nullptr;
    if (TvDataLogNbList < TV_DATA_LOG_MAX_LISTS) {
        list = static_cast<TvDataLogEntryList*>(calloc(1, sizeof(TvDataLogEntryList)));
    }
    if (list == nullptr) {
        IR_ERROR("TavoInitDataLog: too many lists created, max is %d", TV_DATA_LOG_MAX_LISTS);
        IR_ERROR("TavoInitDataLog: model can run but no entries can be saved or displayed for exceeding lists");
        return -1;
    }
    // A list needs at least one entry: its newest entry is read by every display.
    if (NbEntries >= 1) {
        list->EntryList = static_cast<TvDataLogEntry*>(calloc(static_cast<size_t>(NbEntries), sizeof(TvDataLogEntry)));
    }
    if (list->EntryList == nullptr) {
        IR_ERROR("TavoInitDataLog: number of list entries too large, max is %d", TV_DATA_LOG_MAX_ENTRIES);
        IR_ERROR("TavoInitDataLog: model can run but no entries can be saved or displayed for exceeding lists");
        free(list);
        return -1;
    }
    if (Label == nullptr) {
        snprintf(list->Label, sizeof list->Label, "%s", "No label");
    } else {
        snprintf(list->Label, sizeof list->Label, "%.99s", Label);
    }
    list->MaxNbEntries = static_cast<unsigned>(NbEntries);
    list->EntryCount = 0;
    list->CurrentlyUsed = 0;
    int hdl = TvDataLogNbList++;
    TvDataLog[hdl] = list;
    return hdl;
}

void TavoDisplayDataLog(int hdl, int NbEntries)
{
    TvDataLogEntryList* list = listOf(hdl);
    if (list == nullptr) return;
    IR_INFO(ALWAYS_LEVEL, "Displaying up to %d from Data Log labelled : %s", NbEntries, list->Label);
    IR_INFO(ALWAYS_LEVEL, "Displaying entries before step %d", static_cast<int>(TavoActualStepInteger));
    if (!takeList(list)) {
        IR_ERROR("TV_DISPLAY_DATA_LOG Timed out because log is used by another thread");
        IR_INFO(ALWAYS_LEVEL, "Displayed 0 entries");
        return;
    }
    unsigned first;
    unsigned count = chooseEntries(list, NbEntries, &first);
    char line[300];
    for (unsigned k = 0, i = first; k < count; ++k, i = i + 1 == list->MaxNbEntries ? 0 : i + 1) {
        const TvDataLogEntry* e = &list->EntryList[i];
        if (e->NbParam > TV_DATA_LOG_MAX_PARAMS) continue;  // counted, not printed
        entryLine(line, sizeof line, e, true);
        IR_INFO(ALWAYS_LEVEL, "%s", line);
    }
    releaseList(list);
    IR_INFO(ALWAYS_LEVEL, "Displayed %d entries", static_cast<int>(count));
}

void TavoSaveDataLog(int hdl, int NbEntries, char* FileName, char bDataOnly)
{
    TvDataLogEntryList* list = listOf(hdl);
    if (list == nullptr) return;
    IR_INFO(ALWAYS_LEVEL, "Saving up to %d from Data Log labelled %s", NbEntries, list->Label);
    IR_INFO(ALWAYS_LEVEL, "Saving entries before step %d", static_cast<int>(TavoActualStepInteger));
    if (!takeList(list)) {
        IR_ERROR("TV_SAVE_DATA_LOG Timed out because log is used by another thread");
        IR_INFO(ALWAYS_LEVEL, "Saved 0 entries");
        return;
    }
    unsigned first;
    unsigned count = chooseEntries(list, NbEntries, &first);
    // The lines go to a temporary beside the file, which takes its place only once written, so a
    // save the disk refuses leaves the previous file whole. A device or a pipe is written in place.
    Path target(FileName != nullptr ? FileName : "");
    Path temporary;
    struct stat existing;
    bool inPlace = FileName != nullptr && stat(FileName, &existing) == 0 && !S_ISREG(existing.st_mode);
    // A link stays a link: its file is the one replaced.
    char linked[PATH_MAX];
    if (FileName != nullptr && !inPlace && lstat(FileName, &existing) == 0 && S_ISLNK(existing.st_mode) &&
        realpath(FileName, linked) != nullptr) {
        target = Path(linked);
    }
    FILE* f = nullptr;
    if (FileName != nullptr && (inPlace || FileSystem::makeTemporaryFor(target, temporary).isSuccess())) {
        int fd = inPlace ? open(FileName, O_WRONLY | O_TRUNC | O_CLOEXEC)
                         : open(temporary.get(), O_WRONLY | O_CLOEXEC);
        // A new log file is private; replaceFile gives an existing one's mode back.
        if (fd >= 0 && !inPlace && fchmod(fd, 0600) != 0) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            f = fdopen(fd, "w");
            if (f == nullptr) close(fd);
        }
        if (f == nullptr && !inPlace) unlink(temporary.get());
    }
    if (f == nullptr) {
        releaseList(list);
        IR_ERROR("TV_SAVE_DATA_LOG could not open file %s", FileName != nullptr ? FileName : "");
        IR_INFO(ALWAYS_LEVEL, "Saved 0 entries");
        return;
    }
    if (!bDataOnly) {
        fprintf(f, "Displaying up to %d from Data Log labelled %s\n", NbEntries, list->Label);
        fprintf(f, "Displaying entries before step %d\n", static_cast<int>(TavoActualStepInteger));
    }
    char line[300];
    for (unsigned k = 0, i = first; k < count; ++k, i = i + 1 == list->MaxNbEntries ? 0 : i + 1) {
        const TvDataLogEntry* e = &list->EntryList[i];
        if (e->NbParam > TV_DATA_LOG_MAX_PARAMS) continue;
        entryLine(line, sizeof line - 1, e, !bDataOnly);
        fputs(line, f);
        fputc('\n', f);
    }
    releaseList(list);
    if (!bDataOnly) fprintf(f, "Displayed %d entries", static_cast<int>(count));
    // A full disk shows only at the flush: the file is short, so nothing counts as saved.
    int cause = ferror(f) != 0 ? errno : 0;
    if (fclose(f) != 0 && cause == 0) cause = errno;
    if (cause != 0 && !inPlace) unlink(temporary.get());
    if (cause == 0 && !inPlace && FileSystem::replaceFile(temporary, target).isFailure()) {
        cause = errno != 0 ? errno : EIO;
    }
    if (cause != 0) {
        IR_ERROR("TV_SAVE_DATA_LOG could not write file %s (%s)", FileName, strerror(cause));
        IR_INFO(ALWAYS_LEVEL, "Saved 0 entries");
        return;
    }
    IR_INFO(ALWAYS_LEVEL, "Saved %d entries", static_cast<int>(count));
}

void TavoCloseDataLog(int hdl)
{
    TvDataLogEntryList* list = listOf(hdl);
    if (list == nullptr) return;
    TvDataLog[hdl] = nullptr;
    free(list->EntryList);
    free(list);
}

int TavoDataLogTake(int hdl)
{
    TvDataLogEntryList* list = listOf(hdl);
    if (list == nullptr) return TV_INFO_E_INVALID;
    return takeList(list) ? 0 : TV_INFO_E_BUSY;
}

void TavoDataLogRelease(int hdl)
{
    TvDataLogEntryList* list = listOf(hdl);
    if (list != nullptr) releaseList(list);
}

void TavoDataLog_SetBusyLimitMs(int ms) { gBusyLimitMs = ms > 0 ? ms : 5000; }

// ---- Step queries ----

double TavoGetCalculationStep(void) { return TavoCalculationStep; }
unsigned int TavoGetCalculationStep_us(void) { return TavoCalculationStep_us; }

}  // extern "C"
