/* A library that names itself the project's KLU shim, of the right version, but built against
   a KLU whose common structure has another size: the numeric layer must refuse it before calling
   any of its entry points (which would write past the storage it reserved). */
#include <stddef.h>

__attribute__((visibility("default"))) unsigned tavo_klu_shim_version(void) { return 1; }

__attribute__((visibility("default"))) size_t tavo_klu_shim_common_size(void) { return 168; }

/* Would report success for every call if it were ever used. */
__attribute__((visibility("default"))) int klu_defaults(void* common) {
    (void)common;
    return 1;
}
