#include "dil/manager/TavoRtModel.h"

#include <cstring>
#include <new>
#include <string>

#include "dil/manager/TavoExchangeManagerC.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "infrastructure/parameters/DataPointInstance.h"
#include "infrastructure/parameters/ParameterCreators.h"
#include "system/Conversions.h"
#include "system/Excerpt.h"
#include "system/File.h"
#include "dil/manager/ManagerLog.h"
#include "system/Log.h"

using Tavo::logAt;

// Acquisition.h cannot be included beside the data layer's headers (both declare a Tavo::InOrOut
// of their own); the one function used here is declared as it is there.
namespace Tavo {
class AcquisitionSource;
AcquisitionSource* createAcquisitionMemorySource(String const& name, Instance const& instance);
}  // namespace Tavo

namespace {

// The lines of a file's content, one at a time (a final line without its end counts; "\r\n" ends a
// line too).
class LineReader {
public:
    explicit LineReader(String const& content) : mAt(content.getBegin()), mEnd(content.getEnd()), mLine(0) {}
    bool next(String& out) {
        if (mAt == nullptr || mAt >= mEnd) return false;
        char const* from = mAt;
        while (mAt < mEnd && *mAt != '\n') ++mAt;
        char const* to = mAt;
        if (mAt < mEnd) ++mAt;
        if (to > from && to[-1] == '\r') --to;
        out = String(from, static_cast<int>(to - from));
        ++mLine;
        return true;
    }
    int line() const { return mLine; }

private:
    char const* mAt;
    char const* mEnd;
    int mLine;
};

bool parseUnsigned(String const& text, U64& value) {
    if (text.isEmpty()) return false;
    U64 v = 0;
    for (int i = 0; i < text.getCount(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<U64>(c - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    value = v;
    return true;
}
}  // namespace

TavoRtModel* TavoRtModel::getRtModelInstance() {
    static TavoRtModel* model = [] {
        return new (std::nothrow) TavoRtModel();
    }();
    return model;
}

TavoRtModel::Tables TavoRtModel::parameterTables() {
    return Tables{tavoNumParameters, tavoParametersAdressMapping, tavoParametersSizeMapping, tavoParametersNumElementsMapping};
}

TavoRtModel::Tables TavoRtModel::signalTables() {
    return Tables{tavoNumSignals, tavoSignalsAdressMapping, tavoSignalsSizeMapping, tavoSignalsNumElementsMapping};
}

Path TavoRtModel::dataFilePath(String const& fileName) const {
    if (mBasePath.isEmpty()) return Path(fileName);
    String base(mBasePath);
    if (!fileName.isEmpty() && fileName[0] == '/') {
        while (!base.isEmpty() && base[base.getCount() - 1] == '/') base = base.mid(0, base.getCount() - 1);
    } else if (base[base.getCount() - 1] != '/') {
        base = base + String("/");
    }
    return Path(base + fileName);
}

Status TavoRtModel::loadDataFile(String const& fileName, Map& map, Tables const* tables, char* base, U64 baseSize) const {
    Path path = dataFilePath(fileName);
    logAt(1, "Loading data file: %0", path);
    if (!FileSystem::fileExists(path)) {
        logAt(1, "Warning: file '%0' does not exist.", fileName);
        return STATUS_SUCCESS;
    }
    // Present, it must be read whole: a folder, a FIFO, an unreadable or an empty file is an error.
    String content;
    if (File::readStartupFile(path, content) != STATUS_SUCCESS) {
        logAt(8, "Error: cannot read data file %0", path);
        return STATUS_FAILURE;
    }
    if (content.isEmpty()) {
        logAt(8, "Error: data file %0 is empty", path);
        return STATUS_FAILURE;
    }
    LineReader lines(content);
    String name, indexText, typeName, countText;
    while (lines.next(name)) {
        int recordLine = lines.line();
        if (!lines.next(indexText) || !lines.next(typeName) || !lines.next(countText)) {
            if (name.isEmpty()) break;  // a trailing empty line
            logAt(8, "Error: truncated record for element %0 in %1 line %2", excerptOf(name), path, recordLine);
            return STATUS_FAILURE;
        }
        U64 index = 0, count = 0;
        if (!parseUnsigned(indexText, index)) {
            logAt(8, "Error: Invalid indice %0 for element %1 (%2 line %3)", excerptOf(indexText), excerptOf(name), path,
                  recordLine + 1);
            return STATUS_FAILURE;
        }
        if (!parseUnsigned(countText, count)) {
            logAt(8, "Error: Invalid number of elements %0 for element %1 (%2 line %3)", excerptOf(countText),
                  excerptOf(name), path, recordLine + 3);
            return STATUS_FAILURE;
        }
        Descriptor const* type = Descriptors::get(typeName);
        if (type == nullptr) {
            logAt(8, "Error: Invalid data type %0 for element %1 (%2 line %3)", excerptOf(typeName), excerptOf(name),
                  path, recordLine + 2);
            return STATUS_FAILURE;
        }
        U64 typeSize = type->getTypeSize();
        DataPoints record;
        record.name = name;
        record.elementCount = static_cast<U32>(count);
        if (tables != nullptr) {
            if (index >= tables->count) {
                logAt(8, "Error: Invalid indice %0 for element %1 (%2 line %3)", index, excerptOf(name), path, recordLine + 1);
                return STATUS_FAILURE;
            }
            U32 tableSize = tables->sizes[index];
            U32 tableCount = tables->counts[index];
            // Reading a wider or narrower type, or more elements, than the entry holds would read
            // or write beside it: such a record is refused.
            if (typeSize != tableSize) {
                logAt(8, "Error: Element %0 have a mismatch size between metadata (%1 bytes) and the model (%2 bytes)",
                      excerptOf(name), typeSize, tableSize);
                return STATUS_FAILURE;
            }
            if (count > tableCount) {
                logAt(8, "Error: Element %0 have more elements in metadata (%1) than in the model (%2)", excerptOf(name), count,
                      tableCount);
                return STATUS_FAILURE;
            }
            if (count < tableCount)
                logAt(4, "Warning: Element %0 have a mismatch number of elements between metadata (%1) Matlab (%2)",
                      excerptOf(name), count, tableCount);
            record.instance = Instance(tables->addresses[index], type);
        } else {
            if (base == nullptr || typeSize == 0 || index > baseSize || count > (baseSize - index) / typeSize) {
                logAt(8, "Error: Element %0 at offset %1 with %2 elements lies outside the model data (%3 bytes)", excerptOf(name),
                      index, count, baseSize);
                return STATUS_FAILURE;
            }
            record.instance = Instance(base + index, type);
        }
        map.insertItem(name, record);
    }
    return STATUS_SUCCESS;
}

Status TavoRtModel::initializeParameters() {
    Tables tables = parameterTables();
    return loadDataFile(String("TavoRealTimeParametersCreator.data"), mParameters, &tables, nullptr, 0);
}

Status TavoRtModel::initializeAcquisitionSources() {
    Tables tables = signalTables();
    return loadDataFile(String("TavoAcquisitionSourcesCreator.data"), mAcquisitionSources, &tables, nullptr, 0);
}

Status TavoRtModel::initializeAssociatedParameters(void* base, U64 sizeBytes) {
    return loadDataFile(String("TavoControlSignalsCreator.data"), mParameters, nullptr, static_cast<char*>(base), sizeBytes);
}

Status TavoRtModel::loadParameters() {
    int declared = 0, created = 0;
    for (auto& entry : mParameters) {
        DataPoints& point = entry.value;
        ++declared;
        if (!point.created) {
            // Created only when a parameters service made it: a later load tries the others again.
            point.created = Tavo::createRealTimeParameter(Tavo::DataPointInstance{point.name, point.instance}) == STATUS_SUCCESS;
            if (!point.created) Log::error("Parameter %0 could not be created: no parameters service made it", excerptOf(point.name));
        }
        if (point.created) ++created;
    }
    if (declared > 0 && created == 0) {
        Log::error("None of the %0 parameters of TavoRealTimeParametersCreator.data could be created: no parameter of the "
                   "model can be tuned",
                   declared);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status TavoRtModel::loadAcquisitionSources() {
    for (auto& entry : mAcquisitionSources) Tavo::createAcquisitionMemorySource(entry.value.name, entry.value.instance);
    return STATUS_SUCCESS;
}

Tavo::DataPoint::QueryResult TavoRtModel::getDataPoint(String const& name, Map const& map) const {
    DataPoints const* found = map.findValue(name);
    if (found == nullptr) return Tavo::DataPoint::QueryResult(Instance(), 1);
    return Tavo::DataPoint::QueryResult(found->instance, static_cast<int>(found->elementCount));
}

Tavo::DataPoint::QueryResult TavoRtModel_GetDataPoint(String const& name, Tavo::InOrOut::Type direction) {
    TavoRtModel* model = TavoRtModel::getRtModelInstance();
    if (model == nullptr) return Tavo::DataPoint::QueryResult();
    return model->getDataPoint(name, direction == Tavo::InOrOut::INPUT ? model->getParameters() : model->getAcquisitionSources());
}

extern "C" {

int TavoRtModel_InitializeParameters(void*) {
    TavoRtModel* model = TavoRtModel::getRtModelInstance();
    return model == nullptr || model->initializeParameters() == STATUS_FAILURE ? 1 : 0;
}

int TavoRtModel_InitializeAcquisitionSources(void*) {
    TavoRtModel* model = TavoRtModel::getRtModelInstance();
    return model == nullptr || model->initializeAcquisitionSources() == STATUS_FAILURE ? 1 : 0;
}

int TavoRtModel_LoadParameters(void) {
    TavoRtModel* model = TavoRtModel::getRtModelInstance();
    return model == nullptr || model->loadParameters() == STATUS_FAILURE ? 1 : 0;
}

int TavoRtModel_InitializeAssociatedParameters(void* base, unsigned sizeBytes) {
    TavoRtModel* model = TavoRtModel::getRtModelInstance();
    return model == nullptr || model->initializeAssociatedParameters(base, sizeBytes) == STATUS_FAILURE ? 1 : 0;
}

void TavoRtModel_setBasePath(char const* path) {
    TavoRtModel* model = TavoRtModel::getRtModelInstance();
    if (model != nullptr) model->setBasePath(Path(path != nullptr ? path : ""));
}

}  // extern "C"
