// Field utilities: see TavoPyTestUtils.h.
#include "executive/TavoPyTestUtils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Longest text copied to a caller's buffer; the terminator takes the hundredth byte.
constexpr size_t kFieldMax = 99;

bool isSpace(char c)
{
    // isspace is undefined for negative values other than EOF, which a plain char above 127 can
    // give, hence the cast.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Copies the word that follows the colon at `colon` into out (cut at `limit`).
void fieldAfter(const char* colon, char* out, size_t limit)
{
    // Only white space ends the word, so a later colon stays in it: "t: 12:30" gives "12:30", then
    // "30" from the second colon.
    const char* p = colon + 1;
    while (*p != '\0' && isSpace(*p)) {
        ++p;
    }
    size_t n = 0;
    while (p[n] != '\0' && !isSpace(p[n]) && n < limit) {
        out[n] = p[n];
        ++n;
    }
    // With n at most `limit`, out needs limit + 1 bytes; a colon with nothing after it gives "".
    out[n] = '\0';
}

const char* skipSpace(const char* p)
{
    while (*p != '\0' && isSpace(*p)) {
        ++p;
    }
    return p;
}

const char* skipWord(const char* p)
{
    while (*p != '\0' && !isSpace(*p) && *p != ':') {
        ++p;
    }
    return p;
}

}  // namespace

extern "C" {

int TvCompareFields(char* obtained, char* expected)
{
    if (obtained == nullptr || expected == nullptr) {
        return -1;
    }
    size_t expectedLen = strlen(expected);
    size_t obtainedLen = strlen(obtained);
    // A field is shorter than its whole line, so these sizes hold any field uncut.
    char* want = static_cast<char*>(malloc(expectedLen + 1));
    char* got = static_cast<char*>(malloc(obtainedLen + 1));
    int result = 0;
    if (want == nullptr || got == nullptr) {
        result = -1;
    } else {
        const char* e = expected;
        const char* o = obtained;
        // Expected's colons drive the loop: further fields in obtained are ignored, and an
        // expected text without a colon gives 0.
        while ((e = strchr(e, ':')) != nullptr) {
            o = strchr(o, ':');
            if (o == nullptr) {
                result = 1;
                break;
            }
            fieldAfter(e, want, expectedLen);
            fieldAfter(o, got, obtainedLen);
            ++e;
            ++o;
            if (strcmp(want, "!") == 0) {
                continue;
            }
            size_t n = strlen(want);
            // Lengths must agree before '.' counts: "1.5" matches "1x5" but not "15".
            if (n != strlen(got)) {
                result = 1;
                break;
            }
            for (size_t i = 0; i < n; ++i) {
                if (want[i] != got[i] && want[i] != '.') {
                    result = 1;
                    break;
                }
            }
            // The break above leaves only the character loop.
            if (result != 0) {
                break;
            }
        }
    }
    // Reached on every path after the allocations; free accepts the null of a failed one.
    free(want);
    free(got);
    return result;
}

int TvExtractField(char* str, char* fieldname, char* fieldcontent, unsigned index)
{
    if (str == nullptr) {
        return -1;
    }
    const char* colon = str;
    const char* previous = nullptr;
    for (unsigned i = 0;; ++i) {
        colon = strchr(i == 0 ? str : previous + 1, ':');
        if (colon == nullptr) {
            return -1;
        }
        if (i == index) {
            break;
        }
        previous = colon;
    }
    if (fieldname != nullptr) {
        const char* p = str;
        if (index > 0) {
            // Steps over the previous field's content to reach this name: in "a: 1 b: 2", index 1
            // skips "1" and yields "b" and "2".
            p = skipSpace(previous + 1);
            p = skipWord(p);
            p = skipSpace(p);
        }
        size_t n = 0;
        while (p[n] != '\0' && !isSpace(p[n]) && p[n] != ':' && n < kFieldMax) {
            fieldname[n] = p[n];
            ++n;
        }
        fieldname[n] = '\0';
    }
    if (fieldcontent != nullptr) {
        fieldAfter(colon, fieldcontent, kFieldMax);
    }
    return 0;
}

}  // extern "C"
