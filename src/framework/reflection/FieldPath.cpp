#include "framework/reflection/FieldPath.h"

#include <climits>

#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/descriptors/ListMapBaseDescriptor.h"
#include "framework/descriptors/PairBaseDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "system/Log.h"

namespace {

bool isObjectType(Descriptor const* type)
{
    return type != nullptr && type->isADescriptor(Object::getClassDescriptor());
}

// The text from pos up to the next '/' (or the end) and the position after that '/' (the end
// when there is none).
String takeUntilSlash(String const& path, int pos, int& next)
{
    int slash = path.findIndexOfFirst('/', pos);
    if (slash < 0) {
        next = path.getCount();
        return path.mid(pos);
    }
    next = slash + 1;
    return path.mid(pos, slash - pos);
}

// Moves a counted scope over the walker's nesting depth.
class NestingScope {
public:
    explicit NestingScope(int& depth) : mDepth(depth) { ++mDepth; }
    ~NestingScope() { --mDepth; }
    NestingScope(NestingScope const&) = delete;
    NestingScope& operator=(NestingScope const&) = delete;

private:
    int& mDepth;
};

}  // namespace

FieldInstance::FieldInstance()
    : object(nullptr), field(nullptr), listItemIndex(-1), validableField(nullptr), structuralField(nullptr)
{
}

FieldInstance::FieldInstance(Object const* start) : FieldInstance()
{
    set(start);
}

FieldInstance::FieldInstance(Instance const& start) : FieldInstance()
{
    set(start);
}

FieldInstance::FieldInstance(Object const* start, String const& path) : FieldInstance(start)
{
    moveToField(path);
}

FieldInstance::FieldInstance(Instance const& start, String const& path) : FieldInstance(start)
{
    moveToField(path);
}

bool FieldInstance::set(Object const* start)
{
    object = const_cast<Object*>(start);
    instance = start ? Instance(start, start->getDescriptor()) : Instance();
    field = nullptr;
    listItemIndex = -1;
    structuralField = nullptr;
    return true;
}

bool FieldInstance::set(Object const* start, String const& path)
{
    set(start);
    return moveToField(path);
}

bool FieldInstance::set(Instance const& start)
{
    object = nullptr;
    instance = start;
    field = nullptr;
    markInstance(start);
    return true;
}

void FieldInstance::markInstance(Instance const& start)
{
    Descriptor const* type = start.getType();
    if (type == nullptr) return;
    if (type->isGenericDescriptor()) genericParent = start;
    if (isObjectType(type) && start.getData() != nullptr) object = start.edit<Object>();
}

bool FieldInstance::moveToField(String const& path)
{
    if (path.isEmpty() || mDepth >= TAVO_FIELD_PATH_MAX_NESTING) return false;
    NestingScope nesting(mDepth);
    bool result = walk(path);
    if (mPendingPath == &path) {
        validableInstancePath = path.mid(mPendingPos);
        mPendingPath = nullptr;
    }
    return result;
}

bool FieldInstance::walk(String const& path)
{
    int pos = 0;
    for (;;) {
        Descriptor const* type = instance.getType();
        if (type == nullptr) return false;
        int next = pos;
        bool done = false;
        bool stepped;
        if (type->isMapArray())
            stepped = keyStep(path, pos, next, done);
        else if (type->isArray())
            stepped = indexStep(path, pos, next, done);
        else
            stepped = fieldStep(path, pos, next, done);
        if (!stepped) return false;
        if (done || next >= path.getCount()) return true;
        // Every step that continues consumed at least one character, so the walk ends.
        if (next <= pos) return false;
        pos = next;
    }
}

bool FieldInstance::keyStep(String const& path, int pos, int& next, bool& done)
{
    ListMapBaseDescriptor const* map = dynamic_cast<ListMapBaseDescriptor const*>(instance.getType());
    if (map == nullptr || instanceField.isNull()) return false;
    PairBaseDescriptor const* entryType = dynamic_cast<PairBaseDescriptor const*>(map->getItemDescriptor());
    if (entryType == nullptr) return false;
    // Only maps keyed by text can be entered: the key below is handed over as a String.
    if (entryType->getChildType(String("key")) != StringDescriptor::unique()) return false;
    String key;
    int slash = path.findIndexOfFirst('/', pos);
    if (slash <= pos) {
        key = path.mid(pos);
        done = true;
    } else {
        key = path.mid(pos, slash - pos);
        next = slash + 1;
    }
    if (key.isEmpty()) return false;
    Instance entry;
    if (!map->getInstanceItem(instanceField, &key, entry) || entry.getType() == nullptr) return false;
    parent = entry;
    Instance value;
    if (!entryType->getValueInstance(entry, value)) return false;
    instance = value;
    field = entryType->field_value;
    instanceField = value;
    listItemIndex = -1;
    return true;
}

bool FieldInstance::indexStep(String const& path, int pos, int& next, bool& done)
{
    listItemIndex = -1;
    ListBasedDescriptor const* list = dynamic_cast<ListBasedDescriptor const*>(instance.getType());
    if (list == nullptr || instanceField.isNull()) return false;
    // The whole run of digits is the index ("02" is item 2), and it must end the step.
    int n = path.getCount();
    int i = pos;
    long long value = 0;
    while (i < n && path[i] >= '0' && path[i] <= '9') {
        value = value * 10 + (path[i] - '0');
        if (value > INT_MAX) return false;
        ++i;
    }
    if (i == pos) return false;
    if (i < n && path[i] != '/') return false;
    Instance item;
    if (!list->getListItemInstance(instanceField, static_cast<int>(value), item)) return false;
    listItemIndex = static_cast<Integer>(value);
    instance = item;
    if (i + 1 >= n) {
        // Ends at the index: instanceField still holds the list.
        done = true;
        return true;
    }
    next = i + 1;
    instanceField = item;
    return true;
}

bool FieldInstance::fieldStep(String const& path, int pos, int& next, bool& done)
{
    Descriptor const* type = instance.getType();
    if (type == nullptr || instance.isNull()) return false;
    String name = takeUntilSlash(path, pos, next);
    bool restEmpty = next >= path.getCount();
    listItemIndex = -1;
    Field const* found = type->getField(name);
    // The current value holds its object elsewhere (a polymorphic holder, or a link reached as
    // a list item): look in the held object.
    if (found == nullptr && (type->isPolymorphicItem() || type->isLink())) {
        ReferencedItemBaseDescriptor const* holder = dynamic_cast<ReferencedItemBaseDescriptor const*>(type);
        if (holder == nullptr) return false;
        Instance held = holder->getReferencedItem(instance.getData());
        if (held.isNull() || held.getType() == nullptr) return false;
        instance = held;
        type = held.getType();
        found = type->getField(name);
    }
    if (type->isGenericDescriptor()) {
        genericParent = instance;
        validableField = found;
        // Kept as a position: copying the rest at every step would make long paths quadratic.
        mPendingPath = &path;
        mPendingPos = next;
    }
    if (found == nullptr) return false;
    // A virtual field has no storage: nothing can follow it, not even a link to cross.
    if (found->isVirtualField() && !restEmpty) return false;

    Descriptor const* fieldType = found->getType();
    if (fieldType != nullptr && (fieldType->isLink() || fieldType->isPolymorphicItem()) && !restEmpty) {
        ReferencedItemBaseDescriptor const* holder = dynamic_cast<ReferencedItemBaseDescriptor const*>(fieldType);
        if (holder == nullptr) return false;
        Instance target = holder->getReferencedItem(found->getInstance(instance.getData()));
        if (target.isNull() || target.getType() == nullptr) return false;
        set(target);
        return true;
    }

    parent = instance;
    if (isObjectType(type) && instance.getData() != nullptr) object = instance.edit<Object>();
    field = found;
    if (found->structural && structuralField == nullptr) structuralField = found;
    if (found->getRouter() != nullptr) {
        done = true;
        return found->getFieldInstance(path.mid(next), *this);
    }
    Instance member = found->getMemberInstance(instance);
    instance = member;
    instanceField = member;
    done = restEmpty;
    return true;
}

bool Field::getFieldInstance(String const& rest, FieldInstance& fieldInstance) const
{
    if (router != nullptr) return router->route(rest, fieldInstance);
    Instance member = getMemberInstance(fieldInstance.getInstance());
    fieldInstance.setCurrent(member);
    fieldInstance.setInstanceField(member);
    if (rest.isEmpty()) return true;
    return fieldInstance.moveToField(rest);
}

Instance Instance::getSubInstance(String const& path) const
{
    FieldInstance walker(*this);
    if (!walker.moveToField(path)) return Instance();
    return walker.getInstance();
}

Status Object::getFieldInstance(String const& path, Instance const& output) const
{
    FieldInstance walker(this);
    if (!walker.moveToField(path)) return STATUS_FAILURE;
    Field const* field = walker.getField();
    if (field == nullptr) return STATUS_FAILURE;
    if (field->getInstance(walker.getParent(), output) == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "field->getInstance(obj, data)",
                           "Status Object::getFieldInstance(const String &, const Instance &) const",
                           "ComponentCommon/Framework/Object", __LINE__,
                           String::format("the field %0 of %1 could not be read", path, name));
    return STATUS_SUCCESS;
}

Status Object::setFieldInstance(String const& path, Instance const& value)
{
    FieldInstance walker(this);
    if (!walker.moveToField(path)) return STATUS_FAILURE;
    Field const* field = walker.getField();
    if (field == nullptr) return STATUS_FAILURE;
    if (field->setInstance(walker.getParent(), value) == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "field->setInstance(obj, data)",
                           "Status Object::setFieldInstance(const String &, const Instance &)",
                           "ComponentCommon/Framework/Object", __LINE__,
                           String::format("the field %0 of %1 did not take the value", path, name));
    return STATUS_SUCCESS;
}

Instance Objects::getInstance(String const& text) const
{
    String objectName = text;
    String path;
    int dollar = text.findIndexOfFirst('$');
    if (dollar >= 1) {
        objectName = text.left(dollar);
        path = text.mid(dollar + 1);
    }
    Object* found = getObject(Name(objectName));
    if (found == nullptr) return Instance();
    FieldInstance walker(found);
    if (!path.isEmpty() && !walker.moveToField(path)) return Instance();
    return walker.getInstance();
}
