// The base classes of acquisition:
//   Tavo::AcquisitionSource: one model signal offered for acquisition, a child of the container
//       "acquisitionSources"; where its value lives, its size and element type, and the virtual
//       protocol through which the acquisition service feeds it, drains it and connects it.
//       Reflected as "Tavo::AcquisitionSource" with the read-only fields "memento",
//       "handlerMemento" and "value".
//   Tavo::AcquisitionSourceContainer: the plain parent object of all sources.
//   Tavo::AcquisitionSink: what a consumer of samples wants (points over a time span); reflected
//       as "Tavo::AcquisitionSink" with "id", "index", "deltaT" and the method "configure".
// Thread-safety: the base fields do not change after construction. fillUserBuffer and
// flushUserBuffer run on the acquisition service's thread; getLastSample reads model memory
// without synchronisation. A sink's scalars are relaxed atomics, so "configure" may run on a
// request thread while the service's thread reads them.
// Ownership: sources and the container belong to the object tree; the caller of
// createConnection owns the connection.
#pragma once

#include <atomic>

#include "framework/reflection/Object.h"
#include "infrastructure/acquisition/AcquisitionTypes.h"
#include "system/Name.h"
#include "system/String.h"
#include "system/Types.h"

namespace Tavo {

namespace DataAcquisition {
class Connection;
}

class AcquisitionSource : public Object {
public:
    // _input null, _dataSize 0, _typeId INVALID, empty label and simulinkId.
    AcquisitionSource();
    ~AcquisitionSource() override;

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // Base versions: false; null (cannot be connected); nothing; -1; nothing; -1 (value kept).
    virtual bool isPeriodic() const { return false; }
    virtual DataAcquisition::Connection* createConnection(Name const& sink, String const& member);
    virtual void refresh() {}
    virtual Status fillUserBuffer(void* value, U64 const& time);
    virtual void flushUserBuffer() {}
    virtual Status getLastSample(double& value) const;
    // Samples given up before the service took them (a stream source's full queue); base: 0.
    virtual U64 getLostSamples() const { return 0; }

    U32 getDataSize() const { return _dataSize; }
    AcquisitionSourceType::ID getTypeId() const { return _typeId; }

    // Adds "type", "path", "id" and "direction"; 0. "id" is the path after the first
    // "/acquisitionSources/", or the whole path for a source placed elsewhere.
    Status getMemento(MementoData& memento) const;
    // The acquisition service's "memento" into the map; 0 whatever the read gave.
    Status getHandlerMemento(MementoData& memento) const;
    // The service's "getLastSourceValue" for this source; -1 without an acquisition service.
    Status getLastValue(double& value) const;

    void const* _input;
    U32 _dataSize;
    AcquisitionSourceType::ID _typeId;
    String label;
    String simulinkId;

    static bool registrator;
};

class AcquisitionSourceContainer : public Object {
public:
    ~AcquisitionSourceContainer() override {}
    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();
    static bool registrator;
};

class AcquisitionSink : public Object {
public:
    // id empty, index 0, length 1, timePerPixel 0, deltaT 0, deltaTNeedToBeUpdated true.
    AcquisitionSink();
    AcquisitionSink(String anId, int anIndex, int aLength);
    AcquisitionSink(AcquisitionSink const& other);
    AcquisitionSink& operator=(AcquisitionSink const& other);
    ~AcquisitionSink() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // length = points; timePerPixel = span / points for more than one point, else 1.0; marks
    // deltaT for recomputation; 0.
    Status configure(U64 const& span, U32 const& points);

    U32 getLength() const { return length.load(std::memory_order_relaxed); }
    double getTimePerPixel() const { return timePerPixel.load(std::memory_order_relaxed); }
    bool isDeltaTNeedToBeUpdated() const { return deltaTNeedToBeUpdated.load(std::memory_order_relaxed); }
    void setDeltaTNeedToBeUpdated() { deltaTNeedToBeUpdated.store(true, std::memory_order_relaxed); }
    void resetDeltaTNeedToBeUpdated() { deltaTNeedToBeUpdated.store(false, std::memory_order_relaxed); }
    void setDeltaT(double const& value) { deltaT = value; }

    String id;
    int index;
    std::atomic<U32> length;
    std::atomic<double> timePerPixel;
    double deltaT;
    std::atomic<bool> deltaTNeedToBeUpdated;

    static bool registrator;
};

}  // namespace Tavo
