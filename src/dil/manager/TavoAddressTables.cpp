// The bounded lookups over the partition's address tables (TavoExchangeManagerC.h).
#include <cstring>

#include "dil/manager/TavoExchangeManagerC.h"

namespace {
void* elementAddress(uint32_t count, void* const* addresses, uint32_t const* sizes, uint32_t const* counts, unsigned i,
                     unsigned k) {
    if (addresses == nullptr || i >= count || k >= counts[i]) return nullptr;
    return static_cast<char*>(addresses[i]) + static_cast<size_t>(k) * sizes[i];
}
}  // namespace

extern "C" {

void* TavoGetParameterAdress(unsigned parameterIndex, unsigned elementIndex) {
    return elementAddress(tavoNumParameters, tavoParametersAdressMapping, tavoParametersSizeMapping,
                          tavoParametersNumElementsMapping, parameterIndex, elementIndex);
}

void* TavoGetSignalAdress(unsigned signalIndex, unsigned elementIndex) {
    return elementAddress(tavoNumSignals, tavoSignalsAdressMapping, tavoSignalsSizeMapping,
                          tavoSignalsNumElementsMapping, signalIndex, elementIndex);
}

unsigned TavoGetTotalNumParameters(void) {
    unsigned total = 0;
    if (tavoParametersNumElementsMapping == nullptr) return 0;
    for (uint32_t i = 0; i < tavoNumParameters; ++i) total += tavoParametersNumElementsMapping[i];
    return total;
}

void TavoCopyParametersWithIdAndIndex(void* output, unsigned count, unsigned skip) {
    if (output == nullptr || count == 0 || tavoParametersAdressMapping == nullptr) return;
    unsigned char* out = static_cast<unsigned char*>(output);
    unsigned written = 0;
    unsigned seen = 0;
    static uint64_t const kNotADouble = 0x7FFFFFFFFFFFFFFFull;
    for (uint32_t p = 0; p < tavoNumParameters; ++p) {
        for (uint32_t e = 0; e < tavoParametersNumElementsMapping[p]; ++e) {
            if (seen++ < skip) continue;
            unsigned char* record = out + static_cast<size_t>(written) * 16;
            std::memcpy(record, &p, 4);
            std::memcpy(record + 4, &e, 4);
            if (tavoParametersSizeMapping[p] == 8)
                std::memcpy(record + 8, static_cast<char*>(tavoParametersAdressMapping[p]) + static_cast<size_t>(e) * 8, 8);
            else
                std::memcpy(record + 8, &kNotADouble, 8);
            if (++written == count) return;
        }
    }
}

}  // extern "C"
