// TavoRtModel: the model's data points by name, read from the data files written next to the
// model ("TavoRealTimeParametersCreator.data" and "TavoControlSignalsCreator.data" fill the
// parameters, used for INPUT; "TavoAcquisitionSourcesCreator.data" the acquisition sources, used
// for OUTPUT). A file is a sequence of four-line records: name, index, type name, element count.
// With address tables the index is an entry of the partition's tables, and a record is refused
// (with a message naming it) when the index is outside the table, its type's size differs from
// the entry's element size or it claims more elements than the entry has. Without tables the index
// is a byte offset from a base, and the record must lie inside the base's size.
// Thread-safety: loaded on the executive's main thread before any reader; read-only afterwards.
// Ownership: one process-wide instance, never destroyed.
#pragma once

#include "dil/datapoints/QueryResult.h"
#include "dil/exchangers/SyncExchanger.h"
#include "framework/reflection/Instance.h"
#include "system/HashMap.h"
#include "system/Path.h"
#include "system/String.h"

class TavoRtModel {
public:
    struct DataPoints {
        DataPoints() : created(false), elementCount(0) {}
        String name;
        Instance instance;
        bool created;
        U32 elementCount;
    };
    typedef HashMap<String, DataPoints> Map;

    // One table set: entry count and the three parallel tables (null when there is none).
    struct Tables {
        U32 count;
        void* const* addresses;
        U32 const* sizes;
        U32 const* counts;
    };

    static TavoRtModel* getRtModelInstance();

    void setBasePath(Path const& path) { mBasePath = path; }
    // The file's path under mBasePath.
    Path dataFilePath(String const& fileName) const;
    // 0 (also for a missing file) or -1 after the message; records before an error stay.
    Status loadDataFile(String const& fileName, Map& map, Tables const* tables, char* base, U64 baseSize) const;
    Status initializeParameters();
    Status initializeAcquisitionSources();
    Status initializeAssociatedParameters(void* base, U64 sizeBytes);
    // Makes a real-time parameter of every parameter not made yet, in map order; one is marked made
    // only when a parameters service made it, and one that none made is named in the log (a later
    // call tries it again). Failure when parameters are declared and none is made; else success.
    Status loadParameters();
    // Makes a memory acquisition source of every acquisition source, in map order (the sources
    // belong to the object tree); always 0.
    Status loadAcquisitionSources();

    Tavo::DataPoint::QueryResult getDataPoint(String const& name, Map const& map) const;
    Map& getParameters() { return mParameters; }
    Map& getAcquisitionSources() { return mAcquisitionSources; }

    static Tables parameterTables();
    static Tables signalTables();

private:
    TavoRtModel() {}
    Path mBasePath;
    Map mAcquisitionSources;
    Map mParameters;
};

Tavo::DataPoint::QueryResult TavoRtModel_GetDataPoint(String const& name, Tavo::InOrOut::Type direction);
