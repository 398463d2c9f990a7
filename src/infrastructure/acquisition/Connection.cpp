/*
 * Holds the connection code that needs the Acquisition type, which Connection.h does not include,
 * and instantiates createTypedConnection for the twelve element types.
 */
#include "infrastructure/acquisition/Connection.h"

#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/services/Service.h"

namespace Tavo::DataAcquisition {

namespace DecimationDetail {

void requestDisconnection(AcquisitionSink& sink)
{
    Service* service = AcquisitionRoot::getServiceInstance(String("DataAcquisition/DataAcquisition"));
    // Without the service, or an Acquisition object in it, nothing is logged or requested; update
    // still returns -1.
    if (service == nullptr) return;
    Object* found = service->editAsObject(Acquisition::getClassDescriptor());
    if (found == nullptr) return;
    Log::warning("Unable to send data to acquisition sink. Disconnecting the source.");
    // The cast is unchecked and relies on the descriptor given to editAsObject. The call may
    // destroy the calling connection, so nothing follows it.
    static_cast<Acquisition*>(found)->requestDisconnection(sink);
}

// Unlike a failed sample send, this requests no disconnection: applyDecimation carries on with the
// samples.
void warnDeltaT() { Log::warning("Unable to send DeltaT notification to acquisition sink."); }

}  // namespace DecimationDetail

#define TAVO_CONNECTION_INSTANCE(T) \
    template Connection* createTypedConnection<T>(TypedSource<T>&, Name const&, String const&);
TAVO_CONNECTION_INSTANCE(double)
TAVO_CONNECTION_INSTANCE(float)
TAVO_CONNECTION_INSTANCE(long long)
TAVO_CONNECTION_INSTANCE(int)
TAVO_CONNECTION_INSTANCE(short)
TAVO_CONNECTION_INSTANCE(signed char)
TAVO_CONNECTION_INSTANCE(unsigned long long)
TAVO_CONNECTION_INSTANCE(unsigned int)
TAVO_CONNECTION_INSTANCE(unsigned short)
TAVO_CONNECTION_INSTANCE(unsigned char)
TAVO_CONNECTION_INSTANCE(char)
TAVO_CONNECTION_INSTANCE(bool)
#undef TAVO_CONNECTION_INSTANCE

}  // namespace Tavo::DataAcquisition
