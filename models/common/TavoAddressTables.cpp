// Parameter and signal address tables (see TavoAddressTables.h).
#include "common/TavoAddressTables.h"

#include <stdio.h>
#include <stdlib.h>

#include "system/File.h"
#include "system/Path.h"

extern "C" {

// Entry i of the three parameter tables describes one field: its address, the bytes of one element
// and its element count. The signal tables pair up the same way. Readers may index only below the
// matching count, which is nonzero only while its tables are filled.
uint32_t tavoNumParameters = 0;
void** tavoParametersAdressMapping = nullptr;
uint32_t* tavoParametersSizeMapping = nullptr;
uint32_t* tavoParametersNumElementsMapping = nullptr;
uint32_t tavoNumSignals = 0;
void** tavoSignalsAdressMapping = nullptr;
uint32_t* tavoSignalsSizeMapping = nullptr;
uint32_t* tavoSignalsNumElementsMapping = nullptr;

}  // extern "C"

namespace {

template <class T>
void release(T*& table) {
    // The reference clears the caller's own pointer and free accepts null, so a repeated release
    // does nothing.
    free(table);
    table = nullptr;
}

void releaseAll() {
    release(tavoParametersAdressMapping);
    release(tavoParametersSizeMapping);
    release(tavoParametersNumElementsMapping);
    release(tavoSignalsAdressMapping);
    release(tavoSignalsSizeMapping);
    release(tavoSignalsNumElementsMapping);
}

// One set of three tables; false when an allocation failed (what was allocated is kept for the
// caller's release).
bool fillSet(void* base, const TavoField* fields, uint32_t n, void**& addresses, uint32_t*& sizes, uint32_t*& counts) {
    // calloc may return null for zero elements, which the check below would take for a failed
    // allocation, so an empty set still gets one zeroed slot.
    size_t slots = n > 0 ? n : 1;
    addresses = static_cast<void**>(calloc(slots, sizeof(void*)));
    sizes = static_cast<uint32_t*>(calloc(slots, sizeof(uint32_t)));
    counts = static_cast<uint32_t*>(calloc(slots, sizeof(uint32_t)));
    if (addresses == nullptr || sizes == nullptr || counts == nullptr) return false;
    for (uint32_t i = 0; i < n; ++i) {
        // With the signals Sum (1 element) and Solver_o1 (55 elements), entry 1 has offset 8 and
        // becomes base + 8, size 8, count 55.
        addresses[i] = static_cast<char*>(base) + fields[i].offset;
        sizes[i] = fields[i].size;
        counts[i] = fields[i].count;
    }
    return true;
}

// `byOffset`: the index line is the field's byte offset (control signals have no table). The file
// is replaced only once the whole new one is on the disk: a disk that fills or refuses leaves the
// earlier one as it was.
int writeFile(const char* folder, const char* file, const TavoField* fields, uint32_t n, bool byOffset = false) {
    char path[4096];
    int len = snprintf(path, sizeof path, "%s/%s", folder, file);
    // snprintf returns the length the whole path needs. A result of 4096 or more means the path
    // was cut, and a cut path could name another file.
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) return -1;
    List<String> lines;
    for (uint32_t i = 0; i < n; ++i) {
        // The second field, at offset 8 with 55 elements, gives its name, 1, F64, 55; with
        // byOffset the second line is 8 instead.
        unsigned long long index = byOffset ? static_cast<unsigned long long>(fields[i].offset) : i;
        char numbers[2][32];
        snprintf(numbers[0], sizeof numbers[0], "%llu", index);
        snprintf(numbers[1], sizeof numbers[1], "%u", fields[i].count);
        lines.pushBackItem(String(fields[i].name));
        lines.pushBackItem(String(numbers[0]));
        lines.pushBackItem(String("F64"));
        lines.pushBackItem(String(numbers[1]));
    }
    return File::writeLines(Path(path), lines) == STATUS_SUCCESS ? 0 : -1;
}

}  // namespace

extern "C" {

void TavoAddressTables_Build(const TavoAddressTableLayout* layout) {
    // 1, 2
    tavoNumParameters = 0;
    tavoNumSignals = 0;
    releaseAll();
    if (layout == nullptr) return;
    // 3, 4
    bool ok = fillSet(layout->params, layout->paramFields, layout->numParams, tavoParametersAdressMapping,
                      tavoParametersSizeMapping, tavoParametersNumElementsMapping) &&
              fillSet(layout->signals, layout->signalFields, layout->numSignals, tavoSignalsAdressMapping,
                      tavoSignalsSizeMapping, tavoSignalsNumElementsMapping);
    // A failed parameter set skips the signal set through &&. Either way some tables may be
    // allocated and others null, which releaseAll handles.
    if (!ok) {
        releaseAll();
        return;
    }
    // 5
    tavoNumParameters = layout->numParams;
    tavoNumSignals = layout->numSignals;
}

void TavoAddressTables_Release(void) {
    tavoNumParameters = 0;
    tavoNumSignals = 0;
    releaseAll();
}

void TavoUnInitAdress(void) { TavoAddressTables_Release(); }

int TavoAddressTables_WriteDataFiles(const TavoAddressTableLayout* layout, const char* folder) {
    if (layout == nullptr || folder == nullptr) return -1;
    if (writeFile(folder, "TavoRealTimeParametersCreator.data", layout->paramFields, layout->numParams) != 0) return -1;
    if (writeFile(folder, "TavoAcquisitionSourcesCreator.data", layout->signalFields, layout->numSignals) != 0)
        return -1;
    // Returning here leaves a control signals file that is already in the folder untouched.
    if (layout->numControls == 0) return 0;
    return writeFile(folder, "TavoControlSignalsCreator.data", layout->controlFields, layout->numControls, true);
}

}  // extern "C"
