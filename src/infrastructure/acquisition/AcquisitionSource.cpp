/*
 * Gives sources, their container and sinks their reflection descriptors and the behaviour the base
 * classes share. A source here knows only its address, size and type; for its last value and the
 * handler's memento it looks the service up on each call and asks it by name, so nothing is kept
 * that could outlive the service. Sinks hold display settings in atomics, which configure changes.
 */
#include "infrastructure/acquisition/AcquisitionSource.h"

#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/TypedAccessors.h"
#include "framework/reflection/TypedArgument.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/services/Service.h"

namespace Tavo {

namespace {
char const* const kServiceName = "DataAcquisition/DataAcquisition";
// getMemento skips this text with a literal 20, its length; change both together.
char const* const kSourcesFolder = "/acquisitionSources/";
}  // namespace

// The four class descriptors of the subsystem, registered at start in this order.
bool AcquisitionSource::registrator = AcquisitionSource::getClassDescriptor() != nullptr &&
                                      AcquisitionSourceContainer::getClassDescriptor() != nullptr &&
                                      Acquisition::getClassDescriptor() != nullptr &&
                                      AcquisitionSink::getClassDescriptor() != nullptr;
// Statics of one source file are initialised in order of definition, so the value copied here is
// already set. It must stay below AcquisitionSource::registrator.
bool AcquisitionSourceContainer::registrator = AcquisitionSource::registrator;
bool AcquisitionSink::registrator = AcquisitionSource::registrator;

// With a null _input the source counts as unbound and AcquisitionBuffer::build leaves it out.
AcquisitionSource::AcquisitionSource() : _input(nullptr), _dataSize(0), _typeId(AcquisitionSourceType::INVALID) {}

AcquisitionSource::~AcquisitionSource() {}

Descriptor const* AcquisitionSource::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* AcquisitionSource::getClassDescriptor()
{
    // A function-local static exists from the first call on, so initialisers that run before main
    // can use it.
    static ClassDescriptorCache cache;
    return cache.get<AcquisitionSource>("Tavo::AcquisitionSource", &Object::getClassDescriptor,
                                        [](GenericDescriptor<AcquisitionSource>& d) {
                                            d.addVirtualField<MementoData>("memento").setCustomGetter(
                                                &AcquisitionSource::getMemento);
                                            d.addVirtualField<MementoData>("handlerMemento")
                                                .setCustomGetter(&AcquisitionSource::getHandlerMemento);
                                            d.addVirtualField<double>("value").setCustomGetter(
                                                &AcquisitionSource::getLastValue);
                                        });
}

DataAcquisition::Connection* AcquisitionSource::createConnection(Name const&, String const&) { return nullptr; }

// The base class has no place to put a sample. This failure is what makes
// AcquisitionBuffer::updateSources log an entry and go on.
Status AcquisitionSource::fillUserBuffer(void*, U64 const&) { return STATUS_FAILURE; }

Status AcquisitionSource::getLastSample(double&) const { return STATUS_FAILURE; }

// Describes the source from its object path alone. Example: for "/root/acquisitionSources/x" the
// folder is found at 5, so the id starts at 25 and is "x".
Status AcquisitionSource::getMemento(MementoData& memento) const
{
    String const& path = name.getObjectPath();
    int at = path.findIndexOfFirst(String(kSourcesFolder));
    // A source outside the container keeps its whole path as its id.
    String id = at >= 0 ? path.mid(at + 20) : path;
    memento.insertItem(String("type"), String("acquisition source"));
    memento.insertItem(String("path"), path);
    memento.insertItem(String("id"), id);
    // The direction is looked for in the whole path, not in the id: "in" when "/DriverInterface{"
    // occurs anywhere, else "out".
    memento.insertItem(String("direction"), String(path.contains(String("/DriverInterface{")) ? "in" : "out"));
    return STATUS_SUCCESS;
}

Status AcquisitionSource::getHandlerMemento(MementoData& memento) const
{
    // The memento's address is wrapped in an Instance, so the service is handed the caller's own
    // map and not a copy. Without a service the map stays as it came and the result is still
    // success.
    Service* service = AcquisitionRoot::getServiceInstance(String(kServiceName));
    if (service != nullptr)
        service->getFieldInstance(String("memento"), Instance(&memento, DescriptorHelper<MementoData>::getDescriptor()));
    return STATUS_SUCCESS;
}

Status AcquisitionSource::getLastValue(double& value) const
{
    // The service is first checked to be an Acquisition. The call then goes by name, because
    // Acquisition itself declares no getLastSourceValue. When there is no such service, value is
    // left unchanged.
    Service* service = AcquisitionRoot::getServiceInstance(String(kServiceName));
    if (service == nullptr || service->getAsObject(Acquisition::getClassDescriptor()) == nullptr)
        return STATUS_FAILURE;
    double* out = &value;
    return service->call(String("getLastSourceValue"), *this, out);
}

Descriptor const* AcquisitionSourceContainer::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* AcquisitionSourceContainer::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<AcquisitionSourceContainer>("Tavo::AcquisitionSourceContainer", &Object::getClassDescriptor);
}

AcquisitionSink::AcquisitionSink()
    : index(0), length(1), timePerPixel(0.0), deltaT(0.0), deltaTNeedToBeUpdated(true)
{
}

AcquisitionSink::AcquisitionSink(String anId, int anIndex, int aLength)
    : id(anId),
      index(anIndex),
      length(static_cast<U32>(aLength)),
      timePerPixel(0.0),
      deltaT(0.0),
      deltaTNeedToBeUpdated(true)
{
}

// Starts from the defaults and then assigns, because atomic members cannot be copied by a
// generated constructor.
AcquisitionSink::AcquisitionSink(AcquisitionSink const& other) : AcquisitionSink()
{
    *this = other;
}

AcquisitionSink& AcquisitionSink::operator=(AcquisitionSink const& other)
{
    if (this == &other) return *this;
    Object::operator=(other);
    id = other.id;
    index = other.index;
    // Each atomic is loaded and stored by itself. The copy as a whole is not atomic, so a
    // configure running on other at the same time can leave old and new values mixed.
    length.store(other.getLength(), std::memory_order_relaxed);
    timePerPixel.store(other.getTimePerPixel(), std::memory_order_relaxed);
    deltaT = other.deltaT;
    deltaTNeedToBeUpdated.store(other.isDeltaTNeedToBeUpdated(), std::memory_order_relaxed);
    return *this;
}

Descriptor const* AcquisitionSink::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* AcquisitionSink::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    // length and timePerPixel are not offered as fields; through reflection they are set together
    // by calling configure.
    return cache.get<AcquisitionSink>("Tavo::AcquisitionSink", &Object::getClassDescriptor,
                                      [](GenericDescriptor<AcquisitionSink>& d) {
                                          d.addField("id", &AcquisitionSink::id);
                                          d.addField("index", &AcquisitionSink::index);
                                          d.addField("deltaT", &AcquisitionSink::deltaT);
                                          d.addMethod("configure", MethodBuilder::create(&AcquisitionSink::configure));
                                      });
}

Status AcquisitionSink::configure(U64 const& span, U32 const& points)
{
    length.store(points, std::memory_order_relaxed);
    // Example: a span of 1000000 over 500 points gives 2000 per point. With 0 or 1 points the
    // result is 1.0, which also keeps the division away from zero.
    double perPixel = points > 1 ? static_cast<double>(span) / static_cast<double>(points) : 1.0;
    timePerPixel.store(perPixel, std::memory_order_relaxed);
    // deltaT itself is not touched here; only the flag is raised, even when span and points are
    // the same as before.
    deltaTNeedToBeUpdated.store(true, std::memory_order_relaxed);
    return STATUS_SUCCESS;
}

}  // namespace Tavo
