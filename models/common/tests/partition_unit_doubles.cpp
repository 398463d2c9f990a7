// Test doubles of the units a partition process needs that are not built yet: the exchange
// manager's address-table lookups (over the partition's real tables) and the acquisition unit's
// file-writer groups (a status word per group, no file). Linked only into the test variants of
// the partitions (<model>_under_doubles), never into a shipped one. The exchange manager's other
// functions are the executive's weak test doubles (startup_doubles_fixture.cpp).
#include <string.h>

#include "common/TavoAddressTables.h"
#include "executive/TavoExternal.h"

extern "C" {

void* TavoGetParameterAdress(unsigned i, unsigned k) {
    if (i >= tavoNumParameters || k >= tavoParametersNumElementsMapping[i]) return nullptr;
    return static_cast<char*>(tavoParametersAdressMapping[i]) + k * tavoParametersSizeMapping[i];
}

void* TavoGetSignalAdress(unsigned i, unsigned k) {
    if (i >= tavoNumSignals || k >= tavoSignalsNumElementsMapping[i]) return nullptr;
    return static_cast<char*>(tavoSignalsAdressMapping[i]) + k * tavoSignalsSizeMapping[i];
}

unsigned TavoGetTotalNumParameters(void) {
    unsigned total = 0;
    for (unsigned i = 0; i < tavoNumParameters; ++i) total += tavoParametersNumElementsMapping[i];
    return total;
}

void TavoCopyParametersWithIdAndIndex(void* output, unsigned count, unsigned skip) {
    unsigned char* out = static_cast<unsigned char*>(output);
    unsigned written = 0;
    for (unsigned i = 0; i < tavoNumParameters && written < count; ++i) {
        for (unsigned k = 0; k < tavoParametersNumElementsMapping[i] && written < count; ++k) {
            if (skip > 0) {
                --skip;
                continue;
            }
            uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
            if (tavoParametersSizeMapping[i] == 8) memcpy(&bits, TavoGetParameterAdress(i, k), 8);
            uint32_t ids[2] = {i, k};
            memcpy(out + 16 * written, ids, 8);
            memcpy(out + 16 * written + 8, &bits, 8);
            ++written;
        }
    }
}

static int32_t gFileStatus[30];

int32_t* TavoAcq_WriteFileRegister(int, const double* const*, double, const char*, const char*, const char*,
                                   int groupIndex, int, int, int, uint32_t) {
    if (groupIndex < 25 || groupIndex >= 30) return nullptr;
    gFileStatus[groupIndex] = 2;
    return &gFileStatus[groupIndex];
}

int TavoAcq_WriteFileChangeName(int groupIndex, const char*, const char*) {
    return groupIndex >= 25 && groupIndex < 30 ? 0 : -1;
}

int32_t* TavoAcq_WriteFileStatus(int groupIndex) {
    return groupIndex >= 25 && groupIndex < 30 ? &gFileStatus[groupIndex] : nullptr;
}

}  // extern "C"
