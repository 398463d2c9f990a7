// The timed step phases of an exchanger: the phase index RTMethod (reflected as the enumeration
// "RTMethod", whose item names differ from the phase names for phases 8 to 11 and whose value 0
// reads "StartIdx"), the phase names that monitoring data point identifiers use
// ("SyncExchangerMonitoring/<phase name>"), and the look-up of a phase by name.
// Constants are built on first use (no static-initialisation order); read-only; any thread.
#pragma once

#include "system/String.h"
#include "system/Types.h"

class Descriptor;

namespace Tavo {
namespace SyncExchangerMonitoring {

struct RTMethod {
    enum Type : I32 {
        UnknownMethod = -1,
        StartIdx = 0,
        BeginNextStep = 0,
        WaitUntilReceiveDone = 1,
        TransferExchangerToModel = 2,
        ReadyToReceive = 3,
        WaitUntilSendDone = 4,
        TransferModelToExchanger = 5,
        ReadyToSend = 6,
        WaitUntilNextStep = 7,
        EndIdx = 8,
        StartIdxLight = 8,
        BeginNextStepLight = 8,
        TransferExchangerToModelLight = 9,
        TransferModelToExchangerLight = 10,
        WaitUntilNextStepLight = 11,
        EndIdxLight = 12,
        Count = 12,
    };
    static constexpr char const TypeDeclaration[] =
        "UnknownMethod = -1, StartIdx = 0, BeginNextStep = 0, WaitUntilReceiveDone = 1, TransferExchangerToModel = 2, "
        "ReadyToReceive = 3, WaitUntilSendDone = 4, TransferModelToExchanger = 5, ReadyToSend = 6, "
        "WaitUntilNextStep = 7, EndIdx = 8, StartIdxLight = 8, BeginNextStepLight = 8, "
        "TransferExchangerToModelLight = 9, TransferModelToExchangerLight = 10, WaitUntilNextStepLight = 11, "
        "EndIdxLight = 12, Count = 12,";

    RTMethod() : data(UnknownMethod) {}
    RTMethod(Type value) : data(value) {}
    operator Type() const { return data; }

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    Type data;
    static bool registrator;
};

// "SyncExchangerMonitoring".
String const& getDataPointPrefix();
// The twelve phase names in index order ("BeginNextStep" ... "WaitUntilNextStep (L)").
String const* getMethodNames();
// The phase whose name is exactly `name`; UnknownMethod when none is.
RTMethod retrieveRTMethodFromString(String const& name);

}  // namespace SyncExchangerMonitoring
}  // namespace Tavo
