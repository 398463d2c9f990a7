// The root object: construction, the command table binding, the LOCAL search and the console
// commands "root", "create", "delete", "search" and "run" ("get" and "set": GetSetCommands.cpp).
#include "framework/reflection/RootObjects.h"

#include "framework/descriptors/LinkBasedDescriptor.h"
#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/formats/LinkObjectTranslator.h"
#include "framework/formats/ListItemObjectTranslator.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "system/Log.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"
#include "system/StringStream.h"

bool RootObjects::registrator = RootObjects::getClassDescriptor() != nullptr;

namespace {

char const* const kRootFunction = "Status RootObjects::processRootCommand(const List<String> &, String &)";
char const* const kDeleteFunction = "Status RootObjects::processDeleteCommand(const List<String> &, String &)";
char const* const kSetCommandsFunction = "Status RootObjects::setCommands()";
char const* const kCreateUsage =
    "usage: create <name> <format> <text> | create <name> <field> <format> <text> | create <name> <field> <text>";

void appendLine(String& result, String const& line)
{
    result += line;
    result += '\n';
}

bool isSupportedFormat(String const& word)
{
    return word == "json" || word == "text" || word == "xml";
}

// Loads the top-level object of "create": only classes that derive from Object and are creatable
// from outside, made through the registry's checked creation.
class CreatedObjectTranslator : public InstanceTranslator<Object> {
public:
    explicit CreatedObjectTranslator(Context* context) : InstanceTranslator<Object>(context) {}

    bool checkTopInstanceType(Descriptor const* descriptor) override
    {
        return descriptor != nullptr && descriptor->isADescriptor(Object::getClassDescriptor()) &&
               InstanceTranslator<Object>::checkTopInstanceType(descriptor);
    }
    void* getNewTopInstance(Descriptor const* descriptor) override
    {
        if (descriptor == nullptr) return nullptr;
        String typeName = descriptor->name.toString();
        // A descriptor that is not the one registered under its name is never created by name.
        if (Descriptors::get(typeName) != descriptor) return nullptr;
        Instance made;
        if (Descriptors::createInstance(typeName, Object::getClassDescriptor(), made) != STATUS_SUCCESS) return nullptr;
        return made.getData();
    }
    // Values inside the object's fields: the decoder has checked them against the declared class.
    void* getNewNestedInstance(Descriptor const* descriptor) override
    {
        return InstanceTranslator<Object>::getNewTopInstance(descriptor);
    }
};

// Collects, for "search", the full names of the indexed objects of a class.
struct SearchCollector {
    Descriptor const* criteria;
    Descriptor const* objectClass;
    List<String> names;

    void visit(Object* object)
    {
        Descriptor const* type = object ? object->getDescriptor() : nullptr;
        if (type == nullptr || !type->isADescriptor(objectClass)) return;
        if (type->name == criteria->name || type->isADescriptor(criteria)) names.pushBackItem(object->name.getFullName());
    }
};

// Reads the linked-objects mode word: "0", "1" or "2".
bool parseLinkedObjectsMode(String const& word, Serializer::LinkedObjects::Type& mode)
{
    if (word == "0") mode = Serializer::LinkedObjects::DONT_EXPORT;
    else if (word == "1") mode = Serializer::LinkedObjects::EXPORT_LIST;
    else if (word == "2") mode = Serializer::LinkedObjects::EXPORT_INLINE;
    else return false;
    return true;
}

}  // namespace

// --- construction ---

RootObjects::RootObjects()
{
    initialize();
}

RootObjects::RootObjects(String const& rootName) : Objects(rootName)
{
    initialize();
}

RootObjects::~RootObjects()
{
    // A later root may have taken the LOCAL search; only this root's own one is withdrawn.
    ObjectPtrsManager::SearchCallback mine(this, &RootObjects::localPointerSearch);
    ObjectPtrsManager::SearchCallback const* current =
        ObjectPtrsManager::getCallbacks().findValue(ObjectPtrsManager::Protocol::LOCAL);
    if (current != nullptr && *current == mine) ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::LOCAL);
    // The commands leave the table as they are destroyed (only entries still their own).
}

Descriptor const* RootObjects::getDescriptor() const
{
    return getClassDescriptor();
}

Descriptor const* RootObjects::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<RootObjects>("RootObjects", &Objects::getClassDescriptor,
                                  [](GenericDescriptor<RootObjects>& d) {
                                      // A new root would take over the console and the local search.
                                      d.setCreatableFromOutside(false);
                                  });
}

void RootObjects::initialize()
{
    // Only what this root provides is replaced: commands others entered ("save", "type" ...) and
    // the REMOTE and MEMORY searches of the servers stay.
    Descriptors::resetCommands();
    setCommands();
    ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::LOCAL);
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(this, &RootObjects::localPointerSearch),
                                              ObjectPtrsManager::Protocol::LOCAL);
}

Status RootObjects::setCommands()
{
// The report names the failed binding as it is written here, then the command in plain words.
#define TAVO_BIND_ROOT_COMMAND(member, word, handler)                                                \
    if (member.set(word, this, &RootObjects::handler) != STATUS_SUCCESS)                           \
        return Log::report(STATUS_FAILURE, #member ".set(\"" word "\", this, &RootObjects::" #handler ")", \
                           kSetCommandsFunction, __FILE__, __LINE__,                                  \
                           "the root's command \"" word "\" could not be registered");
    TAVO_BIND_ROOT_COMMAND(getRootCommand, "root", processRootCommand)
    TAVO_BIND_ROOT_COMMAND(getCommand, "get", processGetCommand)
    TAVO_BIND_ROOT_COMMAND(setCommand, "set", processSetCommand)
    TAVO_BIND_ROOT_COMMAND(createCommand, "create", processCreateCommand)
    TAVO_BIND_ROOT_COMMAND(deleteCommand, "delete", processDeleteCommand)
    TAVO_BIND_ROOT_COMMAND(searchCommand, "search", processSearchCommand)
    TAVO_BIND_ROOT_COMMAND(runCommand, "run", processRunCommand)
#undef TAVO_BIND_ROOT_COMMAND
    return STATUS_SUCCESS;
}

bool RootObjects::localPointerSearch(Name const& objectName, ObjectPtr& pointer)
{
    return ObjectPtrsManager::searchObjects(this, objectName, pointer);
}

String RootObjects::getNewObjectName(InstanceTranslator<Object> const& translator) const
{
    return translator.created != nullptr ? translator.created->name.getFullName() : String();
}

// --- "root" ---

Status RootObjects::processRootCommand(List<String> const& args, String& result)
{
    int count = args.getCount();
    // The network side adds the linked-objects mode as a third word.
    if (count < 1 || count > 3) {
        appendLine(result, "usage: root [<format>] [<linkedObjectsMode>]");
        return STATUS_FAILURE;
    }
    Serializer::LinkedObjects::Type mode = Serializer::LinkedObjects::DONT_EXPORT;
    if (count == 3 && !parseLinkedObjectsMode(args[2], mode)) {
        appendLine(result, String::format("invalid linked objects mode: %0", args[2]));
        return STATUS_FAILURE;
    }
    Instance instance(this, getDescriptor());
    Serializer serializer;
    if (count >= 2) serializer.setFormat(args[1]);
    serializer.setLinkedObjects(mode);
    MemoryStream stream;
    {
        // The walk reads the index and every object: no command may change them meanwhile.
        LockScope scope(lock);
        if (serializer.save(instance, &stream, nullptr) != STATUS_SUCCESS)
            return Log::report(STATUS_FAILURE, "serializer.save(instance, &stream)", kRootFunction, __FILE__, __LINE__,
                               "the root could not be written in the format asked");
    }
    Reader reader(&stream);
    if (reader.readText(result) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "reader.readText(result)", kRootFunction, __FILE__, __LINE__,
                           "the root, once written, could not be read back");
    return STATUS_SUCCESS;
}

// --- "create" ---

namespace {

// The object-only form: the decoded object becomes a child of parent; source is the text asked.
Status createChild(Object* parent, StringStream& stream, String const& formatWord, String const& source,
                   String& result)
{
    Context context(parent);
    CreatedObjectTranslator translator(&context);
    Status status = Decoder::parse(&stream, &translator, formatWord);
    Object* made = status == STATUS_SUCCESS ? translator.created : nullptr;
    if (made == nullptr) {
        // Nothing half-built is left behind.
        translator.discardCreated();
        appendLine(result, String::format("failed to create object from \"%0\"", source));
        return STATUS_FAILURE;
    }
    // An unnamed object could never be reached again: it gets an automatic name.
    if (made->name.isEmpty() && made->setName() != STATUS_SUCCESS) {
        translator.discardCreated();
        appendLine(result, String::format("failed to create object from \"%0\"", source));
        return STATUS_FAILURE;
    }
    translator.keepCreated();
    result = made->name.getFullName();
    return STATUS_SUCCESS;
}

// The field form: the decoded object goes into a list or link field of parent.
Status createInField(RootObjects const& root, Object* parent, FieldInstance& data, Field const* field,
                     StringStream& stream, String const& formatWord, String const& source, String& result)
{
    Instance owner = data.getParent();
    Context context(parent);
    String newName;
    Status status = STATUS_FAILURE;
    // A failed decode keeps nothing: what it made is deleted (links to it read empty again).
    auto decode = [&](InstanceTranslator<Object>& translator) {
        status = Decoder::parse(&stream, &translator, formatWord);
        if (status != STATUS_SUCCESS) {
            translator.discardCreated();
            return;
        }
        newName = root.getNewObjectName(translator);
        translator.keepCreated();
    };
    if (field->isArray()) {
        ListItemObjectTranslator translator(owner, field, &context, data.getListItemIndex());
        decode(translator);
    } else if (field->isLink()) {
        LinkObjectTranslator translator(owner, field, &context);
        decode(translator);
    } else {
        appendLine(result, String::format("unsupported field to create object : %0", field->getName()));
        return STATUS_FAILURE;
    }
    if (newName.isEmpty()) {
        appendLine(result, String::format("failed to create object from \"%0\"", source));
        return STATUS_FAILURE;
    }
    result += newName;
    return STATUS_SUCCESS;
}

// The item form: text is the new item's value in the list field.
Status addItem(FieldInstance& data, Field const* field, String& text, String const& source, String& result)
{
    Instance owner = data.getParent();
    ListBasedDescriptor const* list =
        field->isArray() ? dynamic_cast<ListBasedDescriptor const*>(field->getType()) : nullptr;
    if (list == nullptr) {
        appendLine(result, String::format("unsupported field to add item : %0", field->getName()));
        return STATUS_FAILURE;
    }
    Descriptor const* itemType = list->getItemDescriptor();
    void* item = itemType ? list->newInstance(field, owner.getData(), data.getListItemIndex()) : nullptr;
    if (item == nullptr) {
        appendLine(result, String::format("failed to add item to %0", field->getName()));
        return STATUS_FAILURE;
    }
    Instance itemInstance(item, itemType);
    Status converted = itemType->set(itemInstance, Instance(&text, DescriptorHelper<String>::getDescriptor()));
    if (list->isNewItemStandalone()) {
        // Maps and sets store a copy of the standalone item, which is released either way.
        void* stored = converted == STATUS_SUCCESS ? list->addInstance(field, owner.getData(), item) : nullptr;
        itemType->deleteInstance(item);
        if (stored == nullptr) {
            appendLine(result, String::format("failed to add item to %0: %1", field->getName(), source));
            return STATUS_FAILURE;
        }
        return STATUS_SUCCESS;
    }
    if (converted != STATUS_SUCCESS) {
        // The default item the list inserted goes again: a value that does not convert adds nothing.
        Instance collection = field->getMemberInstance(owner);
        Instance probe;
        for (int i = 0; list->getListItemInstance(collection, i, probe); ++i) {
            if (probe.getData() == item) {
                list->removeIndex(field, owner.getData(), i);
                break;
            }
        }
        appendLine(result, String::format("failed to add item to %0: %1", field->getName(), source));
        return STATUS_FAILURE;
    }
    list->addInstance(field, owner.getData(), item);
    return STATUS_SUCCESS;
}

}  // namespace

Status RootObjects::processCreateCommand(List<String> const& args, String& result)
{
    int count = args.getCount();
    if (count != 4 && count != 5) {
        appendLine(result, kCreateUsage);
        return STATUS_FAILURE;
    }
    LockScope scope(lock);
    Object* parentObject = nullptr;
    if (count == 4 && args[1].isEmpty()) parentObject = getRoot();
    else parentObject = getObject(Name(args[1]));
    if (parentObject == nullptr) {
        appendLine(result, String::format("object not found: %0", args[1]));
        return STATUS_FAILURE;
    }
    String text = args[count - 1];
    String const& formatWord = count == 4 ? args[2] : args[3];
    bool supported = isSupportedFormat(formatWord);
    StringStream stream(&text, 1024);
    if (count == 4 && supported) return createChild(parentObject, stream, formatWord, args[count - 1], result);

    FieldInstance data(parentObject);
    Field const* field = data.moveToField(args[2]) ? data.getField() : nullptr;
    if (field == nullptr) {
        appendLine(result, String::format("object field not found: %0", args[2]));
        return STATUS_FAILURE;
    }
    if (count == 5 && supported)
        return createInField(*this, parentObject, data, field, stream, formatWord, args[count - 1], result);
    return addItem(data, field, text, args[count - 1], result);
}

// --- "delete" ---

Status RootObjects::processDeleteCommand(List<String> const& args, String& result)
{
    int count = args.getCount();
    if (count != 2 && count != 3) {
        appendLine(result, "usage: delete <name> [<field>]");
        return STATUS_FAILURE;
    }
    LockScope scope(lock);
    Object* object = getObject(Name(args[1]));
    if (object == nullptr) {
        appendLine(result, String::format("object not found: %0", args[1]));
        return STATUS_FAILURE;
    }
    if (count == 2) {
        if (object == this) appendLine(result, String::format("the root object cannot be deleted: %0", args[1]));
        else appendLine(result, "delete object isn't supported yet");
        return STATUS_FAILURE;
    }
    FieldInstance data(object);
    Field const* field = data.moveToField(args[2]) ? data.getField() : nullptr;
    if (field == nullptr) {
        appendLine(result, String::format("object field not found: %0", args[2]));
        return STATUS_FAILURE;
    }
    Instance owner = data.getParent();
    if (field->isArray()) {
        int index = data.getListItemIndex();
        if (index < 0) {
            appendLine(result, String::format("no item index given for %0", args[2]));
            return STATUS_FAILURE;
        }
        ListBasedDescriptor const* list = dynamic_cast<ListBasedDescriptor const*>(field->getType());
        if (list == nullptr || list->removeIndex(field, owner.getData(), index) == STATUS_FAILURE)
            return Log::report(STATUS_FAILURE, "list->removeIndex(field, data.getParent().getData(), index)",
                               kDeleteFunction, __FILE__, __LINE__,
                               String::format("the item %0 of %1 could not be removed", index, args[2]));
        return STATUS_SUCCESS;
    }
    if (field->isLink()) {
        ReferencedItemBaseDescriptor const* linkType =
            dynamic_cast<ReferencedItemBaseDescriptor const*>(data.getInstance().getType());
        void* link = data.getInstance().getData();
        if (linkType == nullptr || link == nullptr) {
            appendLine(result, String::format("unsupported field to delete list item : %0", field->getName()));
            return STATUS_FAILURE;
        }
        Instance referenced = linkType->getReferencedItem(link);
        Object* target = nullptr;
        if (referenced.getData() != nullptr && referenced.getType() != nullptr &&
            referenced.getType()->isADescriptor(Object::getClassDescriptor()))
            target = static_cast<Object*>(referenced.getData());
        if (target != nullptr) {
            // The object that holds the link (the innermost object of the path).
            Object const* holder = data.getObject() ? data.getObject() : object;
            if (target == this || target->isSelfOrAncestorOf(this)) {
                appendLine(result, String::format("the root object cannot be deleted: %0", target->name.getFullName()));
                return STATUS_FAILURE;
            }
            if (target->isSelfOrAncestorOf(holder) || target->isSelfOrAncestorOf(object)) {
                appendLine(result, String::format("cannot delete %0: it holds %1", target->name.getFullName(),
                                                  object->name.getFullName()));
                return STATUS_FAILURE;
            }
            Descriptor const* targetType = target->getDescriptor();
            if (targetType == nullptr || !targetType->isCreatableFromOutside()) {
                appendLine(result, String::format("cannot delete %0: a %1 is not deleted by command",
                                                  target->name.getFullName(),
                                                  targetType ? targetType->getClassName() : String("?")));
                return STATUS_FAILURE;
            }
        }
        linkType->setInstance(link, nullptr);
        if (target != nullptr) {
            target->unregisterFromRoot();
            delete target;
        }
        return STATUS_SUCCESS;
    }
    appendLine(result, String::format("unsupported field to delete list item : %0", field->getName()));
    return STATUS_FAILURE;
}

// --- "search" ---

Status RootObjects::processSearchCommand(List<String> const& args, String& result)
{
    if (args.getCount() != 3 || args[1] != "type") {
        appendLine(result, "usage: search type <criteria>");
        return STATUS_FAILURE;
    }
    Descriptor const* criteria = Descriptors::get(args[2]);
    if (criteria == nullptr) {
        appendLine(result, String::format("type not found : %0", args[2]));
        return STATUS_FAILURE;
    }
    SearchCollector collector{criteria, Object::getClassDescriptor(), List<String>()};
    // Under the index lock: the walk never meets an index that another command is changing.
    forEachObject(ObjectVisitor(&collector, &SearchCollector::visit));
    // The walk gives the newest first; the answer lists the objects in the order they came.
    for (int i = collector.names.getCount() - 1; i >= 0; --i) appendLine(result, collector.names[i]);
    return STATUS_SUCCESS;
}

// --- "run" ---

Status RootObjects::processRunCommand(List<String> const& args, String& result)
{
    int count = args.getCount();
    if (count < 3) {
        appendLine(result, "usage: run <name> <method> [<arg0>] [<arg1>] ... [<argN>]");
        return STATUS_FAILURE;
    }
    Object* object = getObject(Name(args[1]));
    if (object == nullptr) {
        appendLine(result, String::format("object not found: %0", args[1]));
        return STATUS_FAILURE;
    }
    Descriptor const* type = object->getDescriptor();
    Method const* method = type ? type->getMethod(args[2]) : nullptr;
    if (method == nullptr) {
        appendLine(result, String::format("method not found: %0", args[2]));
        return STATUS_FAILURE;
    }
    List<String> texts;
    for (int i = 3; i < count; ++i) texts.pushBackItem(args[i]);
    // The method's own status: the first line of the reply and the command's result.
    return method->callWithTexts(object, texts, result);
}
