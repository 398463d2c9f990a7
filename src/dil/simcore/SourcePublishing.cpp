/*
 * Exposes a plain variable to the acquisition service under a name and takes it away again. Both
 * publish overloads share one template, which checks for the root, then for the service, and
 * reports the first obstacle before giving null.
 */
#include "dil/simcore/SourcePublishing.h"

#include "framework/reflection/Object.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "system/Log.h"

namespace Tavo::SourcePublishing {

namespace {
template <class T>
Object* publishAs(String const& name, T const* value, char const* function, char const* file, char const* failed) {
    if (AcquisitionRoot::getRoot() == nullptr) {
        Log::report(STATUS_FAILURE, "root", function, file, __LINE__,
                    String::format("source %0 is not published: this process has no root", name));
        return nullptr;
    }
    Acquisition* service = findAcquisitionService();
    if (service == nullptr) {
        Log::report(STATUS_FAILURE, "acqService", function, file, __LINE__,
                    String::format("source %0 is not published: this process has no acquisition service", name));
        return nullptr;
    }
    // The source gets the variable's address, not a copy, so the variable must outlive it. Owners
    // call withdraw before their fields go.
    Object* source = service->createSource<MemorySource<T>>(name, value);
    if (source == nullptr)
        Log::report(STATUS_FAILURE, failed, function, file, __LINE__,
                    String::format("source %0 is not published: the acquisition service did not create it", name));
    return source;
}
}  // namespace

Object* publish(String const& name, U64 const* value, char const* function, char const* file,
                char const* failedExpression) {
    // The pointer type selects T, which keeps the acquisition templates out of the callers'
    // headers.
    return publishAs(name, value, function, file, failedExpression);
}

Object* publish(String const& name, F64 const* value, char const* function, char const* file,
                char const* failedExpression) {
    return publishAs(name, value, function, file, failedExpression);
}

void withdraw(Object* source) {
    if (source == nullptr) return;
    // Unregistering comes first so that the tree no longer holds the object when it is deleted.
    source->unregisterFromRoot();
    delete source;
}

}  // namespace Tavo::SourcePublishing
