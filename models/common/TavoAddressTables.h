// The parameter and signal address tables of a partition, built from one field list per record
// so that the records, the tables and the model folder's data files cannot drift apart.
//
// A partition writes its field lists as X-macros, one entry per field in declaration order:
//   #define MY_P_FIELDS(F) F(Gain, 1, (2.0)) F(Solver_P1_Size, 2, (1, 8)) F(Solver_P1, 8, TAVO_TEXT("System51"))
//   #define MY_B_FIELDS(F) F(Sum, 1) F(Solver_o1, 55)
// and gets from them:
//   struct MyP { MY_P_FIELDS(TAVO_P_DECLARE) };        a record of double arrays
//   constexpr MyP makeP() { MyP p{}; MY_P_FIELDS(TAVO_P_FILL) return p; }   initial values
//   struct MyB { MY_B_FIELDS(TAVO_B_DECLARE) };
//   #define TAVO_P_RECORD MyP
//   #define TAVO_B_RECORD MyB
//   const TavoField kP[] = { MY_P_FIELDS(TAVO_P_ENTRY) };   one table entry per field
//   const TavoField kB[] = { MY_B_FIELDS(TAVO_B_ENTRY) };
// TavoAddressTables_Build then fills the eight globals from the two entry tables, and
// TavoAddressTables_WriteDataFiles writes the data-point definition files from the same ones.
//
// Thread-safety: build and release on the main thread before / after every reader; readers take
// no lock. Ownership: the tables are this unit's heap blocks.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The eight globals: the exchange manager's contract with the partition, which defines them.
#include "dil/manager/TavoExchangeManagerC.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavoField {
    size_t offset;       // byte offset in the record
    uint32_t size;       // bytes of one element
    uint32_t count;      // elements
    const char* name;
} TavoField;

typedef struct TavoAddressTableLayout {
    void* params;
    const TavoField* paramFields;
    uint32_t numParams;
    void* signals;
    const TavoField* signalFields;
    uint32_t numSignals;
    // The control signals the host writes into the parameter-receive block's output buffer;
    // each offset is a byte offset in that buffer. None outside the master partition.
    const TavoField* controlFields;
    uint32_t numControls;
} TavoAddressTableLayout;

// Releases any tables, then builds both sets from the layout; the counts are set last. When an
// allocation fails every table stays empty and both counts 0 (nothing is reachable by index).
void TavoAddressTables_Build(const TavoAddressTableLayout* layout);
// Counts to 0, then releases the six tables (nothing when already empty).
void TavoAddressTables_Release(void);
// Writes "TavoRealTimeParametersCreator.data" (every parameter field) and
// "TavoAcquisitionSourcesCreator.data" (every signal field) into `folder`: four lines per
// field (name, entry index, "F64", element count), and, when the layout has control signals,
// "TavoControlSignalsCreator.data" (name, byte offset in the received buffer, "F64", element
// count). 0, or -1 when a file cannot be written.
int TavoAddressTables_WriteDataFiles(const TavoAddressTableLayout* layout, const char* folder);

#ifdef __cplusplus
}

namespace TavoFields {

// Initial values of one field: exactly as many values as the field has elements.
template <size_t N, class... V>
constexpr void fill(double (&field)[N], V... values) {
    static_assert(sizeof...(V) == N, "a field's initial values must match its element count");
    double v[] = {static_cast<double>(values)...};
    for (size_t i = 0; i < N; ++i) field[i] = v[i];
}
// A text parameter: one character code per element.
template <size_t N, size_t L>
constexpr void fill(double (&field)[N], const char (&text)[L]) {
    static_assert(L - 1 == N, "a text field holds one element per character");
    for (size_t i = 0; i < N; ++i) field[i] = static_cast<double>(static_cast<unsigned char>(text[i]));
}

}  // namespace TavoFields

// A child block's parameter is two fields, its dimensions then its data; an empty one has its
// dimension field only. Use inside a P field list: TAVO_SCALAR_PARAM(F, Send2_P1, 1.0).
#define TAVO_SCALAR_PARAM(F, name, value) F(name##_Size, 2, (1, 1)) F(name, 1, (value))
#define TAVO_TEXT_PARAM(F, name, length, text) F(name##_Size, 2, (1, length)) F(name, length, TAVO_TEXT(text))
#define TAVO_EMPTY_PARAM(F, name) F(name##_Size, 2, (0, 0))

#define TAVO_UNPAREN(...) __VA_ARGS__
#define TAVO_TEXT(s) (s)
#define TAVO_P_DECLARE(name, n, init) double name[n];
#define TAVO_P_FILL(name, n, init) ::TavoFields::fill(p.name, TAVO_UNPAREN init);
#define TAVO_B_DECLARE(name, n) double name[n];
#define TAVO_FIELD_ENTRY_(T, name, n) {offsetof(T, name), static_cast<uint32_t>(sizeof(double)), n, #name},
// Table entries of the record named by TAVO_P_RECORD / TAVO_B_RECORD.
#define TAVO_P_ENTRY(name, n, init) TAVO_FIELD_ENTRY_(TAVO_P_RECORD, name, n)
#define TAVO_B_ENTRY(name, n) TAVO_FIELD_ENTRY_(TAVO_B_RECORD, name, n)
#endif
