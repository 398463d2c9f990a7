/*
 * Describes three calibration records to the reflection system and splits a data point name such
 * as "Speed[3]" into a base name and an index. Each descriptor is built through a cache local to
 * its function, and the registrators request all three during static initialisation. The two
 * results of the split are not among the described fields, so ParseDataPointName() must run again
 * whenever dataPointName changes.
 */
#include "dil/subsystem/CalibrationRecords.h"

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"

// Initialised for the side effect of the call. The caches are function-local statics, so they are
// constructed on first use, whatever order the static initialisers run in.
bool CalibrationParam::registrator = CalibrationParam::getClassDescriptor() != nullptr;
bool CalibrationData::registrator = CalibrationData::getClassDescriptor() != nullptr;
bool CalibrationFile::registrator = CalibrationFile::getClassDescriptor() != nullptr;

namespace {
// Returns the added field by reference so that a caller can set further options on it, as gain and
// offset do with finiteOnly.
template <class Record, class T>
Field& uiField(GenericDescriptor<Record>& d, char const* name, T Record::*member, char const* uiName) {
    Field& field = d.addField(String(name), member);
    field.uiName = String(uiName);
    field.uiParameters = 1;
    return field;
}
}  // namespace

Descriptor const* CalibrationParam::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<CalibrationParam>("CalibrationParam", nullptr, [](GenericDescriptor<CalibrationParam>& d) {
        uiField(d, "dataPointName", &CalibrationParam::dataPointName, "DataPoint Name");
        // A non-finite gain or offset would turn every calibrated value into NaN or an infinity.
        uiField(d, "gain", &CalibrationParam::gain, "Calibration Gain").finiteOnly = true;
        uiField(d, "offset", &CalibrationParam::offset, "Calibration offset").finiteOnly = true;
        uiField(d, "minUser", &CalibrationParam::minUser, "User minimum value");
        uiField(d, "maxUser", &CalibrationParam::maxUser, "User maximum value");
    });
}

Descriptor const* CalibrationData::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<CalibrationData>("CalibrationData", nullptr, [](GenericDescriptor<CalibrationData>& d) {
        uiField(d, "exchangerId", &CalibrationData::exchangerId, "Exchanger Id");
        uiField(d, "dataPoints", &CalibrationData::dataPoints, "List of DataPoint");
    });
}

Descriptor const* CalibrationFile::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<CalibrationFile>("CalibrationFile", nullptr, [](GenericDescriptor<CalibrationFile>& d) {
        // Added without uiField(), so no uiName or uiParameters is set here.
        d.addField(String("exchangers"), &CalibrationFile::exchangers);
    });
}

void CalibrationParam::ParseDataPointName() {
    // The first bracket decides: "a[1][2]" gives base "a" and index 1.
    int open = -1;
    for (int i = 0; i < dataPointName.getCount(); ++i)
        if (dataPointName[i] == '[') {
            open = i;
            break;
        }
    if (open < 0) {
        dataPointBaseName = dataPointName;
        // A plain name gets the same index as one ending in "[0]".
        dataPointIndex = 0;
        return;
    }
    dataPointBaseName = dataPointName.mid(0, open);
    // The digits up to the first other character ("3]" gives 3); none gives 0.
    U64 value = 0;
    for (int i = open + 1; i < dataPointName.getCount(); ++i) {
        char c = dataPointName[i];
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<U64>(c - '0');
        // Clamped after each digit, so value never exceeds 32 bits before the next multiplication
        // and the U64 cannot overflow: "4294967296" gives 4294967295.
        if (value > 0xffffffffull) {
            value = 0xffffffffull;
            break;
        }
    }
    dataPointIndex = static_cast<U32>(value);
}
