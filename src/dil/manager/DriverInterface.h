// Driver interfaces: per exchanger, buffered copies of its data points in 4096-byte pages, so a
// point of an exchanger can be connected like a point of the model. An identifier of this kind
// reads "...DriverInterface{part1;part2}/name": the exchanger's id parts between the braces, the
// point's name after the "}" and one separator. A point that does not fit one page is refused.
// Thread-safety: changed only by registration (one registering thread); the buffers are read and
// written by the connections on the stepping thread.
// Ownership: the manager owns the interfaces, each owns its pages and points.
#pragma once

#include "dil/connections/ExchangedData.h"
#include "dil/datapoints/ConnectionPoint.h"
#include "dil/datapoints/DataPointInfo.h"
#include "dil/exchangers/SyncExchanger.h"
#include "system/Delegate.h"
#include "system/HashMap.h"
#include "system/ListMap.h"

namespace Tavo {

class DriverInterface {
public:
    explicit DriverInterface(SyncExchanger* exchanger = nullptr) : mSyncExanger(exchanger) {}
    // The stored point of that identifier (whatever the direction), else a new buffer when create.
    ConnectionPoint getDataInInterface(DataPointInfo const& point, InOrOut::Type direction, bool create);
    ConnectionPoint createDataPoint(DataPointInfo const& point, InOrOut::Type direction);
    int getPointCount() const { return mDataPoints.getCount(); }

private:
    ExchangedData mInput;
    ExchangedData mOutput;
    ListMap<String, ConnectionPoint, LessThan<String>> mDataPoints;
    SyncExchanger* mSyncExanger;
};

class DriverInterfaceManager {
public:
    typedef Delegate<SyncExchanger*(List<String> const&)> ExchangerGetter;
    explicit DriverInterfaceManager(ExchangerGetter const& getter = ExchangerGetter()) : getSyncEnchangerFnc(getter) {}
    void setExchangerGetter(ExchangerGetter const& getter) { getSyncEnchangerFnc = getter; }
    ConnectionPoint getConnectionPointInDriverInterface(DataPointInfo const& point, List<String> const& exchangerId,
                                                        InOrOut::Type direction, bool create);
    bool hasInterface(List<String> const& exchangerId) const {
        return mDriverMap.findValue(SyncExchanger::getUniqueID(exchangerId)) != nullptr;
    }
    // The name and the id parts of "...{a;b}/name"; false when the braces are missing.
    static bool split(String const& id, List<String>& parts, String& name);

private:
    HashMap<String, DriverInterface> mDriverMap;
    ExchangerGetter getSyncEnchangerFnc;
};

}  // namespace Tavo
