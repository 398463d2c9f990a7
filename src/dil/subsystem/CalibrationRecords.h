// Calibration records: per exchanger (CalibrationData) the gain, offset and user range of each of
// its data points (CalibrationParam), gathered in a CalibrationFile. Plain reflected values,
// registered by type name at start-up ("CalibrationParam", "CalibrationData", "CalibrationFile"
// and the lists "List<CalibrationParam>", "List<CalibrationData>") so that the generic object
// services create, copy and serialise them. Values: copy freely; whoever shares one guards it.
#pragma once

#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;

struct CalibrationParam {
    CalibrationParam() : dataPointIndex(0), gain(1.0), offset(0.0), minUser(-16.0), maxUser(16.0) {}

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static bool registrator;

    // "Name[3]" -> base "Name", index 3 (the digits after the first '['); a name without '['
    // is its own base with index 0, as is one whose index has no digit.
    void ParseDataPointName();

    String dataPointName;
    String dataPointBaseName;  // not a field
    U32 dataPointIndex;        // not a field
    double gain;
    double offset;
    double minUser;
    double maxUser;
};

struct CalibrationData {
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static bool registrator;

    String exchangerId;
    List<CalibrationParam> dataPoints;
};

struct CalibrationFile {
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static bool registrator;

    List<CalibrationData> exchangers;
};
