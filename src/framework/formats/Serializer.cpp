#include "framework/formats/Serializer.h"

#include "framework/formats/HtmlEncoder.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <typeinfo>
#include <unordered_map>
#include <vector>
#include <system_error>
#include <mutex>
#include <unistd.h>

#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/Encoder.h"
#include "framework/formats/NativeValues.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "system/File.h"
#include "system/Name.h"
#include "system/Path.h"
#include "system/Posix.h"

namespace {

// Embedded values (not objects) are entered recursively; a type that embeds itself through a
// chain of structured fields would otherwise recurse without end.
constexpr int kMaxSaveDepth = 256;

struct EncoderMakers {
    std::mutex mutex;
    Serializer::EncoderMaker items[8] = {};
};
EncoderMakers& encoderMakers() {
    static EncoderMakers makers;
    return makers;
}
std::atomic<Serializer::JsonVersionQuery> gJsonVersionQuery{nullptr};
std::atomic<Serializer::FileEncoderMaker> gFileEncoderMaker{nullptr};

bool isStructured(Descriptor const* d) { return d != nullptr && d->getHaveFields(); }
bool isObjectType(Descriptor const* d) { return d != nullptr && d->isADescriptor(Object::getClassDescriptor()); }
Object* asObject(void* data) { return static_cast<Object*>(data); }

// The registered base type of that name, looked up until it is there: a reserved base-type name
// (Name, Path) keeps its descriptor once held, so the registry is not asked per field.
Descriptor const* baseType(std::atomic<Descriptor const*>& slot, char const* name) {
    Descriptor const* d = slot.load(std::memory_order_acquire);
    if (d == nullptr) {
        d = Descriptors::get(String(name));
        if (d != nullptr) slot.store(d, std::memory_order_release);
    }
    return d;
}
std::atomic<Descriptor const*> gNameType{nullptr};
std::atomic<Descriptor const*> gPathType{nullptr};

// Whether the type is, or derives from, the registered Path type.
bool isPathType(Descriptor const* d) {
    Descriptor const* base = baseType(gPathType, "Path");
    return d != nullptr && base != nullptr && d->isADescriptor(base);
}

Descriptor const* listItemDescriptor(Descriptor const* list) {
    return list ? list->getChildType(String("item")) : nullptr;
}

// The value as text into text (replaced; its buffer is kept, so a caller's loop allocates once).
void valueText(Instance const& value, String& text) {
    text.setEmpty();
    Descriptor const* d = value.getType();
    if (d == nullptr || d->get(value, Instance(&text, DescriptorHelper<String>::getDescriptor())) != STATUS_SUCCESS)
        text = Serializer::valuePlaceholder();
}
String valueText(Instance const& value) {
    String text;
    valueText(value, text);
    return text;
}

// Reads a field of the owner into the target: getter, else -1 for a virtual field, else the type.
Status readField(Field const& field, Instance const& owner, Instance const& target) {
    if (field.getGetCallback()) return field.getGetCallback()->get(owner, target);
    if (field.isVirtual) return STATUS_FAILURE;
    Descriptor const* type = field.getType();
    if (type == nullptr) return STATUS_FAILURE;
    return type->get(Instance(field.getInstance(owner.getData()), type), target);
}

// A member of a native or String type without getter is read in place (NativeValues.h).
bool isReadInPlace(Field const& field) { return field.getGetCallback() == nullptr && !field.isVirtual; }

}  // namespace

// One field of a type as saveFields writes it.
struct FieldStep {
    enum Kind { GENERIC, NAME, STRING, NATIVE, NESTED };
    // How a nested value is written (its type's kind, asked once per type and save).
    enum Nest { STRUCTURE, LINK, POLYMORPHIC, LIST };
    Field const* field;
    Descriptor const* type;
    Kind kind;
    NativeValues::Access native;
    Nest nest = LIST;
    // A list held in the value itself (its first items are prefetched).
    bool memberList = false;
    // A simple field's key as the save's encoder writes it (TypePlan::keysFor).
    mutable PreparedKey key = {};
};

namespace {
// The way a value of the type is written as a nested value or a list item.
FieldStep::Nest nestOf(Descriptor const* type) {
    if (isStructured(type) && !type->isEnum()) return FieldStep::STRUCTURE;
    if (type->isLink()) return FieldStep::LINK;
    if (type->isPolymorphicItem()) return FieldStep::POLYMORPHIC;
    return FieldStep::LIST;
}
}  // namespace

namespace {
// The texts and lists of a value live apart from it: asking for all of them at once lets their
// cache misses overlap instead of coming one after the other. The value's own lines must be at
// hand (its fields are read).
void prefetchFieldMemory(std::vector<FieldStep> const& simple, std::vector<FieldStep> const& nested, void const* data) {
    for (FieldStep const& step : simple)
        if (step.kind == FieldStep::STRING)
            __builtin_prefetch(static_cast<String const*>(step.field->getInstance(data))->getBegin());
    for (FieldStep const& step : nested) {
        if (!step.memberList) continue;
        Instance first;
        if (static_cast<ListBasedDescriptor const*>(step.type)
                ->getListItemInstance(Instance(step.field->getInstance(data), step.type), 0, first)) {
            // The first lines of the items: a short list's items are read one after the other
            // (and a list of structures has the texts of the items two ahead asked for).
            char const* items = static_cast<char const*>(first.getData());
            __builtin_prefetch(items);
            __builtin_prefetch(items + 64);
            __builtin_prefetch(items + 128);
        }
    }
}
}  // namespace

struct Serializer::ListPlan {
    Descriptor const* item;
    NativeValues::Access native;
    // How each item is written: a structure, a link, a polymorphic item, a list, or (VALUE) a
    // simple value as text.
    enum Items { STRUCTURE, LINK, POLYMORPHIC, LIST, VALUE };
    Items items = VALUE;
    // A list of links whose targets are prefetched ahead of the items.
    bool links = false;
};

struct Serializer::TypePlan {
    std::vector<FieldStep> simple;  // pass 1, in field order
    std::vector<FieldStep> nested;  // pass 2, in field order
    String exportName;              // the type's getClassExportName
    int span = 0;                   // the bytes of a value up to its last field written
    bool prefetches = false;        // whether prefetchFieldMemory asks for anything
    mutable U64 keysFor = 0;        // the serial of the encoder the simple fields' keys are of
};

struct Serializer::Plans {
    std::unordered_map<Descriptor const*, TypePlan> types;
    std::pair<Descriptor const*, TypePlan const*> recent[2] = {};
    TypePlan const* remember(Descriptor const* d, TypePlan const* plan) {
        recent[1] = recent[0];
        recent[0] = {d, plan};
        return plan;
    }
    // Per list type: its item type, and the item access when it is a plain list of a native type.
    std::unordered_map<Descriptor const*, ListPlan> lists;
    // The lists of a document alternate too (a value's lists, the next value's).
    std::pair<Descriptor const*, ListPlan const*> recentLists[2] = {};
};

void Serializer::resetPlans() {
    if (mPlans == nullptr) return;
    mPlans->types.clear();
    mPlans->recent[0] = mPlans->recent[1] = {};
    mPlans->recentLists[0] = mPlans->recentLists[1] = {};
    mPlans->lists.clear();
}

// The plan holds the fields the save may write (isCanSave is asked once per type and save: it
// depends on the field and the save's context only) and how each is read.
Serializer::TypePlan const* Serializer::planOf(Descriptor const* d) {
    if (mPlans == nullptr) {
        mPlans = new (std::nothrow) Plans;
        if (mPlans == nullptr) return nullptr;
    }
    // The types of a document alternate (an object, its embedded values, the next object): the
    // last two plans are tried before the table. Plans stay where they are until the next reset.
    for (auto const& recent : mPlans->recent)
        if (recent.first == d && d != nullptr) return recent.second;
    auto found = mPlans->types.find(d);
    if (found != mPlans->types.end()) return mPlans->remember(d, &found->second);
    TypePlan plan;
    plan.exportName = d->getClassExportName();
    Descriptor const* nameType = baseType(gNameType, "Name");
    for (Descriptor::Accessor a = d->getBegin(); a != d->getEnd(); ++a) {
        Field const& field = *a;
        if (!isCanSave(&field)) continue;
        Descriptor const* type = field.getType();
        if (type == nullptr) continue;
        FieldStep step{&field, type, FieldStep::GENERIC, NativeValues::Access{}};
        if (!field.isVirtual && field.getOffset() >= plan.span) plan.span = field.getOffset() + 1;
        bool nested = !type->isEnum() && (isStructured(type) || type->isLink() || type->isPolymorphicItem() ||
                                          type->isArray());
        if (nested) {
            step.kind = FieldStep::NESTED;
            step.nest = nestOf(type);
            step.memberList = !field.isVirtual && type->isArray();
            plan.nested.push_back(step);
            continue;
        }
        if (type->getClassName() == "Tool") continue;
        if (nameType != nullptr && type->isADescriptor(nameType))
            step.kind = FieldStep::NAME;
        else if (isReadInPlace(field) && typeid(*type) == typeid(StringDescriptor))
            step.kind = FieldStep::STRING;
        else if (isReadInPlace(field) && NativeValues::find(type, step.native))
            step.kind = FieldStep::NATIVE;
        plan.simple.push_back(step);
        if (step.kind == FieldStep::STRING) plan.prefetches = true;
    }
    for (FieldStep const& step : plan.nested)
        if (step.memberList) plan.prefetches = true;
    try {
        return mPlans->remember(d, &mPlans->types.emplace(d, std::move(plan)).first->second);
    } catch (...) {
        return nullptr;
    }
}

Serializer::Serializer()
    : format(Format::JSON),
      linkedObjectsExport(LinkedObjects::EXPORT_LIST),
      indentation(Indentation::FULL),
      newLine(NewLine::WINDOWS),
      formatHeader(FormatHeader::NONE),
      context(nullptr),
      mPlans(nullptr),
      mDepth(0) {}

Serializer::~Serializer() {
    delete mPlans;
    linkedObjects.clear();
    exportedObjects.clear();
    exclude.clear();
}

bool Serializer::isCanSave(Field const* field) const {
    if (field == nullptr || field->router != nullptr) return false;
    if (field->isVirtual && field->getCallback == nullptr) return false;
    if (context != nullptr) return !field->transient;
    return !field->confidential;
}

bool Serializer::isCanSave(Object const* object) const {
    return !(context != nullptr && object != nullptr && object->transient);
}

bool Serializer::ObjectSet::insertItem(Object const* object) {
    if (object == nullptr || mFailed) return false;
    // At most half full, so a probe ends soon.
    if (2 * (mCount + 1) > mMask + 1 && !grow()) return false;
    size_t at = slotOf(object);
    for (; mSlots[at] != nullptr; at = (at + 1) & mMask)
        if (mSlots[at] == object) return false;
    mSlots[at] = object;
    ++mCount;
    return true;
}

bool Serializer::ObjectSet::grow() {
    size_t size = mSlots == nullptr ? 64 : 2 * (mMask + 1);
    Object const** old = mSlots;
    size_t oldSize = mSlots == nullptr ? 0 : mMask + 1;
    mSlots = static_cast<Object const**>(std::calloc(size, sizeof *mSlots));
    if (mSlots == nullptr) {
        mSlots = old;
        mFailed = true;
        return false;
    }
    mMask = size - 1;
    for (size_t i = 0; i < oldSize; ++i) {
        if (old[i] == nullptr) continue;
        size_t at = slotOf(old[i]);
        while (mSlots[at] != nullptr) at = (at + 1) & mMask;
        mSlots[at] = old[i];
    }
    std::free(old);
    return true;
}

void Serializer::ObjectSet::clear() {
    std::free(mSlots);
    mSlots = nullptr;
    mMask = 0;
    mCount = 0;
    mFailed = false;
}

Serializer::Format::Type Serializer::getFormat(String const& name) {
    if (name == "json") return Format::JSON;
    if (name == "json_noversion") return Format::JSON_NOVERSION;
    if (name == "json_v1") return Format::JSON_V1;
    if (name == "text") return Format::TEXT;
    if (name == "html") return Format::HTML;
    return Format::TEXT;
}

bool Serializer::isFormatName(String const& name) {
    return name == "json" || name == "json_noversion" || name == "json_v1" || name == "text" || name == "html";
}

void Serializer::setFormat(Format::Type value) {
    if (value == Format::JSON) {
        JsonVersionQuery query = gJsonVersionQuery.load(std::memory_order_acquire);
        int version = 0;
        if (query != nullptr && query(version))
            value = version <= 0 ? Format::JSON_NOVERSION : version == 1 ? Format::JSON_V1 : Format::JSON;
    }
    format = value;
    if (format == Format::MATLAB) {
        linkedObjectsExport = LinkedObjects::EXPORT_INLINE;
        indentation = Indentation::FULL;
        newLine = NewLine::WINDOWS;
    } else if (format == Format::HTML) {
        newLine = NewLine::LINUX;
        linkedObjectsExport = LinkedObjects::DONT_EXPORT;
        indentation = Indentation::FULL;
    }
}

void Serializer::setFormat(String const& name) { setFormat(getFormat(name)); }

void Serializer::setIndentation(Indentation::Type value) {
    if (format != Format::MATLAB) indentation = value;
}

void Serializer::setNewLine(NewLine::Type value) {
    if (format != Format::MATLAB) newLine = value;
}

void Serializer::setFormatHeader(FormatHeader::Type value) {
    if (format == Format::JSON || format == Format::JSON_NOVERSION || format == Format::JSON_V1 ||
        format == Format::XML)
        formatHeader = value;
}

void Serializer::addDontExportObject(Object const* object) {
    if (object != nullptr) exclude.insertItem(object);
}

// --- encoders ---

void Serializer::registerEncoderMaker(Format::Type f, EncoderMaker maker) {
    if (static_cast<int>(f) < 0 || static_cast<int>(f) > 7) return;
    EncoderMakers& makers = encoderMakers();
    std::lock_guard<std::mutex> guard(makers.mutex);
    makers.items[f] = maker;
}

Serializer::EncoderMaker Serializer::getEncoderMaker(Format::Type f) {
    TavoRegisterObjectFormats();
    if (static_cast<int>(f) < 0 || static_cast<int>(f) > 7) return nullptr;
    EncoderMakers& makers = encoderMakers();
    std::lock_guard<std::mutex> guard(makers.mutex);
    return makers.items[f];
}

void Serializer::registerJsonVersionQuery(JsonVersionQuery query) {
    gJsonVersionQuery.store(query, std::memory_order_release);
}

Encoder* Serializer::makeEncoder(Format::Type f, StreamProvider* stream, Indentation::Type indent,
                                 NewLine::Type nl) {
    if (f == Format::MATLAB) return nullptr;
    EncoderMaker maker = getEncoderMaker(f);
    return maker ? maker(stream, indent, nl) : nullptr;
}

Encoder* Serializer::makeEncoder(String const& f, StreamProvider* stream, Indentation::Type indent,
                                 NewLine::Type nl) {
    return makeEncoder(getFormat(f), stream, indent, nl);
}

void Serializer::registerFileEncoderMaker(FileEncoderMaker maker) {
    gFileEncoderMaker.store(maker, std::memory_order_release);
}

Encoder* Serializer::makeEncoder(Format::Type f, Path const& path, Indentation::Type indent, NewLine::Type nl) {
    if (f != Format::MATLAB) return nullptr;
    TavoRegisterObjectFormats();
    FileEncoderMaker maker = gFileEncoderMaker.load(std::memory_order_acquire);
    return maker ? maker(path, indent, nl) : nullptr;
}

Encoder* Serializer::makeEncoder(String const& f, Path const& path, Indentation::Type indent, NewLine::Type nl) {
    return makeEncoder(getFormat(f), path, indent, nl);
}

// --- saving ---

Status Serializer::save(Instance const& instance, Encoder* encoder, Context* ctx) {
    if (encoder == nullptr) return STATUS_FAILURE;
    mHtml = dynamic_cast<HtmlEncoder*>(encoder);
    context = ctx;
    mDepth = 0;
    resetPlans();
    linkedObjects.setEmpty();
    linkedObjects.reserve(1024);
    exportedObjects.clear();
    for (Object const* o : exclude.data) exportedObjects.insertItem(o);
    saveInstance(instance, encoder);
    // A failed write (full disk, closed socket) must not pass for a complete document, nor one
    // whose written objects could not all be remembered.
    Status result = encoder->finish();
    if (exportedObjects.failed()) result = STATUS_FAILURE;
    delete encoder;
    mHtml = nullptr;
    linkedObjects.clear();
    exportedObjects.clear();
    context = nullptr;
    return result;
}

Status Serializer::save(Instance const& instance, StreamProvider* stream, Context* ctx) {
    if (format == Format::MATLAB) return STATUS_FAILURE;
    return save(instance, makeEncoder(format, stream, indentation, newLine), ctx);
}

Status Serializer::save(Instance const& instance, Path const& path, Context* ctx) {
    if (format == Format::MATLAB) return save(instance, makeEncoder(format, path, indentation, newLine), ctx);
    // Written beside the target and renamed over it, so a crash or a full disk never leaves a
    // truncated file in the target's place. The temporary's name is unique to this save (two
    // threads saving one file each rename a whole document), and it takes the target's
    // permissions before any byte is written (a private file stays private).
    static std::atomic<unsigned> saveCounter{0};
    Path temporary(String::format("%0.%1.%2.tmp", path, static_cast<int>(getpid()), saveCounter.fetch_add(1) + 1));
    // A failed save says which step failed and why, with the system's own reason.
    auto refuse = [&path](char const* step, int code) {
        Log::error("Cannot save %0: %1 failed (%2)", path, step,
                   code != 0 ? String(std::strerror(code)) : String("no system error"));
        return STATUS_FAILURE;
    };
    errno = 0;
    FileStream stream(temporary, File::Mode::OVERWRITE, 0x80000);
    if (!stream.isOpen()) {
        int code = errno;
        return refuse(String::format("creating the temporary %0", temporary).get(), code);
    }
    {
        std::error_code error;
        std::filesystem::file_status target = std::filesystem::status(path.get(), error);
        if (!error && std::filesystem::is_regular_file(target))
            std::filesystem::permissions(temporary.get(), target.permissions(), error);
        if (error && error != std::errc::no_such_file_or_directory) {
            stream.close();
            FileSystem::deleteFile(temporary);
            return refuse("giving the temporary the target's permissions", error.value());
        }
    }
    errno = 0;
    Status result = save(instance, static_cast<StreamProvider*>(&stream), ctx);
    int code = errno;
    char const* step = "writing the document";
    if (result == STATUS_SUCCESS && stream.flush() != STATUS_SUCCESS) {
        result = STATUS_FAILURE;
        code = errno;
        step = "writing the document to the disk";
    }
    stream.close();
    // Only a document whose bytes reached the disk takes the target's place (a sync the disk
    // refuses fails the save).
    if (result == STATUS_SUCCESS) {
        errno = 0;
        result = FileSystem::replaceFile(temporary, path);
        code = errno;
        step = "syncing and renaming the temporary over the target";
    }
    if (result != STATUS_SUCCESS) {
        FileSystem::deleteFile(temporary);
        refuse(step, code);
    }
    return result;
}

Status Serializer::saveIntoFile(Object* object, Path const& path, Context* ctx) {
    if (object == nullptr) return STATUS_FAILURE;
    return save(Instance(object, object->getDescriptor()), path, ctx);
}

Status Serializer::saveIntoStream(Object* object, StreamProvider* stream, Context* ctx) {
    if (object == nullptr) return STATUS_FAILURE;
    return save(Instance(object, object->getDescriptor()), stream, ctx);
}

void Serializer::saveTopWithFields(Encoder* encoder, Instance const& instance) {
    if (encoder == nullptr || instance.getType() == nullptr) return;
    resetPlans();
    writeObjectBlock(encoder, instance);
}

void Serializer::writeObjectBlock(Encoder* encoder, Instance const& instance) {
    TypePlan const* plan = planOf(instance.getType());
    String localName;
    if (plan == nullptr) localName = instance.getType()->getClassExportName();
    String const& exportName = plan != nullptr ? plan->exportName : localName;
    Descriptor const* header = Descriptor::getClassDescriptor();
    encoder->writeObjectHeader(exportName, header, false, false);
    saveFields(encoder, instance);
    encoder->writeObjectFooter(exportName, header, false, false);
}

void Serializer::saveInstance(Instance const& instance, Encoder* encoder) {
    if (instance.getData() == nullptr || encoder == nullptr) return;
    String header;
    if (formatHeader == FormatHeader::INLINE) {
        if (format == Format::JSON || format == Format::JSON_NOVERSION || format == Format::JSON_V1)
            header = "json:";
        else if (format == Format::XML)
            header = "xml:";
    }
    if (!encoder->writeStartDocument(instance, header)) return;
    Descriptor const* d = instance.getType();
    if (d == nullptr) return;
    String exportName = d->getClassExportName();
    if (isStructured(d)) {
        if (isObjectType(d)) {
            Object* object = asObject(instance.getData());
            if (context != nullptr && object->transient) return;
            exportedObjects.insertItem(object);
        }
        writeObjectBlock(encoder, instance);
    } else if (d->isLink()) {
        saveLinkedObject(encoder, exportName, instance, false, false);
    } else if (d->isPolymorphicItem()) {
        savePolymorphicItem(encoder, exportName, instance, false);
    } else if (d->isArray()) {
        encoder->writeObjectHeader(exportName, d, true, false);
        saveList(encoder, instance, false);
        encoder->writeObjectFooter(exportName, d, true, false);
    } else {
        encoder->writeFieldValue(exportName, valueText(instance), d, false);
    }
    if (linkedObjectsExport == LinkedObjects::EXPORT_LIST) {
        // Breadth first: blocks written here may queue further objects at the end.
        for (int i = 0; i < linkedObjects.getCount(); ++i) {
            if (i + 2 < linkedObjects.getCount()) {
                // Every line of the object that holds a field: a block spans several.
                Instance const& ahead = linkedObjects[i + 2];
                TypePlan const* plan = ahead.getType() != nullptr ? planOf(ahead.getType()) : nullptr;
                char const* bytes = static_cast<char const*>(ahead.getData());
                int span = plan != nullptr && plan->span < 1024 ? plan->span : 64;
                for (int at = 0; at < span; at += 64) __builtin_prefetch(bytes + at);
            }
            if (i + 1 < linkedObjects.getCount()) {
                // The next object's lines were asked for a block ago: its texts and lists now,
                // a block before they are written.
                Instance const& next = linkedObjects[i + 1];
                TypePlan const* plan = next.getType() != nullptr ? planOf(next.getType()) : nullptr;
                if (plan != nullptr && next.getData() != nullptr)
                    prefetchFieldMemory(plan->simple, plan->nested, next.getData());
                exportedObjects.prefetch(static_cast<Object const*>(next.getData()));
            }
            Instance entry = linkedObjects[i];
            Object const* object = static_cast<Object const*>(entry.getData());
            if (exportedObjects.failed()) break;
            if (exportedObjects.contains(object) || entry.getType() == nullptr) continue;
            if (i > 0) mPrefetched = object;
            writeObjectBlock(encoder, entry);
            exportedObjects.insertItem(object);
        }
        linkedObjects.setEmpty();
    }
    encoder->writeEndDocument();
}

void Serializer::saveFields(Encoder* encoder, Instance const& instance) {
    Descriptor const* d = instance.getType();
    if (instance.getData() == nullptr || d == nullptr) return;
    if (mDepth >= kMaxSaveDepth) return;
    TypePlan const* plan = planOf(d);
    if (plan == nullptr) return;
    saveFieldsOf(encoder, instance, plan);
}

void Serializer::saveFieldsOf(Encoder* encoder, Instance const& instance, TypePlan const* plan) {
    if (mDepth >= kMaxSaveDepth) return;
    ++mDepth;
    if (mPrefetched != instance.getData() && plan->prefetches)
        prefetchFieldMemory(plan->simple, plan->nested, instance.getData());
    mPrefetched = nullptr;
    if (plan->keysFor != encoder->getSerial()) {
        for (FieldStep const& step : plan->simple) encoder->prepareKey(step.field->getName(), step.key);
        plan->keysFor = encoder->getSerial();
    }
    // Pass 1: simple values. Writing a value never re-enters the serializer, so one text serves.
    String& text = mText;
    for (FieldStep const& step : plan->simple) {
        Field const& field = *step.field;
        Descriptor const* type = step.type;
        if (mHtml != nullptr) mHtml->setNextFieldReadOnly(field.isVirtualField() && !field.hasSetter());
        switch (step.kind) {
        case FieldStep::STRING:
            encoder->writeKeyedFieldValue(step.key, field.getName(),
                                          *static_cast<String const*>(field.getInstance(instance.getData())), type);
            continue;
        case FieldStep::NATIVE:
            encoder->writeKeyedNativeValue(step.key, field.getName(), field.getInstance(instance.getData()),
                                           step.native, type, text);
            continue;
        case FieldStep::NAME: {
            text.setEmpty();
            if (isReadInPlace(field) && type == baseType(gNameType, "Name")) {
                encoder->writeKeyedFieldValue(
                    step.key, field.getName(),
                    nameTextOf(*static_cast<Name const*>(field.getInstance(instance.getData())), text), type);
                continue;
            }
            // Made only for a name read through its getter: an object's own name is read in place.
            Name value;
            if (readField(field, instance, Instance(&value, baseType(gNameType, "Name"))) != STATUS_SUCCESS)
                text = valuePlaceholder();
            else
                nameText(value, text);
            break;
        }
        default:
            text.setEmpty();
            if (readField(field, instance, Instance(&text, DescriptorHelper<String>::getDescriptor())) !=
                STATUS_SUCCESS)
                text = valuePlaceholder();
            else if (text.beginsWith("//") && isPathType(type))
                text.replace(String("//"), String("\\\\"));
            break;
        }
        encoder->writeKeyedFieldValue(step.key, field.getName(), text, type);
    }
    // Pass 2: nested values.
    for (FieldStep const& step : plan->nested) {
        Field const& field = *step.field;
        Descriptor const* type = step.type;
        void* data = nullptr;
        bool made = false;
        if (field.isVirtual) {
            data = type->createInstance();
            if (data == nullptr) continue;
            made = true;
            if (field.getInstance(instance, Instance(data, type)) != STATUS_SUCCESS) {
                type->deleteInstance(data);
                continue;
            }
        } else {
            data = field.getInstance(instance.getData());
        }
        Instance value(data, type);
        String const& name = field.getName();
        switch (step.nest) {
        case FieldStep::STRUCTURE:
            encoder->writeObjectHeader(name, type, false, false);
            saveFields(encoder, value);
            encoder->writeObjectFooter(name, type, false, false);
            break;
        case FieldStep::LINK:
            saveLinkedObject(encoder, name, value, false, field.expendable);
            break;
        case FieldStep::POLYMORPHIC:
            savePolymorphicItem(encoder, name, value, false);
            break;
        case FieldStep::LIST:
            encoder->writeObjectHeader(name, type, true, false);
            saveList(encoder, value, field.expendable);
            encoder->writeObjectFooter(name, type, true, false);
            break;
        }
        if (made) type->deleteInstance(data);
    }
    --mDepth;
}

void Serializer::saveList(Encoder* encoder, Instance const& instance, bool expendLinks) {
    Descriptor const* list = instance.getType();
    ListPlan const* plan = list != nullptr ? listPlanOf(list) : nullptr;
    Descriptor const* itemType = plan != nullptr ? plan->item : nullptr;
    if (itemType == nullptr || instance.getData() == nullptr) return;
    if (mDepth >= kMaxSaveDepth) return;
    ++mDepth;
    NativeValues::Access const& native = plan->native;
    if (native.items != nullptr) {
        // The items of a plain list of numbers are read in place (no enumerator, no reflective get).
        char const* at = nullptr;
        int count = native.items(instance.getData(), at);
        encoder->writeNativeList(at, count, native, itemType, mText);
        --mDepth;
        return;
    }
    StoredEnumerator<Instance> enumerator;
    list->getEnumerable(enumerator, instance);
    Instance item;
    String& text = mText;
    unsigned index = 0;
    ItemNames names(encoder);
    bool links = plan->links;
    // The texts of structured items are asked for two items ahead (the first two at once), so
    // that their cache misses overlap with the writing of the items before.
    // The items of a list of structures share one plan (items of another type keep their own).
    TypePlan const* itemPlan = plan->items == ListPlan::STRUCTURE ? planOf(itemType) : nullptr;
    bool ahead = itemPlan != nullptr && itemPlan->prefetches && list->isArray();
    if (ahead)
        for (int first = 0; first < 2; ++first) prefetchListItem(list, *itemPlan, instance, first);
    for (; enumerateNext(enumerator, item); ++index) {
        if (links) prefetchLinkTargets(static_cast<ListBasedDescriptor const*>(list), instance, static_cast<int>(index));
        if (ahead) prefetchListItem(list, *itemPlan, instance, static_cast<int>(index) + 2);
        String const& itemName = names.of(index);
        if (!isCanSaveListItem(item)) continue;
        if (plan->items == ListPlan::STRUCTURE) {
            if (ahead) mPrefetched = item.getData();
            encoder->writeObjectHeader(itemName, itemType, false, true);
            if (itemPlan != nullptr && item.getType() == itemType && item.getData() != nullptr)
                saveFieldsOf(encoder, item, itemPlan);
            else
                saveFields(encoder, item);
            encoder->writeObjectFooter(itemName, itemType, false, true);
        } else if (plan->items == ListPlan::LINK) {
            saveLinkedObject(encoder, itemName, item, true, expendLinks);
        } else if (plan->items == ListPlan::POLYMORPHIC) {
            String listName = list->getClassExportName();
            Instance referenced =
                static_cast<ReferencedItemBaseDescriptor const*>(itemType)->getReferencedItem(item.getData());
            if (referenced.getData() != nullptr && referenced.getType() != nullptr) {
                encoder->writeLinkedObjectHeader(listName, referenced.getType(), true);
                saveFields(encoder, referenced);
                encoder->writeLinkedObjectFooter(listName, referenced.getType(), true);
            } else {
                encoder->writeFieldValue(listName, String(), item.getType(), true);
            }
        } else if (plan->items == ListPlan::LIST) {
            encoder->writeObjectHeader(itemName, itemType, true, true);
            saveList(encoder, item, false);
            encoder->writeObjectFooter(itemName, itemType, true, true);
        } else {
            valueText(Instance(item.getData(), itemType), text);
            encoder->writeFieldValue(itemName, text, itemType, true);
        }
    }
    enumerator.reset();
    --mDepth;
}

void Serializer::prefetchListItem(Descriptor const* list, TypePlan const& itemPlan, Instance const& items, int index) {
    Instance item;
    if (!static_cast<ListBasedDescriptor const*>(list)->getListItemInstance(items, index, item) ||
        item.getData() == nullptr)
        return;
    prefetchFieldMemory(itemPlan.simple, itemPlan.nested, item.getData());
}

// The targets of a list of links lie anywhere in the heap, and each one's name is read: the
// target eight items ahead and the name four items ahead are asked for, so that their cache
// misses overlap.
void Serializer::prefetchLinkTargets(ListBasedDescriptor const* list, Instance const& items, int index) {
    Instance ahead;
    if (list->getListItemInstance(items, index + 8, ahead) && ahead.getData() != nullptr) {
        Object const* target = static_cast<LinkNode const*>(ahead.getData())->getTarget();
        if (target != nullptr) __builtin_prefetch(&target->name);
    }
    if (list->getListItemInstance(items, index + 4, ahead) && ahead.getData() != nullptr) {
        Object const* target = static_cast<LinkNode const*>(ahead.getData())->getTarget();
        if (target != nullptr) __builtin_prefetch(target->name.getObjectFullPath().getBegin());
    }
}

void Serializer::savePolymorphicItem(Encoder* encoder, String const& name, Instance const& instance, bool isListItem) {
    Descriptor const* d = instance.getType();
    if (d == nullptr) return;
    Instance referenced = static_cast<ReferencedItemBaseDescriptor const*>(d)->getReferencedItem(instance.getData());
    if (referenced.getData() != nullptr && referenced.getType() != nullptr) {
        encoder->writeLinkedObjectHeader(name, referenced.getType(), isListItem);
        saveFields(encoder, referenced);
        encoder->writeLinkedObjectFooter(name, referenced.getType(), isListItem);
    } else {
        encoder->writeFieldValue(name, String(), d, isListItem);
    }
}

void Serializer::saveLinkedObject(Encoder* encoder, String const& name, Instance const& instance, bool isListItem,
                                  bool expend) {
    if (instance.getData() == nullptr) return;
    LinkNode const* link = static_cast<LinkNode const*>(instance.getData());
    Object* target = link->getTarget();
    bool notPersistent = true;
    if (target != nullptr && !target->placeholder) {
        notPersistent = target->notPersistent;
        if (context != nullptr && target->transient && isListItem) return;
        if (expend && linkedObjectsExport == LinkedObjects::EXPORT_INLINE && !notPersistent &&
            !exportedObjects.contains(target)) {
            Descriptor const* td = target->getDescriptor();
            encoder->writeLinkedObjectHeader(name, td, isListItem);
            saveFields(encoder, Instance(target, td));
            encoder->writeLinkedObjectFooter(name, td, isListItem);
            exportedObjects.insertItem(target);
            return;
        }
    }
    encoder->writeFieldValue(name, linkTextOf(instance, mText, expend, notPersistent), instance.getType(), isListItem);
}

void Serializer::saveLinkedObject(Encoder*, Instance const& instance, String& linkText, bool expend,
                                  bool notPersistent) {
    String const& text = linkTextOf(instance, linkText, expend, notPersistent);
    if (&text != &linkText) linkText = text;
}

String const& Serializer::linkTextOf(Instance const& instance, String& scratch, bool expend, bool notPersistent) {
    LinkNode const* link = instance.getData() ? static_cast<LinkNode const*>(instance.getData()) : nullptr;
    Object* target = link ? link->getTarget() : nullptr;
    scratch.setEmpty();
    if (target == nullptr) return scratch;
    // A link to an object that is not there yet keeps its name, so a save does not lose it.
    if (target->placeholder) return nameTextOf(target->name, scratch);
    if (!isCanSave(target)) return scratch;
    if (expend && !notPersistent) linkedObjects.pushBackItem(Instance(target, target->getDescriptor()));
    return nameTextOf(target->name, scratch);
}

String const& Serializer::nameTextOf(Name const& name, String& scratch) const {
    if (context == nullptr && !name.hasOwner()) return name.getObjectFullPath();
    nameText(name, scratch);
    return scratch;
}

void Serializer::nameText(Name const& name, String& text) const {
    if (context != nullptr) text = context->getRelativeName(name).toString();
    else if (!name.hasOwner()) text = name.getObjectFullPath();
    else text = name.toString();
}

Serializer::ListPlan const* Serializer::listPlanOf(Descriptor const* list) {
    if (mPlans == nullptr) {
        mPlans = new (std::nothrow) Plans;
        if (mPlans == nullptr) return nullptr;
    }
    auto& recent = mPlans->recentLists;
    for (auto const& entry : recent)
        if (entry.first == list) return entry.second;
    auto found = mPlans->lists.find(list);
    ListPlan const* plan = nullptr;
    if (found != mPlans->lists.end()) {
        plan = &found->second;
    } else {
        ListPlan made{listItemDescriptor(list), NativeValues::Access{}};
        if (made.item != nullptr && (!NativeValues::find(made.item, made.native) || !made.native.isPlainList(list)))
            made.native = NativeValues::Access{};
        if (made.item != nullptr) {
            FieldStep::Nest nest = nestOf(made.item);
            made.items = nest == FieldStep::STRUCTURE     ? ListPlan::STRUCTURE
                         : nest == FieldStep::LINK        ? ListPlan::LINK
                         : nest == FieldStep::POLYMORPHIC ? ListPlan::POLYMORPHIC
                         : made.item->isArray()           ? ListPlan::LIST
                                                          : ListPlan::VALUE;
            made.links = made.items == ListPlan::LINK && list->isArray();
        }
        try {
            plan = &mPlans->lists.emplace(list, made).first->second;
        } catch (...) {
            return nullptr;
        }
    }
    recent[1] = recent[0];
    recent[0] = {list, plan};
    return plan;
}

bool Serializer::isCanSaveListItem(Instance const& item) const {
    if (context == nullptr) return true;
    if (item.getData() == nullptr || item.getType() == nullptr) return false;
    Instance candidate;
    item.getType()->getSerializableCandidate(item, candidate);
    if (candidate.getType() != nullptr && candidate.getType()->isLink()) {
        LinkNode const* link = static_cast<LinkNode const*>(candidate.getData());
        Object* target = link ? link->getTarget() : nullptr;
        return target != nullptr && isCanSave(target);
    }
    return true;
}
