// InstanceDecoderTranslator: the DecoderTranslator that turns decoder events into reflected
// values. A structure name is a type name at the top level and inside the body of a link,
// polymorphic or list field, and a field name inside the body of a value; values are converted
// through the field's descriptor; link texts are resolved against the context (placeholders for
// objects not there yet). Derived translators choose how new top-level values are made
// (getNewTopInstance) and what completion means (onCompleted).
//
// Safety rules for documents from outside:
//  - nesting is limited to Decoder::maxNestingDepth structures;
//  - a structure inside a field body creates only a type that is creatable from outside and is,
//    or derives from, the class the field declares; anything else fails the parse;
//  - a link text resolves only to an object of the link's class (or to a placeholder);
//  - at most maxPlaceholders placeholders are made per parse;
//  - a named value inside the body of a list or link field fails the parse (it would reach the
//    owner's fields);
//  - an object's own name field never takes over the name of another live object: the parse
//    fails; only a placeholder of that name gives its links to the new object.
// After a failed parse the caller may call discardCreated, which deletes the free-standing values
// this translator created (new top-level values, linked objects, placeholders), so a failed
// decode leaves nothing behind; the loaders of this library do so. A placeholder that a container
// retired when the real object arrived is that container's (Objects::isHeldOutsideIndex): the
// discards skip it. After a successful parse keepCreated hands every object made for a link field
// that no index holds (an unnamed one) to its parent's root, which deletes it with its objects.
//
// Thread-safety: one parse on one thread. Ownership: the translator owns only the temporary fields of top-level lists; what
// it creates belongs to the caller (unless discarded) or, for objects, to the tree.
#pragma once

#include <cstdint>

#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/formats/Decoder.h"
#include "framework/reflection/Instance.h"
#include "system/List.h"
#include "system/Name.h"
#include "system/String.h"
#include "system/Types.h"

class Context;
class Descriptor;
class Field;
class ListBasedDescriptor;
class Object;

class InstanceDecoderTranslator : public DecoderTranslator {
public:
    static constexpr int maxPlaceholders = 65536;

    // The state of one nesting level.
    struct ContextState {
        ContextState();
        ~ContextState();
        ContextState(ContextState const&) = delete;
        ContextState& operator=(ContextState const&) = delete;

        void* instance;
        Descriptor const* instanceDescriptor;
        Field const* field;
        Descriptor const* fieldDescriptor;
        void* createdInstance;
        Descriptor const* createdInstanceDescriptor;
        void* targetArray;
        ListBasedDescriptor const* arrayDescriptor;
        // Side by side: a level is on the stack once per nesting level.
        bool arrayInstance;
        bool ignore;
        // Items appended in place into the level's list field (beside the flags, in their padding).
        int itemsAppended = 0;
        // The temporary field of a top-level list, owned by the level.
        Field* ownedField;
        // The field of the instance that the level's previous value or structure named.
        Field const* lastField = nullptr;
        // The fields the level's named values set so far, to refuse a second value of one (a
        // repeated key, the last one winning unseen): a mask by the field's address, then the
        // translator's mSeenFields from seenFrom on (the innermost level's are the last ones).
        U64 seenMask = 0;
        int seenFrom = 0;
        // What an unnamed value in the body of the level's list field does, worked out at the
        // first one (the field and instance stay for the level).
        enum ItemKind : unsigned char {
            ITEM_UNKNOWN = 0,
            ITEM_NONE,    // no list of items: the value is dropped
            ITEM_LINK,    // a link item: resolved by name
            ITEM_TEXT,    // an item without a one-line text form (not native)
            ITEM_NATIVE   // parsed in place into a new item
        };
        struct ItemPlan {
            ItemKind kind = ITEM_UNKNOWN;
            // The item goes to addInstance (not only announced to an insert callback nobody set).
            bool add = true;
            bool fieldReferenced = false;  // the field is a link or polymorphic value, not a list
            bool referenced = false;       // the items are links or polymorphic values
            bool itemIsArray = false;
            bool itemIsObject = false;
            bool finiteOnly = false;  // the items are numbers of a finite-only field
            ListBasedDescriptor const* list = nullptr;
            Descriptor const* itemType = nullptr;
            Status (*parse)(String const& text, void* value) = nullptr;
            ListBasedDescriptor::ItemAppender appender;
        } itemPlan;
    };

    InstanceDecoderTranslator();
    ~InstanceDecoderTranslator() override;

    void* getBeginContextUserData() override;
    Status onStructureBegin(DecoderContext& context, String const& name) override;
    Status onStructureEnd(DecoderContext& context) override;
    Status onValue(DecoderContext& context, String const& name, String const& value) override;
    Status onValue(DecoderContext& context, String const& name, double value) override;
    Status onValue(DecoderContext& context, String const& value) override;
    Status onValue(DecoderContext& context, double value) override;
    // The level's list when it is a plain list of doubles that onValue(context, value) would
    // append to without announcing the item.
    bool getDirectDoubles(DecoderContext& context, DirectDoubles& out) override;
    void onCompleted() override = 0;

    // A new top-level value of the type (or the value to fill); null fails the structure.
    virtual void* getNewTopInstance(Descriptor const* descriptor) = 0;
    // A new value for a link, polymorphic or referenced-list field body; getNewTopInstance here.
    virtual void* getNewNestedInstance(Descriptor const* descriptor);
    // Whether values from getNewTopInstance are new (discardCreated deletes them); true here.
    virtual bool ownsNewTopInstances() const { return true; }
    virtual bool checkTopInstanceType(Descriptor const* descriptor);
    virtual Descriptor const* getDescriptor(String const& typeName);
    virtual void prepareToDecodeInstance(Descriptor const* descriptor, void*& targetArray,
                                         ListBasedDescriptor const*& arrayDescriptor);
    virtual void afterTopInstanceDecoded(bool topLevel, void* value, Descriptor const* descriptor);
    virtual void onObjectLoaded(Object* object);
    virtual bool onValueProcessing(Descriptor const* descriptor);
    virtual Status postOnValue(DecoderContext& context, String const& name, String const& value);
    virtual Object* getObjectLink(String const& text);
    // Every Name-typed field value passes here before it is set; nothing here.
    virtual void translateName(Name& name);

    bool isListItem(Descriptor const* fieldDescriptor, ListBasedDescriptor const*& list, Descriptor const*& item) const;
    Object* linkObject(String const& text);
    // linked: the item links to an object looked up by name (a placeholder handed over meanwhile is
    // followed to its object).
    Status addReferencedItemListItem(void* referenced, void* owner, Field const* field, ListBasedDescriptor const* list,
                                     Descriptor const* item, bool linked = false);
    static Object* arrivedObjectOf(Object const* target);
    Status onMissingDescriptor(String const& typeName, Descriptor const*& descriptor);

    // Deletes what this translator created and nobody owns (see the top of this file); for use
    // after a failed parse. Forgets them either way.
    void discardCreated();
    // Forgets the record of created values (they stay with the caller); objects made for link
    // fields that no index holds go to their parent's root (Objects::adoptObject).
    void keepCreated();
    // Deletes the placeholders this translator made that are still its own (for loads under a
    // temporary holder, whose placeholders would otherwise have no owner); links to them read
    // empty afterwards. Retired placeholders stay with the container that retired them.
    void discardPlaceholders();
    // Deletes the new top-level values of the document other than the kept one (for loads that
    // hand out one value: nobody else would own the rest).
    void discardTopLevelExcept(void const* kept);

    ContextState firstState;
    Context* objectContext;
    I32 listItemIndex;

private:
    // Keeps the created values for which keep(value) is true, in their order.
    template <class Keep>
    void keepCreatedWhere(Keep const& keep);

protected:
    // Sets the field of the level's instance from the value (setter, virtual, type, changed callback).
    void setFieldFromValue(ContextState& level, Field const& field, Instance const& value);
    // The class a value in the body of the field may have: the link's or item's declared class.
    static Descriptor const* declaredClassOf(Descriptor const* referencedType);
    // Whether a created-from-text type is allowed where the declared class is expected.
    static bool isAllowedType(Descriptor const* type, Descriptor const* declared);
    // The target for a link text, checked against the link's class; false when refused.
    bool resolveLinkTarget(String const& text, Descriptor const* linkType, Object*& target);
    void recordCreated(void* value, Descriptor const* descriptor);
    Status refuseNamedValueInBody(DecoderContext& context, String const& name);
    // The steps of onStructureBegin: making the level (top-level value, field, value in a
    // field's body), reading it, handing it to its owner.
    Status beginTopLevel(String const& name, ContextState& level);
    Status readAsList(ContextState& level, Descriptor const* d);
    void beginFieldLevel(ContextState& current, String const& name, ContextState& level);
    void reserveListItems(DecoderContext& context, ContextState& level);
    Status beginFieldValueLevel(DecoderContext& context, ContextState& current, String const& name,
                                ContextState& level, bool& attachedLater);
    Status readLevel(DecoderContext& context, String const& name, ContextState& level);
    void finishLevel(ContextState* current, ContextState& level);
    static void releaseUnattached(ContextState& level);
    static void releaseUnfinishedItem(ContextState const* current, ContextState& level);
    // Whether discarding may delete the created value: not when a container now holds it.
    static bool isStillOwnCreated(Instance const& value);

    // The in-place text parser of a value type that is exactly a native descriptor
    // (NativeValues.h), else null; the answers of the last few types are kept, so the type tests
    // run about once per type and parse.
    typedef Status (*ParseText)(String const& text, void* value);
    ParseText nativeParserOf(Descriptor const* type);
    static bool isNumberType(Descriptor const* type);
    // Tells, once per document and kind ("class", "field"), that an unknown name was skipped.
    void noteSkipped(DecoderContext& context, bool isClass, String const& name);
    bool mToldUnknownClass = false;
    bool mToldUnknownField = false;
    // Set by beginTopLevel and beginFieldLevel when the level is skipped for an unknown name.
    bool mSkippedUnknown = false;
    // The fields set by named values in the open levels, the innermost level's last.
    List<Field const*> mSeenFields;
    // False (and the refusal logged) when the level's named values set the field before.
    bool noteNamedValue(DecoderContext& context, ContextState& level, Field const* field);
    // noteNamedValue for a field whose bit the level's mask has: compared with the fields kept.
    bool noteMaskedValue(DecoderContext& context, ContextState& level, Field const* field);
    // Logs the refusal of an empty value or item of a number field; STATUS_FAILURE.
    Status refuseEmptyNumber(DecoderContext& context, Field const& field, Descriptor const* type, bool item);
    // NaN or an infinity for a field that holds finite numbers only (Field::finiteOnly).
    Status refuseNonFinite(DecoderContext& context, Field const& field, Descriptor const* type, String const& text,
                           bool item);
    void planItems(ContextState& level);
    void planItemsOfField(ContextState& level);
    // The plans of the last few list fields planned in the parse (fields stay while it runs).
    struct KeptPlan {
        Field const* field = nullptr;
        Descriptor const* fieldDescriptor = nullptr;
        ContextState::ItemPlan plan;
    };
    static constexpr int kKeptPlans = 4;
    KeptPlan mKeptPlans[kKeptPlans];
    int mKeptPlanNext = 0;
    // Sets the member of the level from text through the parser, as setFieldFromValue would; -1
    // (logged with the line) when the text is not wholly a value of the member's type.
    Status setNativeField(DecoderContext& context, ContextState& level, Field const& field, ParseText parse,
                          String const& text);
    struct NativeParser {
        Descriptor const* type;
        ParseText parse;
    };
    NativeParser mNativeParsers[8] = {};
    int mNativeParserNext = 0;
    // The field of the level's instance that the name designates (Descriptor::getField). The
    // values of a type come in one order, so the field named after a given one is kept (per type
    // and previous field) and a name is first compared with it.
    // The guess found or made is given back in guess (null when the name designates no field),
    // with what onValue does with a text for the field, worked out once per guess.
    // KIND_TEXT: a String member without setter, copied from the text as the String descriptor would.
    enum ValueKind : unsigned char { KIND_UNKNOWN = 0, KIND_LINK, KIND_NAME, KIND_NATIVE, KIND_TEXT, KIND_OTHER };
    static constexpr int kNameBytes = 8;
    struct FieldGuess {
        Descriptor const* type;
        Field const* previous;
        Field const* field;
        ValueKind kind;
        // KIND_LINK: the link's class is a descriptor class (the text names a type); KIND_NAME:
        // the field is the object's own name; KIND_TEXT: the owner is an object (its own room
        // may take the text).
        bool special;
        // KIND_NATIVE of exactly double, int or bool: the short plain texts (the words as the
        // encoder writes them) are read in place (kept beside the flags: the table of guesses
        // stays its size).
        enum Number : unsigned char { NUMBER_OTHER = 0, NUMBER_DOUBLE, NUMBER_INT, NUMBER_BOOL };
        Number number;
        // The field's name when it has at most kNameBytes bytes (nameCount), so that a name is
        // compared with the guess's own bytes, not with the field's text elsewhere in memory;
        // kNameBytes + 1 for a longer name (compared with the field's). (A native field's parser
        // is asked of nativeParserOf when its text takes the general reading.)
        unsigned char nameCount;
        char name[kNameBytes];
    };
    static_assert(sizeof(FieldGuess) == 40, "the guesses are part of every translator, often on a thread's stack");
    // A name the type lists as deprecated designates no field (deprecated set).
    Field const* fieldOf(ContextState& level, String const& name, bool& deprecated, FieldGuess** guess = nullptr);
    static void makeGuess(FieldGuess& guess, Descriptor const* type, Field const* previous, Field const* field);
    static bool isGuessedName(FieldGuess const& guess, String const& name);
    void classify(FieldGuess& guess);
    // onValue for a link, a name or any other kind than KIND_NATIVE and KIND_TEXT.
    [[gnu::noinline]] Status onOtherValue(DecoderContext& context, ContextState& level, Field const& field,
                                          FieldGuess const& guess, String const& text);
    // Descriptors::get with the last type found kept for the parse (types stay while it runs).
    Descriptor const* knownType(String const& typeName);
    Descriptor const* mLastType = nullptr;
    String mLastTypeName;
    // isObjectType of the last few types asked (types stay while the parse runs): an object, its
    // lists and their items come in turn.
    bool isObjectTypeKept(Descriptor const* d) {
        if (d == nullptr) return false;
        for (int i = 0; i < kCheckedTypes; ++i)
            if (d == mCheckedTypes[i]) return mCheckedIsObject[i];
        return checkObjectType(d);
    }
    // isObjectTypeKept of a type not kept yet: asked, and kept in place of the oldest.
    bool checkObjectType(Descriptor const* d);
    static constexpr int kCheckedTypes = 4;
    Descriptor const* mCheckedTypes[kCheckedTypes] = {};
    bool mCheckedIsObject[kCheckedTypes] = {};
    int mCheckedNext = 0;
    static constexpr int kFieldGuessBits = 8;
    static constexpr int kFieldGuesses = 1 << kFieldGuessBits;
    static constexpr unsigned kFieldGuessProbes = 4;
    FieldGuess mFieldGuesses[kFieldGuesses] = {};

    // The open level that is a list item appended in place into a list member of an object (the
    // innermost such level only: a level is on the stack once per nesting level), that object,
    // whose room may take the item's texts, and the list holding the item; null otherwise.
    ContextState const* mRoomLevel = nullptr;
    Object* mRoomOwner = nullptr;
    void const* mRoomHolder = nullptr;

    // The item counts of the last lists of a few fields whose items the decoder could not count
    // ahead (structures): when a field's last two lists agreed, its next one gets room for as
    // many at once, instead of growing to the engine's first size (a document's lists of one
    // field are often all alike). Only the room changes, and never beyond that first size (a
    // document of long lists followed by short ones must not reserve the long ones' room).
    struct ListShape {
        Field const* field = nullptr;
        int count = 0;
        bool agreed = false;
    };
    static constexpr int kListShapes = 8;
    static constexpr int kListShapeMost = 8;
    ListShape mListShapes[kListShapes];
    ListShape& listShapeOf(Field const* field) {
        return mListShapes[(reinterpret_cast<std::uintptr_t>(field) >> 4) & (kListShapes - 1)];
    }
    void noteListShape(ContextState const& level);

    List<Instance> mCreated;
    // The objects made for link fields (also recorded in mCreated), for keepCreated.
    List<Object*> mLinkFieldObjects;
    // The new top-level values (also recorded in mCreated).
    List<Instance> mTopLevel;
    int mPlaceholderCount;
    // Asks the caches for the placeholders the next renames will likely find (see the .cpp); the
    // one this rename likely finds, or null.
    Object const* prefetchPlaceholdersAhead();
    // Starts the placeholders asked for afresh, after the records before the cursor changed.
    void forgetPrefetches() {
        mPrefetchCursor = mCreated.getCount();
        mAheadCount = 0;
    }
    // Its place in mCreated, and the placeholders asked for that no rename has reached yet.
    static constexpr int kPlaceholdersAhead = 3;
    int mPrefetchCursor = 0;
    Object const* mAhead[kPlaceholdersAhead] = {};
    int mAheadFirst = 0;
    int mAheadCount = 0;
};
