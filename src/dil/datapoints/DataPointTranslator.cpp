/*
 * Stores the description of one data point and answers it through reflection. createChild
 * allocates the node, fills it through the constructor and then hangs it under the parent.
 * getClassDescriptor ties two virtual field names to getters: getMemento writes the node's own
 * texts into a map, and getHandlerMemento passes the same kind of read on to the handler. The
 * registrator initialiser asks for the descriptor during static initialisation, before a node is
 * needed.
 */
#include "dil/datapoints/DataPointTranslator.h"

#include <new>

#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/TypedAccessors.h"

namespace Tavo {

bool DataPointTranslator::registrator = DataPointTranslator::getClassDescriptor() != nullptr;

DataPointTranslator::DataPointTranslator() {}

DataPointTranslator::DataPointTranslator(DataPointId const& anId, ObjectPtr const& aHandler,
                                         String const& aDirection, String const& aType, String const& anUiName,
                                         String const& aLabel, String const& aSimulinkId)
    : id(anId),
      handler(aHandler),
      direction(aDirection),
      type(aType),
      uiName(anUiName),
      label(aLabel),
      simulinkId(aSimulinkId) {}

DataPointTranslator::~DataPointTranslator() {}

Descriptor const* DataPointTranslator::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* DataPointTranslator::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<DataPointTranslator>(
        "Tavo::DataPointTranslator", &Object::getClassDescriptor, [](GenericDescriptor<DataPointTranslator>& d) {
            d.addVirtualField<MementoData>("memento").setCustomGetter(&DataPointTranslator::getMemento);
            d.addVirtualField<MementoData>("handlerMemento").setCustomGetter(&DataPointTranslator::getHandlerMemento);
        });
}

Status DataPointTranslator::getMemento(MementoData& memento) const {
    memento.insertItem(String("type"), type);
    memento.insertItem(String("path"), id);
    memento.insertItem(String("id"), id);
    memento.insertItem(String("direction"), direction);
    memento.insertItem(String("uiName"), uiName);
    // An empty label and one that was not given look the same to a reader, since both leave the
    // key out.
    if (!label.isEmpty()) memento.insertItem(String("label"), label);
    if (!simulinkId.isEmpty()) memento.insertItem(String("simulinkId"), simulinkId);
    return STATUS_SUCCESS;
}

Status DataPointTranslator::getHandlerMemento(MementoData& memento) const {
    if (!handler) return STATUS_FAILURE;
    // The handle is resolved once into a local, so the null test and the call below use the same
    // reference. A handle can be set and still resolve to no interface, hence the two tests.
    ObjectRef reference = *handler;
    if (!reference.ptrInterface) return STATUS_FAILURE;
    return reference.ptrInterface->getValue(String("memento"),
                                            Instance(&memento, DescriptorHelper<MementoData>::getDescriptor()));
}

DataPointTranslator* DataPointTranslator::createChild(Object const& parent, Name const& childName,
                                                      DataPointId const& anId, ObjectPtr const& aHandler,
                                                      String const& aDirection, String const& aType,
                                                      String const& anUiName, String const& aLabel,
                                                      String const& aSimulinkId) {
    // With nothrow a failed allocation of the node gives null, which is tested before the parent
    // is touched.
    DataPointTranslator* child = new (std::nothrow)
        DataPointTranslator(anId, aHandler, aDirection, aType, anUiName, aLabel, aSimulinkId);
    if (child == nullptr) return nullptr;
    parent.addChildObjectImpl(child, childName);
    return child;
}

String DataPointTranslator::typeOfDirection(String const& aDirection) {
    // The comparison is exact: "in" gives "parameter", while "In", "out" and an empty text give
    // "acquisition source".
    return aDirection == "in" ? String("parameter") : String("acquisition source");
}

}  // namespace Tavo
