// The address-table entries of the slave partitions' records, from the records' own field lists
// (SlaveLvRecords.h): each entry is one field, named as the data-point files show it.
#include "SlaveLvRecords.h"

// Offsets and sizes are in bytes and the count is in doubles: phaseOffset1 follows two fields of
// six doubles, so its entry has offset 96, size 8 and count 1. The trailing comma lets a field
// list expand straight into an initializer.
#define TAVO_SLAVE_ENTRY(Record, member, label, count) \
    {offsetof(Record, member), static_cast<uint32_t>(sizeof(double)), static_cast<uint32_t>(count), label},
#define TAVO_SLAVE_P(name, count) TAVO_SLAVE_ENTRY(SlaveParameters, name, #name, count)
#define TAVO_SLAVE_B(name, count) TAVO_SLAVE_ENTRY(SlaveBlockIO, name, #name, count)
// k has to be a literal digit from 1 to 5, because it is pasted into the name of the macro that
// the field list then applies to its fields.
#define TAVO_SLAVE_P_GROUP(k)                                                                              \
    TAVO_SLAVE_SOLVER_GROUP_FIELDS(TAVO_SLAVE_P_GROUP_##k)
#define TAVO_SLAVE_B_GROUP(k)                                                                              \
    TAVO_SLAVE_SOLVER_SIGNAL_FIELDS(TAVO_SLAVE_B_GROUP_##k)
// Solver block k + 1's fields, "Solver<k+1>_<field>".
#define TAVO_SLAVE_IN_GROUP(Record, k, n, name, count) \
    TAVO_SLAVE_ENTRY(Record, solver[k].name, "Solver" #n "_" #name, count)
// A field list passes on just name and count, so the block number is fixed in a macro per block:
// timeStep in group 2 becomes solver[1].timeStep, labelled "Solver2_timeStep".
#define TAVO_SLAVE_P_GROUP_1(name, count) TAVO_SLAVE_IN_GROUP(SlaveParameters, 0, 1, name, count)
#define TAVO_SLAVE_P_GROUP_2(name, count) TAVO_SLAVE_IN_GROUP(SlaveParameters, 1, 2, name, count)
#define TAVO_SLAVE_P_GROUP_3(name, count) TAVO_SLAVE_IN_GROUP(SlaveParameters, 2, 3, name, count)
#define TAVO_SLAVE_P_GROUP_4(name, count) TAVO_SLAVE_IN_GROUP(SlaveParameters, 3, 4, name, count)
#define TAVO_SLAVE_P_GROUP_5(name, count) TAVO_SLAVE_IN_GROUP(SlaveParameters, 4, 5, name, count)
#define TAVO_SLAVE_B_GROUP_1(name, count) TAVO_SLAVE_IN_GROUP(SlaveBlockIO, 0, 1, name, count)
#define TAVO_SLAVE_B_GROUP_2(name, count) TAVO_SLAVE_IN_GROUP(SlaveBlockIO, 1, 2, name, count)
#define TAVO_SLAVE_B_GROUP_3(name, count) TAVO_SLAVE_IN_GROUP(SlaveBlockIO, 2, 3, name, count)
#define TAVO_SLAVE_B_GROUP_4(name, count) TAVO_SLAVE_IN_GROUP(SlaveBlockIO, 3, 4, name, count)
#define TAVO_SLAVE_B_GROUP_5(name, count) TAVO_SLAVE_IN_GROUP(SlaveBlockIO, 4, 5, name, count)

// The expansion order has to follow the struct's. The entries are 24 head, 5 * 46 solver and 13
// tail, 267 in all; a list left out would still compile and leave zeroed entries at the end.
extern const TavoField kSlaveParameterFields[SLAVE_NUM_PARAMETER_ENTRIES] = {
    TAVO_SLAVE_PARAMETER_HEAD_FIELDS(TAVO_SLAVE_P)
    TAVO_SLAVE_P_GROUP(1) TAVO_SLAVE_P_GROUP(2) TAVO_SLAVE_P_GROUP(3) TAVO_SLAVE_P_GROUP(4) TAVO_SLAVE_P_GROUP(5)
    TAVO_SLAVE_PARAMETER_TAIL_FIELDS(TAVO_SLAVE_P)};

// Three head entries, 5 * 9 solver entries and four tail entries make the 52.
extern const TavoField kSlaveSignalFields[SLAVE_NUM_SIGNAL_ENTRIES] = {
    TAVO_SLAVE_SIGNAL_HEAD_FIELDS(TAVO_SLAVE_B)
    TAVO_SLAVE_B_GROUP(1) TAVO_SLAVE_B_GROUP(2) TAVO_SLAVE_B_GROUP(3) TAVO_SLAVE_B_GROUP(4) TAVO_SLAVE_B_GROUP(5)
    TAVO_SLAVE_SIGNAL_TAIL_FIELDS(TAVO_SLAVE_B)};
