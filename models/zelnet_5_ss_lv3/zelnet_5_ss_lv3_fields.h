// The parts of lv3's parameter and block I/O records, each a struct of named runs of doubles in
// declaration order, and the tables that name each run for the address tables and the data files.
//
// A child block's mask parameter is its dimension field ([rows, cols]) then its value; an empty
// one has its dimension field only. The data-file entry of a group's field is the group's label
// followed by the field's suffix ("B51" "_P1_Size", "B48" "_y3", "U4" "_Up").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/TavoAddressTables.h"

// One field of a group: its entry suffix, its place in the group and its element count.
struct Lv3Member {
    // The text points at characters held elsewhere. The tables below use string literals, which
    // live as long as the program, so a table can be read at any time without copying the names.
    const char* suffix;
    // Counted in bytes from the start of the group's struct, as offsetof gives it, and not from
    // the start of the record that holds the group.
    size_t offset;
    // Counted in doubles, unlike the offset. The solver mask's "_P1" has offset 16 and count 8, so
    // it covers bytes 16 to 79, and the next field, timeStepDim, starts at byte 80.
    uint32_t count;
};

// ---- Mask parameters of the children ----

// One phasor solver block's 22 mask parameters (3 empty). Position 10 is not read by the block
// (unreadOption); 19 and 20 are kept and consulted by nothing (keptFlag, keptPath). The workbook's
// name is the one length that differs from block to block.
template <size_t WorkbookLength>
struct Lv3SolverMask {
    // Every field in these structs is an array of doubles, so no padding falls between them and a
    // field's position is the sum of the lengths before it. Inserting, removing or reordering a
    // field moves everything after it. The offsets in the table follow by themselves, but the
    // suffixes and most counts are written by hand and must be changed with the struct.
    double solverNameDim[2];
    double solverName[8];
    double timeStepDim[2];
    double timeStep[1];
    double workbookDim[2];
    // The fields up to this one sit at the same place for any WorkbookLength, and this one starts
    // at double 15. Everything after it shifts with the length: partitionsDim is at double 25 for
    // a length of 10 and at double 26 for 11.
    double workbook[WorkbookLength];
    double partitionsDim[2];
    double partitions[1];
    double capiPathDim[2];
    double capiPath[4];
    // Parameter 6 is empty. C++ has no arrays of length zero, so there is no value field, and
    // capiPrefixDim follows directly. The table likewise goes from "_P6_Size" to "_P7_Size" with
    // no "_P6" row. Giving this parameter a value would take both a new field and a new row.
    double fmuPathDim[2];
    double capiPrefixDim[2];
    double capiPrefix[9];
    double fmuPrefixDim[2];
    double fmuPrefix[8];
    double exportAdmittanceDim[2];
    double exportAdmittance[1];
    // The pair and its value have to stay although the block does not read them: taking them out
    // would move every later field down by 3 doubles, or 24 bytes.
    double unreadOptionDim[2];
    double unreadOption[1];
    double loggingDim[2];
    double logging[1];
    double modeDim[2];
    double mode[1];
    double pfMaxIterationsDim[2];
    double pfMaxIterations[1];
    double pfToleranceDim[2];
    double pfTolerance[1];
    double flatStartDim[2];
    double flatStart[1];
    double smartStartDim[2];
    double smartStart[1];
    double exportPfDim[2];
    double exportPf[1];
    double threadTuningDim[2];
    double threadTuning[1];
    double keptFlagDim[2];
    double keptFlag[1];
    // Empty like parameter 6, so the two doubles of perfLogDim come next and the table has no
    // "_P20" row.
    double keptPathDim[2];
    double perfLogDim[2];
    double perfLog[1];
    // The record ends on a dimension pair because the last parameter is empty too. In all it holds
    // 44 doubles of dimensions and 43 + WorkbookLength of values; a length of 10 gives 97 doubles,
    // or 776 bytes.
    double perfLogOptionsDim[2];
};

// W must be the WorkbookLength of the struct being described, or the offsets from partitionsDim on
// belong to another layout. The table takes the length and not the struct type; with a single
// template argument there is no comma inside offsetof, which is a macro and would split its
// arguments there. The file writer's struct has two lengths, so its table takes the finished type
// instead. There are 41 rows: 22 dimension pairs and 19 values.
template <size_t W>
constexpr Lv3Member kLv3SolverMaskMembers[] = {
    {.suffix = "_P1_Size", .offset = offsetof(Lv3SolverMask<W>, solverNameDim), .count = 2},
    {.suffix = "_P1", .offset = offsetof(Lv3SolverMask<W>, solverName), .count = 8},
    {.suffix = "_P2_Size", .offset = offsetof(Lv3SolverMask<W>, timeStepDim), .count = 2},
    {.suffix = "_P2", .offset = offsetof(Lv3SolverMask<W>, timeStep), .count = 1},
    {.suffix = "_P3_Size", .offset = offsetof(Lv3SolverMask<W>, workbookDim), .count = 2},
    {.suffix = "_P3", .offset = offsetof(Lv3SolverMask<W>, workbook), .count = W},
    {.suffix = "_P4_Size", .offset = offsetof(Lv3SolverMask<W>, partitionsDim), .count = 2},
    {.suffix = "_P4", .offset = offsetof(Lv3SolverMask<W>, partitions), .count = 1},
    {.suffix = "_P5_Size", .offset = offsetof(Lv3SolverMask<W>, capiPathDim), .count = 2},
    {.suffix = "_P5", .offset = offsetof(Lv3SolverMask<W>, capiPath), .count = 4},
    {.suffix = "_P6_Size", .offset = offsetof(Lv3SolverMask<W>, fmuPathDim), .count = 2},
    {.suffix = "_P7_Size", .offset = offsetof(Lv3SolverMask<W>, capiPrefixDim), .count = 2},
    {.suffix = "_P7", .offset = offsetof(Lv3SolverMask<W>, capiPrefix), .count = 9},
    {.suffix = "_P8_Size", .offset = offsetof(Lv3SolverMask<W>, fmuPrefixDim), .count = 2},
    {.suffix = "_P8", .offset = offsetof(Lv3SolverMask<W>, fmuPrefix), .count = 8},
    {.suffix = "_P9_Size", .offset = offsetof(Lv3SolverMask<W>, exportAdmittanceDim), .count = 2},
    {.suffix = "_P9", .offset = offsetof(Lv3SolverMask<W>, exportAdmittance), .count = 1},
    {.suffix = "_P10_Size", .offset = offsetof(Lv3SolverMask<W>, unreadOptionDim), .count = 2},
    {.suffix = "_P10", .offset = offsetof(Lv3SolverMask<W>, unreadOption), .count = 1},
    {.suffix = "_P11_Size", .offset = offsetof(Lv3SolverMask<W>, loggingDim), .count = 2},
    {.suffix = "_P11", .offset = offsetof(Lv3SolverMask<W>, logging), .count = 1},
    {.suffix = "_P12_Size", .offset = offsetof(Lv3SolverMask<W>, modeDim), .count = 2},
    {.suffix = "_P12", .offset = offsetof(Lv3SolverMask<W>, mode), .count = 1},
    {.suffix = "_P13_Size", .offset = offsetof(Lv3SolverMask<W>, pfMaxIterationsDim), .count = 2},
    {.suffix = "_P13", .offset = offsetof(Lv3SolverMask<W>, pfMaxIterations), .count = 1},
    {.suffix = "_P14_Size", .offset = offsetof(Lv3SolverMask<W>, pfToleranceDim), .count = 2},
    {.suffix = "_P14", .offset = offsetof(Lv3SolverMask<W>, pfTolerance), .count = 1},
    {.suffix = "_P15_Size", .offset = offsetof(Lv3SolverMask<W>, flatStartDim), .count = 2},
    {.suffix = "_P15", .offset = offsetof(Lv3SolverMask<W>, flatStart), .count = 1},
    {.suffix = "_P16_Size", .offset = offsetof(Lv3SolverMask<W>, smartStartDim), .count = 2},
    {.suffix = "_P16", .offset = offsetof(Lv3SolverMask<W>, smartStart), .count = 1},
    {.suffix = "_P17_Size", .offset = offsetof(Lv3SolverMask<W>, exportPfDim), .count = 2},
    {.suffix = "_P17", .offset = offsetof(Lv3SolverMask<W>, exportPf), .count = 1},
    {.suffix = "_P18_Size", .offset = offsetof(Lv3SolverMask<W>, threadTuningDim), .count = 2},
    {.suffix = "_P18", .offset = offsetof(Lv3SolverMask<W>, threadTuning), .count = 1},
    {.suffix = "_P19_Size", .offset = offsetof(Lv3SolverMask<W>, keptFlagDim), .count = 2},
    {.suffix = "_P19", .offset = offsetof(Lv3SolverMask<W>, keptFlag), .count = 1},
    {.suffix = "_P20_Size", .offset = offsetof(Lv3SolverMask<W>, keptPathDim), .count = 2},
    {.suffix = "_P21_Size", .offset = offsetof(Lv3SolverMask<W>, perfLogDim), .count = 2},
    {.suffix = "_P21", .offset = offsetof(Lv3SolverMask<W>, perfLog), .count = 1},
    {.suffix = "_P22_Size", .offset = offsetof(Lv3SolverMask<W>, perfLogOptionsDim), .count = 2},
};

// One file-writer block's 12 mask parameters; parameter 10 is handed on unused (reservedOption).
template <size_t FileNameLength, size_t VariableLength>
struct Lv3WriteFileMask {
    double groupDim[2];
    double group[1];
    double fileNameDim[2];
    // The table works out this count from the array's size, so a new length needs no edit there.
    // With lengths 10 and 5, the file name takes doubles 5 to 14, variableDim 15 and 16, variable
    // 17 to 21, and decimationDim starts at 22.
    double fileName[FileNameLength];
    double variableDim[2];
    // The second length that varies from block to block; its count also comes from the array's
    // size. Both lengths must be at least 1, since an empty parameter would need its value field
    // and its row left out.
    double variable[VariableLength];
    double decimationDim[2];
    double decimation[1];
    double samplesPerBufferDim[2];
    double samplesPerBuffer[1];
    double bufferSizeDim[2];
    double bufferSize[1];
    double writeModeDim[2];
    double writeMode[1];
    double staticNameDim[2];
    double staticName[1];
    double limitDim[2];
    double limit[1];
    // Unused or not, this parameter keeps its 3 doubles, so that directoryDim and the fields after
    // it stay in place.
    double reservedOptionDim[2];
    double reservedOption[1];
    double directoryDim[2];
    double directory[2];
    double hostDirectoryDim[2];
    // The struct ends here at 36 doubles plus the two variable lengths, which is 51 doubles for
    // lengths 10 and 5. None of the 12 parameters is empty, so the table has 24 rows.
    double hostDirectory[2];
};

// M is a Lv3WriteFileMask.
template <class M>
constexpr Lv3Member kLv3WriteFileMaskMembers[] = {
    {.suffix = "_P1_Size", .offset = offsetof(M, groupDim), .count = 2},
    {.suffix = "_P1", .offset = offsetof(M, group), .count = 1},
    {.suffix = "_P2_Size", .offset = offsetof(M, fileNameDim), .count = 2},
    {.suffix = "_P2", .offset = offsetof(M, fileName), .count = sizeof(M::fileName) / sizeof(double)},
    {.suffix = "_P3_Size", .offset = offsetof(M, variableDim), .count = 2},
    {.suffix = "_P3", .offset = offsetof(M, variable), .count = sizeof(M::variable) / sizeof(double)},
    {.suffix = "_P4_Size", .offset = offsetof(M, decimationDim), .count = 2},
    {.suffix = "_P4", .offset = offsetof(M, decimation), .count = 1},
    {.suffix = "_P5_Size", .offset = offsetof(M, samplesPerBufferDim), .count = 2},
    {.suffix = "_P5", .offset = offsetof(M, samplesPerBuffer), .count = 1},
    {.suffix = "_P6_Size", .offset = offsetof(M, bufferSizeDim), .count = 2},
    {.suffix = "_P6", .offset = offsetof(M, bufferSize), .count = 1},
    {.suffix = "_P7_Size", .offset = offsetof(M, writeModeDim), .count = 2},
    {.suffix = "_P7", .offset = offsetof(M, writeMode), .count = 1},
    {.suffix = "_P8_Size", .offset = offsetof(M, staticNameDim), .count = 2},
    {.suffix = "_P8", .offset = offsetof(M, staticName), .count = 1},
    {.suffix = "_P9_Size", .offset = offsetof(M, limitDim), .count = 2},
    {.suffix = "_P9", .offset = offsetof(M, limit), .count = 1},
    {.suffix = "_P10_Size", .offset = offsetof(M, reservedOptionDim), .count = 2},
    {.suffix = "_P10", .offset = offsetof(M, reservedOption), .count = 1},
    {.suffix = "_P11_Size", .offset = offsetof(M, directoryDim), .count = 2},
    {.suffix = "_P11", .offset = offsetof(M, directory), .count = 2},
    {.suffix = "_P12_Size", .offset = offsetof(M, hostDirectoryDim), .count = 2},
    {.suffix = "_P12", .offset = offsetof(M, hostDirectory), .count = 2},
};

// The link blocks' and the monitor's mask parameters.
struct Lv3Send2Mask {
    // Three parameters of one value each, so each takes 3 doubles and the struct is 9 doubles, or
    // 72 bytes.
    double nodeDim[2];
    double node[1];
    double checkDim[2];
    double check[1];
    double periodDim[2];
    double period[1];
};
// Suffixes number the parameters by position, so "_P2" is check here and width in the table for
// Lv3Recv1Mask. Only the group's label tells the resulting names apart, so two mask groups in one
// record need different labels.
constexpr Lv3Member kLv3Send2MaskMembers[] = {
    {.suffix = "_P1_Size", .offset = offsetof(Lv3Send2Mask, nodeDim), .count = 2},
    {.suffix = "_P1", .offset = offsetof(Lv3Send2Mask, node), .count = 1},
    {.suffix = "_P2_Size", .offset = offsetof(Lv3Send2Mask, checkDim), .count = 2},
    {.suffix = "_P2", .offset = offsetof(Lv3Send2Mask, check), .count = 1},
    {.suffix = "_P3_Size", .offset = offsetof(Lv3Send2Mask, periodDim), .count = 2},
    {.suffix = "_P3", .offset = offsetof(Lv3Send2Mask, period), .count = 1},
};

// The layout equals that of Lv3Send2Mask, double for double, but the second parameter has another
// meaning. Swapping the two tables would compile and give the same offsets, so the compiler does
// not catch a mix-up; keep each table with its own struct.
struct Lv3Recv1Mask {
    double nodeDim[2];
    double node[1];
    double widthDim[2];
    double width[1];
    double periodDim[2];
    double period[1];
};
constexpr Lv3Member kLv3Recv1MaskMembers[] = {
    {.suffix = "_P1_Size", .offset = offsetof(Lv3Recv1Mask, nodeDim), .count = 2},
    {.suffix = "_P1", .offset = offsetof(Lv3Recv1Mask, node), .count = 1},
    {.suffix = "_P2_Size", .offset = offsetof(Lv3Recv1Mask, widthDim), .count = 2},
    {.suffix = "_P2", .offset = offsetof(Lv3Recv1Mask, width), .count = 1},
    {.suffix = "_P3_Size", .offset = offsetof(Lv3Recv1Mask, periodDim), .count = 2},
    {.suffix = "_P3", .offset = offsetof(Lv3Recv1Mask, period), .count = 1},
};

// The smallest of the masks: one parameter, 3 doubles.
struct Lv3Send1Mask {
    double groupDim[2];
    double group[1];
};
constexpr Lv3Member kLv3Send1MaskMembers[] = {
    {.suffix = "_P1_Size", .offset = offsetof(Lv3Send1Mask, groupDim), .count = 2},
    {.suffix = "_P1", .offset = offsetof(Lv3Send1Mask, group), .count = 1},
};

// Five parameters of one value are followed by one of 32, which makes 12 doubles of dimensions and
// 37 of values, 49 in all.
struct Lv3MonitorMask {
    double select1Dim[2];
    double select1[1];
    double select2Dim[2];
    double select2[1];
    double select3Dim[2];
    double select3[1];
    double select4Dim[2];
    double select4[1];
    double namesOnDim[2];
    double namesOn[1];
    double namesDim[2];
    // Starts at double 17, byte 136. The 32 is repeated as a plain number in the table's "_P6"
    // row, so the two must change together.
    double names[32];
};
constexpr Lv3Member kLv3MonitorMaskMembers[] = {
    {.suffix = "_P1_Size", .offset = offsetof(Lv3MonitorMask, select1Dim), .count = 2},
    {.suffix = "_P1", .offset = offsetof(Lv3MonitorMask, select1), .count = 1},
    {.suffix = "_P2_Size", .offset = offsetof(Lv3MonitorMask, select2Dim), .count = 2},
    {.suffix = "_P2", .offset = offsetof(Lv3MonitorMask, select2), .count = 1},
    {.suffix = "_P3_Size", .offset = offsetof(Lv3MonitorMask, select3Dim), .count = 2},
    {.suffix = "_P3", .offset = offsetof(Lv3MonitorMask, select3), .count = 1},
    {.suffix = "_P4_Size", .offset = offsetof(Lv3MonitorMask, select4Dim), .count = 2},
    {.suffix = "_P4", .offset = offsetof(Lv3MonitorMask, select4), .count = 1},
    {.suffix = "_P5_Size", .offset = offsetof(Lv3MonitorMask, namesOnDim), .count = 2},
    {.suffix = "_P5", .offset = offsetof(Lv3MonitorMask, namesOn), .count = 1},
    {.suffix = "_P6_Size", .offset = offsetof(Lv3MonitorMask, namesDim), .count = 2},
    {.suffix = "_P6", .offset = offsetof(Lv3MonitorMask, names), .count = 32},
};

// ---- The partition's own constants ----

// One generating unit's constants, its head then its tail; unit 4's head and tail are two groups,
// its tail at the end of the record.
struct Lv3UnitHead {
    // A single constant is still an array of one, so that it is a run of doubles like the longer
    // fields; code reads it as TP[0].
    double TP[1];
    double TE[1];
    double Off[1];
    // The one field here whose suffix is not its own name: its entry ends in "_g". The suffix is
    // what the data files know, so the field may be renamed freely but the suffix may not.
    double wGain[1];
    double z[1];
    double c0[1];
    double sig[1];
    double s[1];
};
// Offsets start again at zero here: Up is at byte 0 of this struct but at byte 64 of Lv3Unit. Unit
// 4's two groups therefore each need their own offset in the record, and both need the label "U4"
// for the names to follow the pattern of the other units. The two suffix sets do not overlap, so
// no name comes up twice.
struct Lv3UnitTail {
    double Up[1];
    double Lo[1];
    double K[1];
    double X0[1];
    double c1[1];
};
// Units 0 to 3: the head and the tail in one run.
struct Lv3Unit {
    // Field for field this is Lv3UnitHead followed by Lv3UnitTail, 8 + 5 = 13 doubles or 104
    // bytes. A constant added to one form has to be added to the other as well, or unit 4 would no
    // longer have the same entries as units 0 to 3.
    double TP[1];
    double TE[1];
    double Off[1];
    double wGain[1];
    double z[1];
    double c0[1];
    double sig[1];
    double s[1];
    double Up[1];
    double Lo[1];
    double K[1];
    double X0[1];
    double c1[1];
};
// These eight rows have the same suffixes and offsets as the first eight of kLv3UnitMembers.
constexpr Lv3Member kLv3UnitHeadMembers[] = {
    {.suffix = "_TP", .offset = offsetof(Lv3UnitHead, TP), .count = 1},
    {.suffix = "_TE", .offset = offsetof(Lv3UnitHead, TE), .count = 1},
    {.suffix = "_Off", .offset = offsetof(Lv3UnitHead, Off), .count = 1},
    {.suffix = "_g", .offset = offsetof(Lv3UnitHead, wGain), .count = 1},
    {.suffix = "_z", .offset = offsetof(Lv3UnitHead, z), .count = 1},
    {.suffix = "_c0", .offset = offsetof(Lv3UnitHead, c0), .count = 1},
    {.suffix = "_sig", .offset = offsetof(Lv3UnitHead, sig), .count = 1},
    {.suffix = "_s", .offset = offsetof(Lv3UnitHead, s), .count = 1},
};
constexpr Lv3Member kLv3UnitMembers[] = {
    {.suffix = "_TP", .offset = offsetof(Lv3Unit, TP), .count = 1},
    {.suffix = "_TE", .offset = offsetof(Lv3Unit, TE), .count = 1},
    {.suffix = "_Off", .offset = offsetof(Lv3Unit, Off), .count = 1},
    {.suffix = "_g", .offset = offsetof(Lv3Unit, wGain), .count = 1},
    {.suffix = "_z", .offset = offsetof(Lv3Unit, z), .count = 1},
    {.suffix = "_c0", .offset = offsetof(Lv3Unit, c0), .count = 1},
    {.suffix = "_sig", .offset = offsetof(Lv3Unit, sig), .count = 1},
    {.suffix = "_s", .offset = offsetof(Lv3Unit, s), .count = 1},
    {.suffix = "_Up", .offset = offsetof(Lv3Unit, Up), .count = 1},
    {.suffix = "_Lo", .offset = offsetof(Lv3Unit, Lo), .count = 1},
    {.suffix = "_K", .offset = offsetof(Lv3Unit, K), .count = 1},
    {.suffix = "_X0", .offset = offsetof(Lv3Unit, X0), .count = 1},
    {.suffix = "_c1", .offset = offsetof(Lv3Unit, c1), .count = 1},
};
// The suffixes match the last five rows of kLv3UnitMembers, while each offset is 64 bytes lower
// because the head is not part of this group.
constexpr Lv3Member kLv3UnitTailMembers[] = {
    {.suffix = "_Up", .offset = offsetof(Lv3UnitTail, Up), .count = 1},
    {.suffix = "_Lo", .offset = offsetof(Lv3UnitTail, Lo), .count = 1},
    {.suffix = "_K", .offset = offsetof(Lv3UnitTail, K), .count = 1},
    {.suffix = "_X0", .offset = offsetof(Lv3UnitTail, X0), .count = 1},
    {.suffix = "_c1", .offset = offsetof(Lv3UnitTail, c1), .count = 1},
};

// ---- Signals ----

// A solver block's inputs and outputs; block 51 has two more of each, for the units.
struct Lv3SolverSignals {
    // Inputs come first, then outputs, 201 doubles in all. The suffixes name them differently from
    // the fields: in0 becomes "_In0" and out0 becomes "_y0".
    double in0[6];
    double in1[6];
    // At double 12, byte 96, straight after the two inputs. The outputs are not all of one width:
    // 0, 5 and 6 hold 55 doubles, 1 to 4 hold 6.
    double out0[55];
    double out1[6];
    double out2[6];
    double out3[6];
    double out4[6];
    double out5[55];
    double out6[55];
};
constexpr Lv3Member kLv3SolverSignalMembers[] = {
    {.suffix = "_In0", .offset = offsetof(Lv3SolverSignals, in0), .count = 6},
    {.suffix = "_In1", .offset = offsetof(Lv3SolverSignals, in1), .count = 6},
    {.suffix = "_y0", .offset = offsetof(Lv3SolverSignals, out0), .count = 55},
    {.suffix = "_y1", .offset = offsetof(Lv3SolverSignals, out1), .count = 6},
    {.suffix = "_y2", .offset = offsetof(Lv3SolverSignals, out2), .count = 6},
    {.suffix = "_y3", .offset = offsetof(Lv3SolverSignals, out3), .count = 6},
    {.suffix = "_y4", .offset = offsetof(Lv3SolverSignals, out4), .count = 6},
    {.suffix = "_y5", .offset = offsetof(Lv3SolverSignals, out5), .count = 55},
    {.suffix = "_y6", .offset = offsetof(Lv3SolverSignals, out6), .count = 55},
};

// The struct is not an extended Lv3SolverSignals that could be read through the smaller type. The
// extra inputs sit in the middle, so only in0 and in1 have the same offsets in both; the total is
// 221 doubles.
struct Lv3B51Signals {
    double in0[6];
    double in1[6];
    // These two inputs push out0 from byte 96 to byte 176, and the outputs after it by the same 80
    // bytes.
    double in2[5];  // the units' currents
    double in3[5];  // the units' angles
    double out0[55];
    double out1[6];
    double out2[6];
    double out3[6];
    double out4[6];
    double out5[55];
    double out6[55];
    // The two added outputs come after the common ones, at doubles 211 and 216.
    double out7[5];  // the units' voltages
    double out8[5];
};
constexpr Lv3Member kLv3B51SignalMembers[] = {
    {.suffix = "_In0", .offset = offsetof(Lv3B51Signals, in0), .count = 6},
    {.suffix = "_In1", .offset = offsetof(Lv3B51Signals, in1), .count = 6},
    {.suffix = "_In2", .offset = offsetof(Lv3B51Signals, in2), .count = 5},
    {.suffix = "_In3", .offset = offsetof(Lv3B51Signals, in3), .count = 5},
    {.suffix = "_y0", .offset = offsetof(Lv3B51Signals, out0), .count = 55},
    {.suffix = "_y1", .offset = offsetof(Lv3B51Signals, out1), .count = 6},
    {.suffix = "_y2", .offset = offsetof(Lv3B51Signals, out2), .count = 6},
    {.suffix = "_y3", .offset = offsetof(Lv3B51Signals, out3), .count = 6},
    {.suffix = "_y4", .offset = offsetof(Lv3B51Signals, out4), .count = 6},
    {.suffix = "_y5", .offset = offsetof(Lv3B51Signals, out5), .count = 55},
    {.suffix = "_y6", .offset = offsetof(Lv3B51Signals, out6), .count = 55},
    {.suffix = "_y7", .offset = offsetof(Lv3B51Signals, out7), .count = 5},
    {.suffix = "_y8", .offset = offsetof(Lv3B51Signals, out8), .count = 5},
};

// ---- Entries of a record ----

// One entry of a record's table: an own field (no members; the label is its name) or a group
// whose members each give one entry, named by the label and the member's suffix.
struct Lv3Entry {
    // Held by pointer only, so the text must outlive the entry; a string literal does.
    const char* label;
    // Bytes from the start of the record. A member of a group lies at this offset plus its own: in
    // a Lv3B51Signals group at byte 1000, "_y0" is at 1000 + 176 = 1176.
    size_t offset;
    uint32_t count;  // an own field's elements; 0 for a group
    // Null for an own field. For a group it points at one of the tables above, which is shared and
    // not copied, so groups of the same shape can use one table.
    const Lv3Member* members;
    uint32_t numMembers;
};

// N is deduced from the array, so the number of members cannot disagree with the table. Pass a
// named table with static storage: the entry keeps its address, and a braced list written in the
// call would be a temporary that is gone after the full expression.
template <size_t N>
constexpr Lv3Entry lv3Group(const char* label, size_t offset, const Lv3Member (&members)[N]) {
    // The zero count marks the entry as a group; its element counts are in the members. Designated
    // initializers must follow the declaration order, so reordering the fields of Lv3Entry means
    // reordering them here and in lv3Own.
    return {.label = label, .offset = offset, .count = 0, .members = members, .numMembers = N};
}
// The count is in doubles and should be at least 1, because 0 is the mark of a group. Three
// doubles at byte 24 give one entry with offset 24, count 3 and no members.
constexpr Lv3Entry lv3Own(const char* label, size_t offset, uint32_t count) {
    return {.label = label, .offset = offset, .count = count, .members = nullptr, .numMembers = 0};
}
