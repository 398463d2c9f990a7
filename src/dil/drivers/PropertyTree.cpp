#include "dil/drivers/PropertyTree.h"

#include "dil/exchangers/ExchangerEnum.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Memento.h"
#include "system/Conversions.h"
#include "system/Log.h"

namespace Driver {

// Built on first use, so no unit's start-up depends on another's.
#define DRIVER_CONSTANT(Function, Text)  \
    String const& Function() {           \
        static String const value(Text); \
        return value;                    \
    }

DRIVER_CONSTANT(PropertyTree::BoardTypeID, "Board")
DRIVER_CONSTANT(PropertyTree::DigitalInSignalID, "DigitalIn")
DRIVER_CONSTANT(PropertyTree::DigitalOutSignalID, "DigitalOut")
DRIVER_CONSTANT(PropertyTree::AnalogInSignalID, "AnalogIn")
DRIVER_CONSTANT(PropertyTree::AnalogOutSignalID, "AnalogOut")
DRIVER_CONSTANT(PropertyTree::RawDataInSignalID, "RawDataIn")
DRIVER_CONSTANT(PropertyTree::RawDataOutSignalID, "RawDataOut")
DRIVER_CONSTANT(PropertyTree::DriverID, "Driver")
DRIVER_CONSTANT(PropertyTree::ModelID, "Model")
DRIVER_CONSTANT(PropertyTree::ProtocolID, "Protocol")
DRIVER_CONSTANT(PropertyTree::DataPointIdProperty, "__SEM_Datapoint_Id")
DRIVER_CONSTANT(PropertyTree::ExchangerIdProperty, "__SEM_Exchanger_Id")
DRIVER_CONSTANT(PropertyTreeParameters::ChildType::MODULE, "Module")
#undef DRIVER_CONSTANT

bool PropertyTree::registrator = PropertyTree::getClassDescriptor() != nullptr;
bool ETHERNET_ADAPTER::registrator = ETHERNET_ADAPTER::getClassDescriptor() != nullptr;
bool NOMINAL_FREQUENCY::registrator = NOMINAL_FREQUENCY::getClassDescriptor() != nullptr;
bool EventType::registrator = EventType::getClassDescriptor() != nullptr;

Descriptor const* ETHERNET_ADAPTER::getClassDescriptor() {
    return ExchangerEnumDescriptor<ETHERNET_ADAPTER>::getInstance(
        "Driver::ETHERNET_ADAPTER",
        "eth0 = 0, eth1 = 1, eth2 = 2, eth3 = 3, eth4 = 4, eth5 = 5, eth6 = 6, eth7 = 7, eth8 = 8, eth9 = 9, "
        "eth10 = 10, eth11 = 11, eth12 = 12, eth13 = 13, eth14 = 14, eth15 = 15, eth16 = 16, eth17 = 17, "
        "eth18 = 18, eth19 = 19, eth20 = 20, eth21 = 21, eth22 = 22, eth23 = 23, eth24 = 24, eth25 = 25, "
        "eth26 = 26, eth27 = 27, eth28 = 28, eth29 = 29, eth30 = 30, eth31 = 31, lo = 32, wlan0 = 33");
}

Descriptor const* NOMINAL_FREQUENCY::getClassDescriptor() {
    return ExchangerEnumDescriptor<NOMINAL_FREQUENCY>::getInstance("Driver::NOMINAL_FREQUENCY",
                                                                   "_50_Hz = 50, _60_Hz = 60");
}

Descriptor const* EventType::getClassDescriptor() {
    return ExchangerEnumDescriptor<EventType>::getInstance(
        "Driver::EventType",
        "NO_EVENT = 0, ASYNC_SHARED_MEM_OPEN, ASYNC_CONFIG_DONE, SYNC_FIFO_INITIALIZED, ASYNC_PROCESS_STOPPED, "
        "SYNC_STOP_PROCESS, ASYNC_INIT_DONE");
}

ETHERNET_ADAPTER::Type parseEthAdapterFromString(String const& name) {
    for (int i = 0; i <= 31; ++i)
        if (name == String::format("eth%0", i)) return static_cast<ETHERNET_ADAPTER::Type>(i);
    if (name == "lo") return ETHERNET_ADAPTER::lo;
    if (name == "wlan0") return ETHERNET_ADAPTER::wlan0;
    return ETHERNET_ADAPTER::eth0;
}

// --- PropertyTree ---

PropertyTree::PropertyTree() : type("unknown") {}

PropertyTree::PropertyTree(PropertyTree const& other)
    : Object(other), properties(other.properties), children(other.children), type(other.type) {
    for (Link<PropertyTree>& child : children) child.owner = nullptr;
}

PropertyTree& PropertyTree::operator=(PropertyTree const& other) {
    if (this == &other) return *this;
    deleteOwnedChildrenExcept(&other);
    Object::operator=(other);
    properties = other.properties;
    children = other.children;
    for (Link<PropertyTree>& child : children) child.owner = nullptr;
    type = other.type;
    return *this;
}

PropertyTree::~PropertyTree() { deleteOwnedChildrenExcept(nullptr); }

void PropertyTree::deleteOwnedChildrenExcept(PropertyTree const* keep) {
    List<PropertyTree*> owned;
    for (Link<PropertyTree> const& child : children) {
        if (child.owner != this || !child) continue;
        bool kept = false;
        if (keep != nullptr)
            for (Link<PropertyTree> const& other : keep->children) kept = kept || other.get() == child.get();
        if (!kept) owned.pushBackItem(child.edit());
    }
    children.clear();
    for (PropertyTree* child : owned) safeDelete(child);
}

Descriptor const* PropertyTree::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<PropertyTree>("Driver::PropertyTree", &Object::getClassDescriptor,
                                   [](GenericDescriptor<PropertyTree>& d) {
                                       d.addField("properties", &PropertyTree::properties);
                                       d.addField("type", &PropertyTree::type);
                                       d.addField("children", &PropertyTree::children);
                                   });
}

PropertyTree* PropertyTree::addChild(String const& childName) {
    PropertyTree* child = new (std::nothrow) PropertyTree();
    if (child == nullptr) return nullptr;
    child->parent = static_cast<Object const*>(this);
    (void)child->setName(Name(childName));
    Link<PropertyTree>* entry = children.pushBackItem(Link<PropertyTree>(child));
    if (entry == nullptr) {
        safeDelete(child);
        return nullptr;
    }
    entry->owner = this;
    return child;
}

void PropertyTree::onDeserialized() {
    for (Link<PropertyTree>& child : children) child.owner = this;
}

void PropertyTree::print(int level) const {
    if (level == 0) Log::debug("%0", getName().getShortName());
    String prefix("|");
    for (int i = 0; i < level; ++i) prefix = String("|   ") + prefix;
    int count = properties.getCount();
    int index = 0;
    for (auto const& property : properties) {
        char const* format = ++index < count ? "%0 |- %1 = %2" : "%0 `- %1 = %2";
        Log::debug(format, prefix, property.index, property.value);
    }
    for (Link<PropertyTree> const& child : children) {
        if (!child) continue;
        Log::debug("%0\n%0-- %1", prefix, child->getName().getShortName());
        child->print(level + 1);
    }
}

Status PropertyTree::saveToFile(Path const& path, Serializer::Format::Type format) const {
    Serializer serializer;
    serializer.setFormat(format);
    // The serializer writes a synced temporary and renames it over the file only when whole.
    if (serializer.save(Instance(const_cast<PropertyTree*>(this), getDescriptor()), path, nullptr) == STATUS_SUCCESS)
        return STATUS_SUCCESS;
    Log::error("Property tree %0 not saved to %1: the file could not be written whole (a full or failing disk, or "
               "a folder that cannot be written)",
               getName().getShortName(), path);
    return STATUS_FAILURE;
}

PropertyTree* PropertyTree::loadFromFile(Path const& path, Serializer::Format::Type) {
    return InstanceLoader<PropertyTree>::loadFromFile(path, String("text"));
}

// --- PropertyTreeMaker ---

namespace {
bool isBadName(String const& name) { return name.isEmpty() || name.contains('/'); }

String joined(Tavo::Memento const& parent, char const* key, String const& part) {
    String const* above = parent.getData().findValue(String(key));
    if (above == nullptr) return part;
    return *above + String("/") + part;
}
}  // namespace

PropertyTreeMaker::PropertyTreeMaker(Tavo::Memento& memento, String const& name, String const& driverType)
    : mMemento(memento) {
    mMemento.put(String("name"), name);
    mMemento.put(String("type"), String("driver"));
    mMemento.put(String("driverType"), driverType);
}

PropertyTreeMaker PropertyTreeMaker::createChildModule(String const& name, String const& displayName,
                                                       String const& iconType) {
    if (isBadName(name)) Log::error("Error in PropertyTree child module name (%0)", name);
    Tavo::Memento* child = mMemento.createChild(Name(name));
    String shown = displayName.isEmpty() ? name : displayName;
    child->put(String("path"), joined(mMemento, "path", name));
    child->put(String("uiName"), joined(mMemento, "uiName", shown));
    child->put(String("iconType"), iconType);
    return PropertyTreeMaker(*child, name, PropertyTreeParameters::ChildType::MODULE());
}

PropertyTreeMaker& PropertyTreeMaker::addDataPoint(String const& name, U8 const& direction, int pointCount,
                                                   String const& displayName, bool dynamicPoint,
                                                   String const& iconType) {
    if (isBadName(name)) Log::error("Error in PropertyTree datapoint name (%0)", name);
    Tavo::Memento* child = mMemento.createChild(Name(name));
    String shown = displayName.isEmpty() ? name : displayName;
    child->put(String("name"), name);
    child->put(String("direction"),
               String(direction == PropertyTreeParameters::DataPointType::INPUT ? "in" : "out"));
    child->put(String("path"), joined(mMemento, "path", name));
    child->put(String("numPoints"), String::format("%0", pointCount));
    child->put(String("dynamicPoint"), String(dynamicPoint ? "yes" : "no"));
    child->put(String("iconType"), iconType);
    child->put(String("uiName"), joined(mMemento, "uiName", shown));
    return *this;
}

PropertyTreeMaker& PropertyTreeMaker::addInfo(String const& key, String const& value) {
    mMemento.put(key, value);
    return *this;
}

void PropertyTreeMaker::getDataPointsList(Tavo::Memento const& memento,
                                          ListMap<String, List<String>, LessThan<String>>& points,
                                          String const& text, int level) {
    String direction;
    for (auto const& entry : memento.getData()) {
        if (entry.index == "driverType") break;
        if (entry.index == "direction") {
            direction = entry.value;
        } else if (entry.index == "path" && !direction.isEmpty()) {
            List<String>* list = points.findValue(direction);
            if (list == nullptr) list = &points.insertItem(direction, List<String>())->value;
            list->pushBackItem(entry.value);
        }
    }
    for (Link<Tavo::Memento> const& child : memento.getChildren())
        if (child) getDataPointsList(*child.get(), points, text, level + 1);
}

void PropertyTreeMaker::print() const { mMemento.print(String("name"), 0); }

}  // namespace Driver
