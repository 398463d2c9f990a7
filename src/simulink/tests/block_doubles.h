// Test doubles of what the S-function blocks call of other layers' units (BlockExternals.h): they
// record the calls and let a test choose results. Reset between tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "simulink/BlockExternals.h"

namespace BlockDoubles {

struct LinkRegistration {
    RT_MemRT* mem;
    int node;
    int checkOrder;  // send only
    double sampleTime;
    std::vector<COMMRT_DATA_BLOCK_DESCR> blocks;
};

struct AcqRegistration {
    std::vector<const double*> signals;
    int groupIndex;
};

struct WriteFileRegistration {
    int numSignals;
    std::vector<const double*> signals;
    double fixedStep;
    std::string blockName, path, varName;
    int groupIndex, decimation, samplesPerBuffer, bufferSize;
    uint32_t limit;
};

struct ChangeName {
    int groupIndex;
    bool close;
    std::string path, varName;
};

struct State {
    // Knobs.
    int recvInitResult = 0, sendInitResult = 0;
    int sendResult = 0;  // what TavoSendRt returns
    bool writeFileRegisterFails = false;
    int32_t writeFileStatus[30] = {};  // per group index
    int32_t writeFileHandle[30] = {};
    double receivedValue = 0.0;  // TavoRecvRt writes receivedValue + i into element i
    // Records.
    std::vector<LinkRegistration> recv, send;
    std::vector<int> recvSteps, sendSteps;  // nodes, per call
    std::vector<AcqRegistration> acq;
    std::vector<WriteFileRegistration> writeFiles;
    std::vector<ChangeName> changes;
    std::vector<int> signalSizes;
    std::vector<void*> associated;
    std::vector<unsigned> associatedBytes;
    // Monitoring: a logger over the names (NULL logger when `noLogger`).
    bool noLogger = false;
    std::vector<std::string> probes;
    std::string probeNames;
    std::vector<uint8_t> probeSwitch;
    double* values = nullptr;  // malloc'd: the block frees it at terminate
    TavoMonitoringLogger logger{};
};

extern State g;
// Clears the records and knobs and the received-parameters record; the logger gets the
// executive's 22 internal probes plus `extraProbes`, with zeroed values.
void reset(std::vector<std::string> const& extraProbes = {});
// Sets the current value of probe `id`.
void setProbe(int id, double value);

}  // namespace BlockDoubles
