/*
 * Hands out connection points backed by buffers instead of an exchanger's own memory. split()
 * takes an identifier apart, the manager finds or creates the interface of the named exchanger,
 * and the interface finds or creates the buffered point. A failed creation stores no point, so a
 * later call asks the exchanger again.
 */
#include "dil/manager/DriverInterface.h"

#include "dil/manager/SyncExchangerManager.h"

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptor.h"

namespace Tavo {

ConnectionPoint DriverInterface::getDataInInterface(DataPointInfo const& point, InOrOut::Type direction, bool create) {
    // The lookup goes by mId but the exchanger is asked by mBaseId, so two identifiers on one base
    // point get separate buffers.
    if (ConnectionPoint const* found = mDataPoints.findValue(point.mId)) return *found;
    return create ? createDataPoint(point, direction) : ConnectionPoint();
}

ConnectionPoint DriverInterface::createDataPoint(DataPointInfo const& point, InOrOut::Type direction) {
    if (mSyncExanger == nullptr) return ConnectionPoint();
    DataPoint::QueryResult result = mSyncExanger->getDataPoint(point.mBaseId, direction);
    ConnectionPoint found(point, result);
    if (found.instance.getData() == nullptr) return ConnectionPoint();
    Descriptor const* type = found.instance.getType();
    // A type that is not native is buffered as double; the item descriptor and the stored instance
    // change with it, so both match the layout of the buffer.
    if (type == nullptr || !type->isNative()) {
        type = DescriptorHelper<double>::getDescriptor();
        found.itemDescriptor = type;
    }
    int count = found.numDataPoint < 1 ? 1 : found.numDataPoint;
    // addData refuses what does not fit one page, so a large point never overruns a buffer.
    void* address = (direction == InOrOut::INPUT ? mInput : mOutput).addData(type, count);
    if (address == nullptr) return ConnectionPoint();
    ConnectionPoint stored(found, address);
    stored.instance = Instance(address, type);
    mDataPoints.insertItem(point.mId, stored);
    return stored;
}

bool DriverInterfaceManager::split(String const& id, List<String>& parts, String& name) {
    int open = -1, close = -1;
    for (int i = 0; i < id.getCount(); ++i) {
        if (open < 0 && id[i] == '{') open = i;
        else if (open >= 0 && id[i] == '}') {
            close = i;
            break;
        }
    }
    if (open < 0 || close < 0) return false;
    parts = SyncExchangerManager::getExchangerID(id.mid(open + 1, close - open - 1));
    // "DriverInterface{a;b}/speed" has its braces at 15 and 19, so the name starts at 21. An
    // identifier that ends with the brace yields an empty name.
    name = close + 2 <= id.getCount() ? id.mid(close + 2) : String();
    return true;
}

ConnectionPoint DriverInterfaceManager::getConnectionPointInDriverInterface(DataPointInfo const& point,
                                                                            List<String> const& exchangerId,
                                                                            InOrOut::Type direction, bool create) {
    String key = SyncExchanger::getUniqueID(exchangerId);
    if (DriverInterface* found = mDriverMap.findValue(key)) return found->getDataInInterface(point, direction, create);
    if (!create || !getSyncEnchangerFnc.isValid()) return ConnectionPoint();
    SyncExchanger* exchanger = getSyncEnchangerFnc(exchangerId);
    if (exchanger == nullptr) return ConnectionPoint();
    // Stored empty and filled in the map, so the buffer addresses belong to the stored interface
    // and not to the temporary.
    DriverInterface* made = &mDriverMap.insertItem(key, DriverInterface(exchanger))->value;
    return made->getDataInInterface(point, direction, create);
}

}  // namespace Tavo
