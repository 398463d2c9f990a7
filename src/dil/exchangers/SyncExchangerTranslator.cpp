#include "dil/exchangers/SyncExchangerTranslator.h"

#include "dil/datapoints/DataPointInfo.h"
#include "dil/exchangers/SyncExchanger.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/TypedAccessors.h"
#include "system/Log.h"

namespace {
// The source name that this unit's failed-check reports carry.
char const* const kTranslatorSource = "SyncExchangerTranslator";
}  // namespace

namespace Tavo {

bool SyncExchangerTranslator::registrator = SyncExchangerTranslator::getClassDescriptor() != nullptr;

SyncExchangerTranslator::SyncExchangerTranslator() : exchanger(nullptr) {}

SyncExchangerTranslator::SyncExchangerTranslator(SyncExchangerTranslator const& other)
    : Object(other), exchanger(other.exchanger) {
    std::lock_guard<std::mutex> lock(other.mChildrenMutex);
    children = other.children;
}

SyncExchangerTranslator& SyncExchangerTranslator::operator=(SyncExchangerTranslator const& other) {
    if (this == &other) return *this;
    Object::operator=(other);
    exchanger = other.exchanger;
    Children copied;
    {
        std::lock_guard<std::mutex> lock(other.mChildrenMutex);
        copied = other.children;
    }
    std::lock_guard<std::mutex> lock(mChildrenMutex);
    children = copied;
    return *this;
}

SyncExchangerTranslator::~SyncExchangerTranslator() {
    // Deleting a child clears every link to it, this map's included, so collect first.
    List<DataPointTranslator*> owned;
    {
        std::lock_guard<std::mutex> lock(mChildrenMutex);
        for (auto& entry : children)
            if (entry.value) owned.pushBackItem(entry.value.edit());
    }
    for (int i = 0; i < owned.getCount(); ++i) {
        owned[i]->unregisterFromRoot();
        delete owned[i];
    }
    std::lock_guard<std::mutex> lock(mChildrenMutex);
    children.clear();
}

Descriptor const* SyncExchangerTranslator::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<SyncExchangerTranslator>(
        "Tavo::SyncExchangerTranslator", &Object::getClassDescriptor,
        [](GenericDescriptor<SyncExchangerTranslator>& d) {
            d.addVirtualField<MementoData>("memento").setCustomGetter(&SyncExchangerTranslator::getMemento);
            d.addMethod("restoreObject", MethodBuilder::create(&SyncExchangerTranslator::restoreObject));
            d.addMethod("restoreAllObjects", MethodBuilder::create(&SyncExchangerTranslator::restoreAllObjects));
        });
}

Status SyncExchangerTranslator::getMemento(MementoData& memento) const {
    if (exchanger == nullptr)
        return Log::report(STATUS_FAILURE, "exchanger",
                           "Status Tavo::SyncExchangerTranslator::getMemento(ListMap<String, String> &) const",
                           kTranslatorSource, 66,
                           String::format("the memento of %0 cannot be made: it translates no exchanger", getName()));
    ExchangerId const& parts = exchanger->getId();
    if (parts.getCount() != 3)
        return Log::report(STATUS_FAILURE, "exchanger->getId().getCount() == 3",
                           "Status Tavo::SyncExchangerTranslator::getMemento(ListMap<String, String> &) const",
                           kTranslatorSource, 71,
                           String::format("the memento of %0 cannot be made: its exchanger's identifier has %1 parts, "
                                          "not 3 (driver type, driver name, name)",
                                          getName(), parts.getCount()));
    memento.insertItem(String("id"), SyncExchanger::getUniqueID(parts));
    memento.insertItem(String("type"), String("driver"));
    memento.insertItem(String("path"), getName().getObjectPath());
    memento.insertItem(String("driverType"), parts[0]);
    memento.insertItem(String("driverName"), parts[1]);
    memento.insertItem(String("uiName"), parts[2]);
    return STATUS_SUCCESS;
}

namespace {
String const* valueOf(SyncExchangerTranslator::MementoData const& memento, char const* key) {
    return memento.findValue(String(key));
}
String valueOr(SyncExchangerTranslator::MementoData const& memento, char const* key, String const& fallback) {
    String const* found = valueOf(memento, key);
    return found ? *found : fallback;
}
}  // namespace

Status SyncExchangerTranslator::restoreObject(MementoData& memento, ObjectPtr* answer) {
    if (answer == nullptr) return STATUS_FAILURE;
    *answer = ObjectPtr();
    String identifier;
    if (String const* id = valueOf(memento, "id"))
        identifier = *id;
    else if (String const* path = valueOf(memento, "path"))
        identifier = *path;
    DataPointInfo info(identifier, String());
    String const& key = info.mBaseId;
    if (key.isEmpty()) return STATUS_FAILURE;

    std::lock_guard<std::mutex> lock(mChildrenMutex);
    Link<DataPointTranslator>* entry = children.findValue(key);
    if (entry == nullptr) {
        String const* given = valueOf(memento, "direction");
        String direction = given ? *given : getDirection(key);
        if (direction.isEmpty()) return STATUS_FAILURE;
        DataPointTranslator* child = DataPointTranslator::createChild(
            *this, Name(key), key, ObjectPtr(static_cast<Object const*>(this)), direction,
            DataPointTranslator::typeOfDirection(direction), valueOr(memento, "uiName", key),
            valueOr(memento, "label", String()), valueOr(memento, "simulinkId", String()));
        if (child == nullptr) return STATUS_FAILURE;
        entry = &children.insertItem(key, Link<DataPointTranslator>(child))->value;
    }
    if (*entry) *answer = ObjectPtr(static_cast<Object const*>(entry->get()));
    return STATUS_SUCCESS;
}

Status SyncExchangerTranslator::restoreAllObjects(List<MementoData>& mementos, List<Name>* objects) {
    if (objects == nullptr)
        return Log::report(STATUS_FAILURE, "objects",
                           "Status Tavo::SyncExchangerTranslator::restoreAllObjects(List<ListMap<String, String>> "
                           "&, List<Name> *)",
                           kTranslatorSource, 124,
                           String::format("the %0 data points of %1 cannot be restored: no list was given for their names",
                                          mementos.getCount(), getName()));
    int failed = 0;
    for (int i = 0; i < mementos.getCount(); ++i) {
        ObjectPtr restored;
        if (restoreObject(mementos[i], &restored) == STATUS_FAILURE || !restored) {
            objects->pushBackItem(Name::getEmptyName());
            ++failed;
        } else {
            objects->pushBackItem(restored.getName());
        }
    }
    // Callers read the outcome per memento; a batch that restored nothing is still logged.
    if (failed > 0 && failed == mementos.getCount())
        Log::warning("%0: none of %1 data point mementos could be restored", getName(), failed);
    return STATUS_SUCCESS;
}

String SyncExchangerTranslator::getDirection(String const& baseId) const {
    if (exchanger == nullptr) return String();
    bool input = exchanger->getDataPoint(baseId, InOrOut::INPUT).instance.getData() != nullptr;
    bool output = exchanger->getDataPoint(baseId, InOrOut::OUTPUT).instance.getData() != nullptr;
    if (input && output) return String("in_out");
    if (input) return String("in");
    if (output) return String("out");
    return String();
}

int SyncExchangerTranslator::getChildCount() const {
    std::lock_guard<std::mutex> lock(mChildrenMutex);
    return children.getCount();
}

}  // namespace Tavo
