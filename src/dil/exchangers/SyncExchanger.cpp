#include "dil/exchangers/SyncExchanger.h"

#include "dil/connections/ConnectionFactory.h"

#include "dil/datapoints/ConnectionPoint.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "system/Log.h"

namespace Tavo {

SyncExchanger::SyncExchanger(ExchangerId const& anId)
    : started(false),
      supportRTAMode(false),
      mIOSendAtStepEnd(true),
      mDefaultInputGroup(this, -1),
      mDefaultOutputGroup(this, -1),
      id(anId),
      monitoring(false),
      mExchToMdlStarted(false),
      mMdlToExchStarted(false) {
    PerformanceCounter::initialize();
    mTimer.start();
    PerformanceCounter::initialize();
    mExchToMdlTimer.start();
    PerformanceCounter::initialize();
    mMdlToExchTimer.start();
    for (int i = 0; i < exchangerTimings.getCount(); ++i) exchangerTimings[i] = 0;
}

SyncExchanger::~SyncExchanger() {}

String SyncExchanger::getUniqueID(List<String> const& anId) {
    String unique;
    for (int i = 0; i < anId.getCount(); ++i) {
        if (i > 0) unique += ";";
        unique += anId[i];
    }
    return unique;
}

Status SyncExchanger::isCompatibleWithHardware(SyncExchangerConfig const&, List<String>*) const {
    return STATUS_SUCCESS;
}

DataPoint::QueryResult SyncExchanger::getDataPoint(String const& pointId, InOrOut::Type direction) {
    if (direction == InOrOut::OUTPUT) {
        List<String> parts;
        pointId.splitString('/', parts);
        if (parts.getCount() == 2 && parts[0] == SyncExchangerMonitoring::getDataPointPrefix()) {
            SyncExchangerMonitoring::RTMethod method = SyncExchangerMonitoring::retrieveRTMethodFromString(parts[1]);
            if (method != SyncExchangerMonitoring::RTMethod::UnknownMethod)
                return DataPoint::QueryResult(
                    Instance(&exchangerTimings[method], DescriptorHelper<unsigned long long>::getDescriptor()), 1);
        }
    }
    Log::error("%0 driver -> failed to register connection %1 (%2)", getUniqueID(id), pointId,
               direction == InOrOut::OUTPUT ? "OUTPUT" : "INPUT");
    return DataPoint::QueryResult();
}

Connection* SyncExchanger::executeCreateConnection(ConnectionPoint const& point, DataPointInfo const& info,
                                                   DataPoint::QueryResult const& result, InOrOut::Type direction,
                                                   Modifiers::Modifier const& modifier) {
    DataPoint::QueryResult copy(result);
    if (copy.group == nullptr) copy.group = direction == InOrOut::OUTPUT ? &mDefaultOutputGroup : &mDefaultInputGroup;
    ConnectionPoint exchangerPoint(info, copy);
    if (point.instance.getData() == nullptr || exchangerPoint.instance.getData() == nullptr) return nullptr;
    if (direction == InOrOut::INPUT)
        return ConnectionFactory::createConnection(exchangerPoint, point, modifier, *copy.group);
    return ConnectionFactory::createConnection(point, exchangerPoint, modifier, *copy.group);
}

Status SyncExchanger::initialize(SyncExchangerManager*, SyncExchangerConfig const* config) {
    if (config == nullptr) return STATUS_SUCCESS;
    monitoring = config->syncExchangerMonitoring;
    List<String> errors;
    Status status = isCompatibleWithHardware(*config, &errors);
    for (int i = 0; i < errors.getCount(); ++i) Log::error("%0", errors[i]);
    return status;
}

}  // namespace Tavo
