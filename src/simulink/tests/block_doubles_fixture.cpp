// Test doubles of BlockExternals.h (see block_doubles.h).
#include "block_doubles.h"

#include <stdlib.h>
#include <string.h>

namespace BlockDoubles {

State g;

void reset(std::vector<std::string> const& extraProbes) {
    free(g.values);
    g.~State();
    new (&g) State();
    TavoRecvSimulinkData = TavoRecvSimulinkStruct{};
    // The per-step records must not allocate while a test counts the step's allocations.
    g.recvSteps.reserve(4096);
    g.sendSteps.reserve(4096);
    static const char* kInternal[] = {"Sync Handler Jitter", "Synchronized IOs", "Status Update", "Data Acquisition",
                                      "New Data Acquisition", "Signals Change", "User Blobs", "Send Status",
                                      "Multi-Receive", "Handle target requests", "Handle host requests",
                                      "Pre-execution computation time", "Major computation time",
                                      "Minor computation time", "Post-execution computation time", "Execution Cycle",
                                      "Total Step Size", "Idle wait for clock", "Idle wait for comm",
                                      "Idle wait for io", "Total idle", "Number of Overruns"};
    for (const char* n : kInternal) g.probes.push_back(n);
    for (auto const& n : extraProbes) g.probes.push_back(n);
    for (auto const& n : g.probes) {
        g.probeNames += n;
        g.probeNames.push_back('\0');
    }
    g.probeSwitch.assign(g.probes.size(), 0);
    g.values = static_cast<double*>(calloc(g.probes.size() * TAVO_MON_VALUES_PER_PROBE, sizeof(double)));
    g.logger.enabled = 1;
    g.logger.numProbes = static_cast<uint32_t>(g.probes.size());
    g.logger.probeNames = g.probeNames.data();
    g.logger.probeSwitch = g.probeSwitch.data();
    g.logger.values = g.values;
    g.logger.analyze = 0;
}

void setProbe(int id, double value) {
    g.values[static_cast<size_t>(id) * TAVO_MON_VALUES_PER_PROBE + TAVO_MON_CURRENT_VALUE] = value;
}

}  // namespace BlockDoubles

using BlockDoubles::g;

// The link layer is linked too (through the executive); the blocks' calls of it are redirected to
// these recorders with the linker's --wrap (see CMakeLists.txt).
extern "C" {

int __wrap_TavoRecvRtInit(RT_MemRT* mem, int node, double sampleTime, COMMRT_DATA_BLOCK_LIST* list) {
    g.recv.push_back({mem, node, 0, sampleTime, std::vector<COMMRT_DATA_BLOCK_DESCR>(list->dataBlock, list->dataBlock + list->numDataBlocks)});
    return g.recvInitResult;
}

int __wrap_TavoSendRtInit(RT_MemRT* mem, int node, int checkOrder, double sampleTime, COMMRT_DATA_BLOCK_LIST* list) {
    g.send.push_back(
        {mem, node, checkOrder, sampleTime, std::vector<COMMRT_DATA_BLOCK_DESCR>(list->dataBlock, list->dataBlock + list->numDataBlocks)});
    return g.sendInitResult;
}

int __wrap_TavoRecvRt(RT_MemRT*, int node) {
    g.recvSteps.push_back(node);
    for (auto const& r : g.recv)
        if (r.node == node)
            for (auto const& b : r.blocks) {
                double* d = static_cast<double*>(b.data);
                for (uint32_t i = 0; i < b.dataLenBytes / 8; ++i) d[i] = g.receivedValue + i;
            }
    return 0;
}

int __wrap_TavoSendRt(RT_MemRT*, int node) {
    g.sendSteps.push_back(node);
    return g.sendResult;
}

int __wrap_TavoAcq_Register(const double* const* signals, int numSignals, int groupIndex) {
    g.acq.push_back({std::vector<const double*>(signals, signals + numSignals), groupIndex});
    return 0;
}

int32_t* __wrap_TavoAcq_WriteFileRegister(int numSignals, const double* const* signals, double fixedStep,
                                   const char* blockName, const char* filePath, const char* varName, int groupIndex,
                                   int decimation, int samplesPerBuffer, int bufferSize, uint32_t fileSizeLimit) {
    g.writeFiles.push_back({numSignals, std::vector<const double*>(signals, signals + numSignals), fixedStep,
                            blockName, filePath, varName, groupIndex, decimation, samplesPerBuffer, bufferSize,
                            fileSizeLimit});
    if (g.writeFileRegisterFails || groupIndex < 25 || groupIndex > 29) return nullptr;
    return &g.writeFileHandle[groupIndex];
}

int __wrap_TavoAcq_WriteFileChangeName(int groupIndex, const char* filePath, const char* varName) {
    g.changes.push_back({groupIndex, filePath == nullptr, filePath ? filePath : "", varName ? varName : ""});
    return 0;
}

int32_t* __wrap_TavoAcq_WriteFileStatus(int groupIndex) {
    if (groupIndex < 25 || groupIndex > 29) return nullptr;
    return &g.writeFileStatus[groupIndex];
}

int __wrap_TavoSignals_Register(int sizeBytes) {
    g.signalSizes.push_back(sizeBytes);
    return sizeBytes < 0 ? -1 : 0;
}

TavoMonitoringLogger* __wrap_TavoMonitoring_GetLogger(void) { return g.noLogger ? nullptr : &g.logger; }

uint16_t __wrap_TavoMonitoring_GetProbeId(const char* name) {
    if (name == nullptr || g.noLogger || !g.logger.enabled) return TAVO_MON_NO_PROBE;
    for (size_t i = 0; i < g.probes.size(); ++i)
        if (g.probes[i] == name) return static_cast<uint16_t>(i);
    return TAVO_MON_NO_PROBE;
}

int TavoRtModel_InitializeAssociatedParameters(void* buffer, unsigned sizeBytes) {
    g.associated.push_back(buffer);
    g.associatedBytes.push_back(sizeBytes);
    return 0;
}

}  // extern "C"
