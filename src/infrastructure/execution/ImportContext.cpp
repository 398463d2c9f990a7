#include "infrastructure/execution/ImportContext.h"

#include "framework/reflection/ObjectsList.h"
#include "system/List.h"
#include "system/Log.h"

ImportContext::ImportContext() : ImportContext(nullptr) {}

ImportContext::ImportContext(Object* parent) : finalParent(parent), copyAppendix("_copy"), topNameReplaced(false)
{
    // Anchored at the index (not the final parent) so the load lands there first; items is
    // unnamed, so read names stay as the document gives them.
    set(&items, String());
}

void ImportContext::onAllObjectsDeserialized()
{
    if (finalParent == nullptr) return;
    List<Object*> imported;
    List<Object*> dropped;
    ObjectsInternal::ObjectsList const& index = items.getItems();
    for (auto const* e = index.getBegin(); e != index.getEnd(); ++e)
        if (Object* o = e->getObject()) imported.pushBackItem(o);
    if (!imported.isEmpty() && oldTopName.isEmpty()) oldTopName = imported[0]->getName().getBaseName();

    for (Object* object : imported) {
        Name const& own = object->getName();
        bool absolute = !own.getOwnerHost().isEmpty();
        String target;
        if (!absolute) {
            target = finalParent->getName().getFullName();
            target += "/";
            String full = own.getFullName();
            if (!oldTopName.isEmpty() && !newName.isEmpty() && !(oldTopName == newName)) {
                full.replace(oldTopName, newName);
                topNameReplaced = true;
            }
            target += full;
        } else {
            target = own.getFullName();
        }
        Object* existing = finalParent->getObject(Name(target));
        bool place = true;
        if (existing != nullptr && existing != object) {
            if (object->placeholder) {
                object->replaceWith(existing);
                place = false;
                // A placeholder a decoder made for this import: nothing reaches it any more.
                if (object->parent.get() == &items) dropped.pushBackItem(object);
            } else if (existing->placeholder) {
                existing->replaceWith(object);
            } else if (absolute && !Name(target).getObjectPath().contains(finalParent->getName().getObjectPath())) {
                object->replaceWith(existing);
                place = false;
            } else {
                for (int i = 0; i < maxAppend && finalParent->getObject(Name(target)) != nullptr; ++i)
                    target += copyAppendix;
            }
        }
        if (!place) continue;
        if (object->parent.getName().isEmpty()) object->parent = finalParent;
        object->setName(Name(target));
    }
    items.getItems().clear();
    for (Object* object : dropped) {
        object->unregisterFromRoot();
        delete object;
    }
}

void ImportContext::print()
{
    Log::debug("Registered objects:");
    ObjectsInternal::ObjectsList const& index = items.getItems();
    for (auto const* e = index.getBegin(); e != index.getEnd(); ++e)
        if (Object* o = e->getObject())
            Log::debug("  - %0 %1", o->getName(), String(o->placeholder ? " [placeholder]" : ""));
}
