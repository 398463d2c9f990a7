// Environment helpers: see TavoEnvUtils.h.
#include "executive/TavoEnvUtils.h"

#include <cstdlib>
#include <cstring>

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
        free(copy);
        return -1;
    }
    int rc = strcmp(copy, value);  // compares as unsigned characters
    free(copy);
    return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

}  // extern "C"
