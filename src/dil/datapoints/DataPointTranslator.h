// Tavo::DataPointTranslator: the object-tree node that stands for one data point restored from a
// memento: how the point was described (identifier, direction, kind, display name, label, block
// identifier) and which translator handles it. It publishes two read-only reflected fields,
// "memento" (the point's own memento) and "handlerMemento" (its handler's "memento"), read by
// name locally or remotely. The restoring translators create one per base name as their child,
// with themselves as handler (createChild).
//
// Memento keys: "type", "path" and "id" (both the identifier), "direction", "uiName", and "label"
// and "simulinkId" when they are not empty.
//
// Ownership: a child of its creator in the object tree; its descriptor's deleteInstance leaves
// the tree before freeing it. The handler handle is shared, never owned. Thread-safety: the
// fields do not change after construction, so reads need no lock; "handlerMemento" goes through
// the handle, which may reach another process (it blocks on that request).
#pragma once

#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectPtr.h"
#include "system/ListMap.h"
#include "system/Name.h"
#include "system/String.h"

namespace Tavo {

typedef String DataPointId;

class DataPointTranslator : public Object {
public:
    typedef ListMap<String, String, LessThan<String>> MementoData;

    // Empty texts, no handler.
    DataPointTranslator();
    DataPointTranslator(DataPointId const& anId, ObjectPtr const& aHandler, String const& aDirection,
                        String const& aType, String const& anUiName, String const& aLabel,
                        String const& aSimulinkId);
    ~DataPointTranslator() override;

    Descriptor const* getDescriptor() const override;
    // "Tavo::DataPointTranslator", superclass Object, virtual fields "memento" and
    // "handlerMemento" (read only).
    static Descriptor const* getClassDescriptor();

    // Adds the point's memento; a key the map holds keeps its value. Always 0.
    Status getMemento(MementoData& memento) const;
    // The handler's "memento" into memento; -1 without a usable handler (memento untouched),
    // else the status of the read.
    Status getHandlerMemento(MementoData& memento) const;

    // A new translator as a child of parent under the name; null (parent untouched) when memory
    // runs out. The caller names it by the identifier.
    static DataPointTranslator* createChild(Object const& parent, Name const& childName, DataPointId const& anId,
                                            ObjectPtr const& aHandler, String const& aDirection,
                                            String const& aType, String const& anUiName, String const& aLabel,
                                            String const& aSimulinkId);
    // The kind of a point of that direction: "parameter" for "in", else "acquisition source".
    static String typeOfDirection(String const& aDirection);

    DataPointId id;
    ObjectPtr handler;
    String direction;
    String type;
    String uiName;
    String label;
    String simulinkId;

    static bool registrator;
};

}  // namespace Tavo
