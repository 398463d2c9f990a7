/* The sparse solver's library: its own two symbols let the loader check that it loaded this shim,
 * built against the KLU whose common structure it expects; every KLU and AMD entry point is
 * the system library's, reached through this library's dependencies. A third gives the diagonal
 * of a factorisation's U (n values, complex ones as pairs of doubles), which the loader may do
 * without. */
#include <stddef.h>

#include <klu.h>

#define TAVO_KLU_SHIM_VERSION 1u

__attribute__((visibility("default"))) unsigned tavo_klu_shim_version(void) { return TAVO_KLU_SHIM_VERSION; }

__attribute__((visibility("default"))) size_t tavo_klu_shim_common_size(void) { return sizeof(klu_common); }

__attribute__((visibility("default"))) void const* tavo_klu_shim_pivots(void const* numeric, int* n) {
    klu_numeric const* factors = (klu_numeric const*)numeric;
    if (factors == NULL) return NULL;
    *n = factors->n;
    return factors->Udiag;
}
