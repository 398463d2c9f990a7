// Tavo::SyncExchangerTranslator: the reflected object through which an exchanger is saved as a
// memento and the data point translators of its points are restored. The exchange manager makes
// one per exchanger, as its child named "<unique id>/translator", and sets `exchanger`.
// Reached by name (locally or over the object protocols):
//  - field "memento" (read only): the exchanger memento {"id": "A;B;C", "type": "driver",
//    "path": the translator's object path, "driverType": A, "driverName": B, "uiName": C};
//  - "restoreObject"(memento, ObjectPtr*): the data point translator of the memento's base
//    identifier, created on first use as a child of this translator (direction from "direction"
//    or asked of the exchanger; kind "parameter" for "in", else "acquisition source");
//  - "restoreAllObjects"(mementos, List<Name>*): the same per memento, one name each (empty on
//    failure).
// Note: the key "path" of the exchanger memento is the translator's object path, while a data
// point memento's "path" is the point's identifier.
//
// Thread-safety: restores may come from several object-server threads at once; `children` is
// guarded by a mutex of the translator's own (never taken on the real-time thread).
// Ownership: the translator owns the data point translators it links from `children` and deletes
// them when it goes; it does not own `exchanger`.
#pragma once

#include <mutex>

#include "dil/datapoints/DataPointTranslator.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectPtr.h"
#include "system/HashMap.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/Name.h"
#include "system/String.h"

namespace Tavo {

class SyncExchanger;

class SyncExchangerTranslator : public Object {
public:
    typedef ListMap<String, String, LessThan<String>> MementoData;
    typedef HashMap<String, Link<DataPointTranslator>> Children;

    SyncExchangerTranslator();
    // The object part, the exchanger pointer and new links to the same data point translators.
    SyncExchangerTranslator(SyncExchangerTranslator const& other);
    SyncExchangerTranslator& operator=(SyncExchangerTranslator const& other);
    ~SyncExchangerTranslator() override;

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();

    // Adds the exchanger memento (present keys keep their values). -1 (reported, map untouched)
    // without an exchanger or when its id does not have exactly three parts.
    Status getMemento(MementoData& memento) const;
    // -1 for a null answer, an empty base identifier, or no direction for a new point.
    Status restoreObject(MementoData& memento, ObjectPtr* answer);
    // Appends one name per memento; 0 whatever the single restores gave, -1 (reported) for a null
    // list.
    Status restoreAllObjects(List<MementoData>& mementos, List<Name>* objects);
    // "in_out", "in", "out" or "" as the exchanger knows the point.
    String getDirection(String const& baseId) const;

    int getChildCount() const;

    SyncExchanger* exchanger;
    Children children;

    static bool registrator;

private:
    mutable std::mutex mChildrenMutex;
};

}  // namespace Tavo
