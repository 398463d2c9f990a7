// Parameter checks of the C S-function blocks (see the header).
#include "simulink/BlockSupport.h"

#include <math.h>
#include <stdio.h>

namespace TavoBlocks {

// Validates numeric S-function parameters: checkNumericParams walks a list of indices and tests
// each through paramDouble or through paramInt, which itself builds on paramDouble.
bool paramDouble(const SimStruct* S, int index, double* value) {
    const double* p = sfGetSFcnParam(S, index);
    if (sfGetNumberOfElements(p) < 1) return false;
    *value = p[2];
    return true;
}

bool paramInt(const SimStruct* S, int index, int* value) {
    double v;
    if (!paramDouble(S, index, &v) || !isfinite(v)) return false;
    // Truncating before the range test lets 2147483647.9 pass as 2147483647, while 2147483648.0 is
    // refused; converting an out-of-range double to int would be undefined.
    v = trunc(v);
    if (v < -2147483648.0 || v > 2147483647.0) return false;
    *value = static_cast<int>(v);
    return true;
}

bool checkNumericParams(SimStruct* S, const char* block, const int* indices, int count, bool asDouble,
                        char* buffer, int size) {
    for (int k = 0; k < count; ++k) {
        int i;
        double d;
        bool ok = asDouble ? paramDouble(S, indices[k], &d) : paramInt(S, indices[k], &i);
        if (!ok) {
            snprintf(buffer, static_cast<size_t>(size), "%s (%s): parameter %d is not a usable number.", block,
                     sfGetPath(S), indices[k] + 1);
            // The error status refers to this buffer, so it must outlive the call.
            sfSetErrorStatus(S, buffer);
            return false;
        }
    }
    return true;
}

}  // namespace TavoBlocks
