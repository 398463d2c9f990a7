// Environment helpers: see TavoEnvUtils.h.
#include "executive/TavoEnvUtils.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "executive/TavoPrint.h"
#include "system/Excerpt.h"
#include "system/String.h"

namespace {

bool wholeNumberText(const char* text)
{
    // strtol and strtod skip leading whitespace, so " 5" has to be refused here; trailing blanks
    // are left to the callers' end check.
    return text != nullptr && text[0] != '\0' && !isspace(static_cast<unsigned char>(text[0]));
}

// Decimal notation only: strtod also reads hex floats ("0x10" = 16) and words ("inf", "nan").
bool decimalText(const char* text)
{
    // Looks at characters, not their order: "1e" or "--5" passes here and fails later, when strtod
    // stops short of the end.
    for (const char* p = text; *p != '\0'; ++p)
        if (std::strchr("0123456789+-.eE", *p) == nullptr) return false;
    return true;
}

// The value as a log line may carry it: short, its control and non-ASCII bytes escaped.
String shownValue(const char* v)
{
    return excerptOf(String(v));
}

}  // namespace

extern "C" {

char* dupenv(const char* env_var)
{
    if (env_var == nullptr) {
        return nullptr;
    }
    const char* value = getenv(env_var);
    return value != nullptr ? strdup(value) : nullptr;
}

int envcmp(const char* env_var, const char* value)
{
    char* copy = dupenv(env_var);
    if (copy == nullptr || value == nullptr) {
        // free accepts null, so this one exit serves both an unset variable and a null value.
        free(copy);
        return -1;
    }
    int rc = strcmp(copy, value);  // compares as unsigned characters
    free(copy);
    // strcmp promises only the sign of its result, hence the reduction to -1, 0 or 1.
    return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

int TavoParseLong(const char* text, long min, long max, long* out)
{
    if (!wholeNumberText(text)) return 0;
    char* end = nullptr;
    // strtol does not clear errno on success, so a stale value would reject a good number.
    errno = 0;
    long value = strtol(text, &end, 10);
    // For "12abc" end stops at 'a'; a number too big for long sets ERANGE, even when max is
    // LONG_MAX.
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return 0;
    *out = value;
    return 1;
}

int TavoParseDouble(const char* text, double min, double max, double* out)
{
    if (!wholeNumberText(text) || !decimalText(text)) return 0;
    char* end = nullptr;
    errno = 0;
    double value = strtod(text, &end);
    if (errno == ERANGE || end == text || *end != '\0' || !std::isfinite(value) || value < min || value > max) return 0;
    *out = value;
    return 1;
}

int TavoEnvLong(const char* env_var, long min, long max, long fallback, long* out)
{
    *out = fallback;
    const char* v = getenv(env_var);
    // A variable set to the empty string is not null, so it goes on to the warning and -1.
    if (v == nullptr) return 0;
    if (TavoParseLong(v, min, max, out)) return 1;
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, "%s ('%s') is not a whole number from %ld to %ld; using %ld",
                     env_var, shownValue(v).get(), min, max, fallback);
    return -1;
}

int TavoEnvDouble(const char* env_var, double min, double max, double fallback, double* out)
{
    *out = fallback;
    const char* v = getenv(env_var);
    if (v == nullptr) return 0;
    // A failed parse leaves *out alone, so the fallback stored above stands.
    if (TavoParseDouble(v, min, max, out)) return 1;
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, "%s ('%s') is not a decimal number from %g to %g; using %g",
                     env_var, shownValue(v).get(), min, max, fallback);
    return -1;
}

}  // extern "C"
