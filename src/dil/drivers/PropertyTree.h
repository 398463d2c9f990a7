// How a driver describes itself, its modules and its data points:
//  - Driver::PropertyTree: a reflected tree ("Driver::PropertyTree": fields "properties", "type",
//    "children" as List<Link<Driver::PropertyTree>>, plus Object's "name"), printed to the log,
//    saved in any object-file format and loaded back from the text format;
//  - Driver::PropertyTreeMaker: writes the same description into a Tavo::Memento tree (what the
//    catalogue hands to a driver's fillPropertyTree) with the keys "name", "type", "driverType",
//    "path", "uiName", "iconType" and, for data points, "direction", "numPoints", "dynamicPoint",
//    and collects the paths of a memento tree's data points by direction;
//  - the enumerations Driver::ETHERNET_ADAPTER, Driver::NOMINAL_FREQUENCY, Driver::EventType and
//    the adapter name parser.
//
// Ownership: a node owns the children it created (addChild) or decoded; a copy (descriptor set,
// assignment) links the same children without owning them, so destroying either tree never
// deletes the other's children twice nor takes them from the tree that owns them. A maker owns
// nothing. Thread-safety: one thread at a time; no lock.
#pragma once

#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "framework/formats/Serializer.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/Path.h"
#include "system/String.h"
#include "system/Types.h"

namespace Tavo {
class Memento;
}

namespace Driver {

class PropertyTree : public Object {
public:
    typedef ListMap<String, String, LessThan<String>> Properties;

    static String const& BoardTypeID();
    static String const& DigitalInSignalID();
    static String const& DigitalOutSignalID();
    static String const& AnalogInSignalID();
    static String const& AnalogOutSignalID();
    static String const& RawDataInSignalID();
    static String const& RawDataOutSignalID();
    static String const& DriverID();
    static String const& ModelID();
    static String const& ProtocolID();
    static String const& DataPointIdProperty();
    static String const& ExchangerIdProperty();

    // Empty properties and children, type "unknown".
    PropertyTree();
    // The object part, the properties, the type and links (not owned) to the same children.
    PropertyTree(PropertyTree const& other);
    PropertyTree& operator=(PropertyTree const& other);
    ~PropertyTree() override;

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();

    // A new node owned by this one, named under it (the naming's result is not looked at).
    PropertyTree* addChild(String const& childName);
    // Logs the subtree at the detail level, "|"-indented per level.
    void print(int level) const;
    // Writes this node and its subtree through a temporary renamed over path. 0 on success; -1,
    // logged at the error level with the tree's and the file's names, when the file could not be
    // written whole: a file already at path is then left as it was.
    Status saveToFile(Path const& path, Serializer::Format::Type format) const;
    // A new tree from a text object file (the format argument is not consulted); null when the
    // file does not decode or holds no tree. The caller owns it.
    static PropertyTree* loadFromFile(Path const& path, Serializer::Format::Type format);

    void onDeserialized() override;

    Properties properties;
    List<Link<PropertyTree>> children;
    String type;

    static bool registrator;

private:
    void deleteOwnedChildrenExcept(PropertyTree const* keep);
};

struct PropertyTreeParameters {
    struct ChildType {
        static String const& MODULE();
    };
    struct DataPointType {
        static constexpr U8 OUTPUT = 0;
        static constexpr U8 INPUT = 1;
    };
};

class PropertyTreeMaker {
public:
    // Puts "name", "type" = "driver" and "driverType" into the memento.
    PropertyTreeMaker(Tavo::Memento& memento, String const& name, String const& driverType);

    // A module child ("driverType" "Module"); a maker on it. A bad name is logged, and kept.
    PropertyTreeMaker createChildModule(String const& name, String const& displayName, String const& iconType);
    // A data point child; this maker. A bad name is logged, and kept.
    PropertyTreeMaker& addDataPoint(String const& name, U8 const& direction, int pointCount,
                                    String const& displayName, bool dynamicPoint, String const& iconType);
    // Puts (replaces) the pair.
    PropertyTreeMaker& addInfo(String const& key, String const& value);
    // Adds each data point's "path" to the list of its "direction", depth first.
    static void getDataPointsList(Tavo::Memento const& memento, ListMap<String, List<String>, LessThan<String>>& points,
                                  String const& text, int level);
    void print() const;

    Tavo::Memento& getMemento() const { return mMemento; }

private:
    Tavo::Memento& mMemento;
};

#define DRIVER_ENUM_VALUE(Type_)                                                     \
    Type_() : data(static_cast<Type>(0)) {}                                          \
    Type_(Type value) : data(value) {}                                               \
    operator Type() const { return data; }                                           \
    static Descriptor const* getClassDescriptor();                                   \
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }         \
    Type data;                                                                       \
    static bool registrator

struct ETHERNET_ADAPTER {
    enum Type : I32 {
        eth0 = 0, eth1, eth2, eth3, eth4, eth5, eth6, eth7, eth8, eth9, eth10, eth11, eth12, eth13, eth14, eth15,
        eth16, eth17, eth18, eth19, eth20, eth21, eth22, eth23, eth24, eth25, eth26, eth27, eth28, eth29, eth30,
        eth31, lo = 32, wlan0 = 33
    };
    DRIVER_ENUM_VALUE(ETHERNET_ADAPTER);
};

struct NOMINAL_FREQUENCY {
    enum Type : I32 { _50_Hz = 50, _60_Hz = 60 };
    NOMINAL_FREQUENCY() : data(_50_Hz) {}
    NOMINAL_FREQUENCY(Type value) : data(value) {}
    operator Type() const { return data; }
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    Type data;
    static bool registrator;
};

struct EventType {
    enum Type : I32 {
        NO_EVENT = 0,
        ASYNC_SHARED_MEM_OPEN,
        ASYNC_CONFIG_DONE,
        SYNC_FIFO_INITIALIZED,
        ASYNC_PROCESS_STOPPED,
        SYNC_STOP_PROCESS,
        ASYNC_INIT_DONE
    };
    DRIVER_ENUM_VALUE(EventType);
};

#undef DRIVER_ENUM_VALUE

// The adapter of an interface name ("eth0".."eth31", "lo", "wlan0"); eth0 for any other name.
ETHERNET_ADAPTER::Type parseEthAdapterFromString(String const& name);

}  // namespace Driver
