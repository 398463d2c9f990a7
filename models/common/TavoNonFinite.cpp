// Non-finite values and the guarded hypotenuse and arctangent of the generated arithmetic (see
// TavoPartition.h). The values themselves are the executive's (rtInf, rtMinusInf, rtNaN), set up
// once by either side with the same bit patterns.
#include <math.h>

#include "common/TavoPartition.h"
#include "executive/TavoMain.h"

extern "C" {

void rt_InitInfAndNaN(size_t realSize) { localrt_InitInfAndNaN(realSize); }
int rtIsNaN(double value) { return isnan(value) ? 1 : 0; }
int rtIsInf(double value) { return isinf(value) ? 1 : 0; }
double rtGetNaN(void) { return rtNaN; }
double rtGetInf(void) { return rtInf; }
double rtGetMinusInf(void) { return rtMinusInf; }

double rt_hypotd_snf(double u0, double u1) {
    double a = fabs(u0);
    double b = fabs(u1);
    if (b > a) {
        double r = a / b;
        return b * sqrt(r * r + 1.0);
    }
    if (a > b) {
        double r = b / a;
        return a * sqrt(r * r + 1.0);
    }
    if (rtIsNaN(b)) return b;
    return a * 1.4142135623730951;
}

double rt_atan2d_snf(double u0, double u1) {
    if (rtIsNaN(u0) || rtIsNaN(u1)) return rtGetNaN();
    if (rtIsInf(u0) && rtIsInf(u1)) return atan2(u0 > 0.0 ? 1.0 : -1.0, u1 > 0.0 ? 1.0 : -1.0);
    if (u1 == 0.0) {
        if (u0 > 0.0) return 1.5707963267948966;
        if (u0 < 0.0) return -1.5707963267948966;
        return 0.0;
    }
    return atan2(u0, u1);
}

}  // extern "C"
