// The payloads of the exchange manager's step events, small reflected value records:
//  - StepTimings ("StepTimings", fields "stepTime" and "simulationTime", U32 nanoseconds): the
//    model's fixed step and the period at which steps are paced; the payload of
//    "TimeStepChanged", which travels as JSON text;
//  - OverrunStats ("OverrunStats", fields "overrun" and "correcting", Boolean): the payload of the
//    overrun events "_overrun" and "StepOverrun".
// Their descriptors create zeroed records, write JSON text, read JSON text into an existing record
// (fields absent from the text keep their values) and copy records of the same type.
// Values: any thread. The descriptors are registered before main.
#pragma once

#include "system/Types.h"

class Descriptor;

typedef U32 NanoSeconds;

struct StepTimings {
    StepTimings() : stepTime(0), simulationTime(0) {}
    StepTimings(NanoSeconds step, NanoSeconds simulation) : stepTime(step), simulationTime(simulation) {}

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    NanoSeconds stepTime;
    NanoSeconds simulationTime;
    static bool registrator;
};

class OverrunStats {
public:
    OverrunStats() : overrun(false), correcting(false) {}
    OverrunStats(bool anOverrun, bool isCorrecting) : overrun(anOverrun), correcting(isCorrecting) {}

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    bool overrun;
    bool correcting;
    static bool registrator;
};

static_assert(sizeof(StepTimings) == 8, "StepTimings is an 8-byte record");
static_assert(sizeof(OverrunStats) == 2, "OverrunStats is a 2-byte record");
