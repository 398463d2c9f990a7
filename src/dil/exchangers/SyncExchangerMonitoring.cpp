#include "dil/exchangers/SyncExchangerMonitoring.h"

#include "dil/exchangers/ExchangerEnum.h"

namespace Tavo {
namespace SyncExchangerMonitoring {

bool RTMethod::registrator = RTMethod::getClassDescriptor() != nullptr;

Descriptor const* RTMethod::getClassDescriptor() {
    return ExchangerEnumDescriptor<RTMethod>::getInstance("RTMethod", TypeDeclaration);
}

String const& getDataPointPrefix() {
    static String const prefix("SyncExchangerMonitoring");
    return prefix;
}

String const* getMethodNames() {
    static String const names[RTMethod::Count] = {
        String("BeginNextStep"),           String("WaitUntilReceiveDone"),
        String("TransferExchangerToModel"), String("ReadyToReceive"),
        String("WaitUntilSendDone"),       String("TransferModelToExchanger"),
        String("ReadyToSend"),             String("WaitUntilNextStep"),
        String("BeginNextStep (L)"),       String("TransferExchangerToModel (L)"),
        String("TransferModelToExchanger (L)"), String("WaitUntilNextStep (L)"),
    };
    return names;
}

RTMethod retrieveRTMethodFromString(String const& name) {
    String const* names = getMethodNames();
    for (int i = 0; i < RTMethod::Count; ++i)
        if (name == names[i]) return RTMethod(static_cast<RTMethod::Type>(i));
    return RTMethod(RTMethod::UnknownMethod);
}

}  // namespace SyncExchangerMonitoring
}  // namespace Tavo
