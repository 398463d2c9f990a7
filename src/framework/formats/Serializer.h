// Serializer: writes one reflected value and everything reachable from it (fields, lists,
// polymorphic items, linked objects) by walking the descriptors and calling an Encoder once per
// object, field, list item and linked object. The walk is the same for every format; the encoder
// makes the text or bytes. It also picks the encoder of a format and offers the save operations
// (to a file, to a stream, through a given encoder).
//
// Format units register their encoder makers (registerEncoderMaker); the formats of this library
// are registered by TavoRegisterObjectFormats (FormatRegistry.h), which every lookup runs once.
//
// Thread-safety: a Serializer holds per-save state and serves one thread at a time; the maker
// table is safe to use from any thread. Ownership: the core save owns and deletes the encoder it
// is given; encoders made by makeEncoder belong to the caller; streams stay the caller's.
#pragma once

#include <cstdlib>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Instance.h"
#include "system/List.h"
#include "system/ListSet.h"
#include "system/String.h"
#include "system/Types.h"

class Context;
class Descriptor;
namespace NativeValues {
struct Access;
}
class Encoder;
class HtmlEncoder;
class Field;
class ListBasedDescriptor;
class Name;
class Object;
class Path;
class StreamProvider;

class Serializer {
public:
    struct Format {
        enum Type { TEXT = 0, JSON = 1, JSON_NOVERSION = 2, JSON_V1 = 3, XML = 4, MATLAB = 5, HTML = 6, TINY_BINARY = 7 };
    };
    struct LinkedObjects {
        enum Type { DONT_EXPORT = 0, EXPORT_LIST = 1, EXPORT_INLINE = 2 };
    };
    struct Indentation {
        enum Type { FULL = 0, NONE = 1 };
    };
    struct NewLine {
        enum Type { WINDOWS = 0, LINUX = 1 };
    };
    struct FormatHeader {
        enum Type { NONE = 0, INLINE = 1 };
    };

    // A new encoder of one format on the stream (owned by the caller), or null.
    typedef Encoder* (*EncoderMaker)(StreamProvider* stream, Indentation::Type indentation, NewLine::Type newLine);
    // The calling thread's forced JSON writer version: true with the version when it has one.
    typedef bool (*JsonVersionQuery)(int& version);

    // JSON, EXPORT_LIST, FULL, WINDOWS, no header, no context.
    Serializer();
    virtual ~Serializer();
    Serializer(Serializer const&) = delete;
    Serializer& operator=(Serializer const&) = delete;

    // Whether a field / an object may be written in the current save (see the .cpp for the rules).
    virtual bool isCanSave(Field const* field) const;
    virtual bool isCanSave(Object const* object) const;

    // --- configuration ---
    // "json", "json_noversion", "json_v1", "text", "html"; any other name gives TEXT.
    static Format::Type getFormat(String const& name);
    // Whether getFormat knows the name (rather than falling back to TEXT).
    static bool isFormatName(String const& name);
    void setFormat(Format::Type value);
    void setFormat(String const& name);
    Format::Type getFormat() const { return format; }
    void setLinkedObjects(LinkedObjects::Type value) { linkedObjectsExport = value; }
    LinkedObjects::Type getLinkedObjects() const { return linkedObjectsExport; }
    // Ignored while the format is MATLAB.
    void setIndentation(Indentation::Type value);
    Indentation::Type getIndentation() const { return indentation; }
    void setNewLine(NewLine::Type value);
    NewLine::Type getNewLine() const { return newLine; }
    // Stored only while the format is a JSON form or XML.
    void setFormatHeader(FormatHeader::Type value);
    FormatHeader::Type getFormatHeader() const { return formatHeader; }
    // The object is never exported as a linked object (only named). Null is ignored.
    void addDontExportObject(Object const* object);

    // --- encoders (the caller owns the result; null when the format has none here) ---
    static Encoder* makeEncoder(Format::Type format, StreamProvider* stream, Indentation::Type indentation,
                                NewLine::Type newLine);
    static Encoder* makeEncoder(String const& format, StreamProvider* stream, Indentation::Type indentation,
                                NewLine::Type newLine);
    // File-based encoders (MAT only); null for every other format.
    static Encoder* makeEncoder(Format::Type format, Path const& path, Indentation::Type indentation,
                                NewLine::Type newLine);
    static Encoder* makeEncoder(String const& format, Path const& path, Indentation::Type indentation,
                                NewLine::Type newLine);
    // Enters (or replaces, null removes) the maker of a stream format.
    static void registerEncoderMaker(Format::Type format, EncoderMaker maker);
    // The maker of the MATLAB format's file-based encoder (null removes it).
    typedef Encoder* (*FileEncoderMaker)(Path const& path, Indentation::Type indentation, NewLine::Type newLine);
    static void registerFileEncoderMaker(FileEncoderMaker maker);
    static EncoderMaker getEncoderMaker(Format::Type format);
    static void registerJsonVersionQuery(JsonVersionQuery query);

    // --- saving; 0 on success, -1 on failure ---
    // The core: owns and deletes the encoder. -1 for a null encoder, and when any write to the
    // stream failed (the encoder's writer status after its final flush).
    Status save(Instance const& instance, Encoder* encoder, Context* context);
    Status save(Instance const& instance, StreamProvider* stream, Context* context);
    // Writes a temporary file beside the target and renames it over the target only when every
    // write succeeded; on failure the target is left as it was and the temporary is removed.
    Status save(Instance const& instance, Path const& path, Context* context);
    Status saveIntoFile(Object* object, Path const& path, Context* context);
    Status saveIntoStream(Object* object, StreamProvider* stream, Context* context);
    // A value whose type has a DescriptorHelper (List<String> and the like). A null pointer
    // writes nothing and gives 0.
    template <class T>
    Status save(T const* value, StreamProvider* stream, Context* context);
    // The instance as one object block, without document frame or linked objects.
    void saveTopWithFields(Encoder* encoder, Instance const& instance);

    // --- the walk ---
    void saveInstance(Instance const& instance, Encoder* encoder);
    void saveFields(Encoder* encoder, Instance const& instance);
    void saveList(Encoder* encoder, Instance const& instance, bool expendLinks);
    void saveLinkedObject(Encoder* encoder, String const& name, Instance const& instance, bool isListItem,
                          bool expend);
    void saveLinkedObject(Encoder* encoder, Instance const& instance, String& linkText, bool expend,
                          bool notPersistent);
    void savePolymorphicItem(Encoder* encoder, String const& name, Instance const& instance, bool isListItem);
    bool isCanSaveListItem(Instance const& item) const;

    // The text written in place of a value that cannot be converted (17 asterisks).
    static char const* valuePlaceholder() { return "*****************"; }

    // The objects a save has written: a set of pointers by open addressing (a save holds up to
    // many thousands; a sorted list's search and insert per block cost more than a small block).
    class ObjectSet {
    public:
        ObjectSet() = default;
        ~ObjectSet() { std::free(mSlots); }
        ObjectSet(ObjectSet const&) = delete;
        ObjectSet& operator=(ObjectSet const&) = delete;
        bool contains(Object const* object) const {
            if (mCount == 0 || object == nullptr) return false;
            for (size_t at = slotOf(object);; at = (at + 1) & mMask) {
                if (mSlots[at] == object) return true;
                if (mSlots[at] == nullptr) return false;
            }
        }
        // Asks for the slot where the object's search starts (a set of many objects is larger
        // than the nearest caches, and its slots are far apart for neighbouring objects).
        void prefetch(Object const* object) const {
            if (mSlots != nullptr) __builtin_prefetch(&mSlots[slotOf(object)]);
        }
        // Whether it was added (false when it was there); failed() once the memory was out.
        bool insertItem(Object const* object);
        int getCount() const { return static_cast<int>(mCount); }
        bool failed() const { return mFailed; }
        // Empty, its memory freed.
        void clear();

    private:
        size_t slotOf(Object const* object) const {
            return static_cast<size_t>((reinterpret_cast<U64>(object) >> 4) * 0x9E3779B97F4A7C15ull >> 32) & mMask;
        }
        bool grow();
        Object const** mSlots = nullptr;
        size_t mMask = 0;
        size_t mCount = 0;
        bool mFailed = false;
    };

    List<Instance> linkedObjects;
    ObjectSet exportedObjects;
    Format::Type format;
    LinkedObjects::Type linkedObjectsExport;
    Indentation::Type indentation;
    NewLine::Type newLine;
    FormatHeader::Type formatHeader;
    Context* context;
    ListSet<Object const*> exclude;

private:
    void writeObjectBlock(Encoder* encoder, Instance const& instance);
    // How saveFields writes the fields of one type, worked out once per type and save.
    struct Plans;
    struct TypePlan;
    TypePlan const* planOf(Descriptor const* d);
    void prefetchLinkTargets(ListBasedDescriptor const* list, Instance const& items, int index);
    void resetPlans();
    // How saveList writes the items of one list type (its item type; the in-place item access of
    // a plain list of a native type, all null for any other list), worked out once per save.
    struct ListPlan;
    ListPlan const* listPlanOf(Descriptor const* list);
    // The text of a name as written: relative to the context, else its text form.
    void nameText(Name const& name, String& text) const;
    // That text without a copy where it is the name's own full path; else composed in scratch.
    String const& nameTextOf(Name const& name, String& scratch) const;
    // The text written for a link (saveLinkedObject's linkText), without a copy where it can.
    String const& linkTextOf(Instance const& instance, String& scratch, bool expend, bool notPersistent);
    Plans* mPlans;
    // The text of the simple value being written (composed and written before the next one).
    String mText;
    // The encoder of the save when it writes the HTML page (it is told which fields are read-only).
    HtmlEncoder* mHtml = nullptr;
    // Set when a value's fields are entered deeper than the nesting limit (cyclic embedded values).
    int mDepth;
    // The value whose texts and lists were asked for ahead of it (a linked object a block
    // before, a list's structured item two items before): saveFields does not ask again.
    void const* mPrefetched = nullptr;
    // Asks ahead for the texts and lists of the structured item index of the list.
    void prefetchListItem(Descriptor const* list, TypePlan const& itemPlan, Instance const& items, int index);
    // saveFields with the plan of the instance's type (its data not null).
    void saveFieldsOf(Encoder* encoder, Instance const& instance, TypePlan const* plan);
};

template <class T>
Status Serializer::save(T const* value, StreamProvider* stream, Context* ctx) {
    if (value == nullptr) return STATUS_SUCCESS;
    return save(Instance(value, DescriptorHelper<T>::getDescriptor()), stream, ctx);
}
