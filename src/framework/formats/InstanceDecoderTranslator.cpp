#include "framework/formats/InstanceDecoderTranslator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/formats/NativeValues.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PlaceHolder.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "system/Excerpt.h"
#include "system/Log.h"

namespace {

bool isObjectType(Descriptor const* d) { return d != nullptr && d->isADescriptor(Object::getClassDescriptor()); }
bool isReferencedType(Descriptor const* d) { return d != nullptr && (d->isLink() || d->isPolymorphicItem()); }
Descriptor const* nameDescriptor() { return DescriptorHelper<Name>::getDescriptor(); }
Descriptor const* stringDescriptor() { return DescriptorHelper<String>::getDescriptor(); }

// The line of the value being read (a list item's own line, not that of the token after it).
U64 lineOf(DecoderContext& context) { return context.decoder ? context.decoder->lineOfValue() : 0; }

// A floating-point type: the ones whose text may spell NaN or an infinity.
bool isFloatingType(Descriptor const* type) {
    return type != nullptr &&
           (typeid(*type) == typeid(NativeDescriptor<double>) || typeid(*type) == typeid(NativeDescriptor<float>));
}
// The value of a floating-point type read into value is NaN or infinite.
bool isNonFinite(Descriptor const* type, void const* value) {
    if (typeid(*type) == typeid(NativeDescriptor<double>)) return !std::isfinite(*static_cast<double const*>(value));
    return !std::isfinite(*static_cast<float const*>(value));
}

// A plain decimal longer than the short reading takes ("-" and digits, a point with digits after
// it; at most 19 significant digits and 40 after the point), read to the correctly rounded double
// that the full parse (std::from_chars) gives, bit for bit: the digits w times 10^q (q <= 0) are
// multiplied by the 128 leading bits of 5^q, which decide the rounding but in the rare products
// too close to a halfway point, and in those (and for subnormal results) false leaves the text to
// the full parse. Most long numbers written by the encoder (a ratio's 17 digits) are read here.
struct PowerOfFive {
    U64 high;
    U64 low;
};
constexpr int kLeastPowerOfFive = -40;
// The 128 leading bits of 5^q for q from -40 to 0 (for negative q, of its reciprocal scaled up:
// one more than 2^b / 5^-q, b making it 128 bits long).
constexpr PowerOfFive kPowersOfFive[] = {
    {0x8b61313bbabce2c6ull, 0x2323ac4b3b3da015ull},  // 5^-40
    {0xae397d8aa96c1b77ull, 0xabec975e0a0d081aull},  // 5^-39
    {0xd9c7dced53c72255ull, 0x96e7bd358c904a21ull},  // 5^-38
    {0x881cea14545c7575ull, 0x7e50d64177da2e54ull},  // 5^-37
    {0xaa242499697392d2ull, 0xdde50bd1d5d0b9e9ull},  // 5^-36
    {0xd4ad2dbfc3d07787ull, 0x955e4ec64b44e864ull},  // 5^-35
    {0x84ec3c97da624ab4ull, 0xbd5af13bef0b113eull},  // 5^-34
    {0xa6274bbdd0fadd61ull, 0xecb1ad8aeacdd58eull},  // 5^-33
    {0xcfb11ead453994baull, 0x67de18eda5814af2ull},  // 5^-32
    {0x81ceb32c4b43fcf4ull, 0x80eacf948770ced7ull},  // 5^-31
    {0xa2425ff75e14fc31ull, 0xa1258379a94d028dull},  // 5^-30
    {0xcad2f7f5359a3b3eull, 0x096ee45813a04330ull},  // 5^-29
    {0xfd87b5f28300ca0dull, 0x8bca9d6e188853fcull},  // 5^-28
    {0x9e74d1b791e07e48ull, 0x775ea264cf55347eull},  // 5^-27
    {0xc612062576589ddaull, 0x95364afe032a819eull},  // 5^-26
    {0xf79687aed3eec551ull, 0x3a83ddbd83f52205ull},  // 5^-25
    {0x9abe14cd44753b52ull, 0xc4926a9672793543ull},  // 5^-24
    {0xc16d9a0095928a27ull, 0x75b7053c0f178294ull},  // 5^-23
    {0xf1c90080baf72cb1ull, 0x5324c68b12dd6339ull},  // 5^-22
    {0x971da05074da7beeull, 0xd3f6fc16ebca5e04ull},  // 5^-21
    {0xbce5086492111aeaull, 0x88f4bb1ca6bcf585ull},  // 5^-20
    {0xec1e4a7db69561a5ull, 0x2b31e9e3d06c32e6ull},  // 5^-19
    {0x9392ee8e921d5d07ull, 0x3aff322e62439fd0ull},  // 5^-18
    {0xb877aa3236a4b449ull, 0x09befeb9fad487c3ull},  // 5^-17
    {0xe69594bec44de15bull, 0x4c2ebe687989a9b4ull},  // 5^-16
    {0x901d7cf73ab0acd9ull, 0x0f9d37014bf60a11ull},  // 5^-15
    {0xb424dc35095cd80full, 0x538484c19ef38c95ull},  // 5^-14
    {0xe12e13424bb40e13ull, 0x2865a5f206b06fbaull},  // 5^-13
    {0x8cbccc096f5088cbull, 0xf93f87b7442e45d4ull},  // 5^-12
    {0xafebff0bcb24aafeull, 0xf78f69a51539d749ull},  // 5^-11
    {0xdbe6fecebdedd5beull, 0xb573440e5a884d1cull},  // 5^-10
    {0x89705f4136b4a597ull, 0x31680a88f8953031ull},  // 5^-9
    {0xabcc77118461cefcull, 0xfdc20d2b36ba7c3eull},  // 5^-8
    {0xd6bf94d5e57a42bcull, 0x3d32907604691b4dull},  // 5^-7
    {0x8637bd05af6c69b5ull, 0xa63f9a49c2c1b110ull},  // 5^-6
    {0xa7c5ac471b478423ull, 0x0fcf80dc33721d54ull},  // 5^-5
    {0xd1b71758e219652bull, 0xd3c36113404ea4a9ull},  // 5^-4
    {0x83126e978d4fdf3bull, 0x645a1cac083126eaull},  // 5^-3
    {0xa3d70a3d70a3d70aull, 0x3d70a3d70a3d70a4ull},  // 5^-2
    {0xccccccccccccccccull, 0xcccccccccccccccdull},  // 5^-1
    {0x8000000000000000ull, 0x0000000000000000ull},  // 5^0
};

// The digits from p on (up to end) into w, eight at a time while eight lie ahead, counted into
// digits (leading zeros of w not counted): where they end, or null past 19 digits.
inline char const* takeDigits(char const* p, char const* end, U64& w, int& digits) {
    if (w == 0)
        while (p < end && *p == '0') ++p;
    while (end - p >= 8) {
        U64 x;
        std::memcpy(&x, p, 8);
        x ^= 0x3030303030303030ull;
        // A top bit per byte that is no digit (as in parseShortPlainDecimal).
        if ((((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull) != 0) break;
        if ((digits += 8) > 19) return nullptr;
        w = w * 100000000 + ConversionsShort::foldDigits(x, 8);
        p += 8;
    }
    for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
        if (++digits > 19) return nullptr;
        w = w * 10 + static_cast<unsigned>(*p - '0');
    }
    return p;
}

[[gnu::noinline]] bool parseLongPlainDecimal(char const* p, int count, double& v) {
    char const* end = p + count;
    bool negative = p < end && *p == '-';
    p += negative;
    if (p == end || static_cast<unsigned char>(*p - '0') >= 10) return false;
    U64 w = 0;
    int digits = 0;
    int q = 0;
    if ((p = takeDigits(p, end, w, digits)) == nullptr) return false;
    if (p < end) {
        if (*p != '.' || ++p == end) return false;
        char const* fraction = p;
        if ((p = takeDigits(p, end, w, digits)) == nullptr || p < end || p == fraction) return false;
        if (fraction - p < kLeastPowerOfFive) return false;
        q = static_cast<int>(fraction - p);
    }
    double value = 0;
    if (w != 0) {
        int zeros = __builtin_clzll(w);
        U64 m = w << zeros;
        PowerOfFive const& power = kPowersOfFive[q - kLeastPowerOfFive];
        unsigned __int128 product = static_cast<unsigned __int128>(m) * power.high;
        U64 high = static_cast<U64>(product >> 64);
        U64 low = static_cast<U64>(product);
        // The 9 bits below the 55 kept all set: the low half of the power may carry into them.
        if ((high & 0x1FF) == 0x1FF) {
            U64 more = static_cast<U64>((static_cast<unsigned __int128>(m) * power.low) >> 64);
            low += more;
            if (more > low) ++high;
        }
        if (low == ~U64{0}) return false;
        int upper = static_cast<int>(high >> 63);
        int shift = upper + 64 - 52 - 3;
        U64 mantissa = high >> shift;
        // The binary exponent of 10^q is about q * log2(10) (217706 / 2^16), biased by 1023.
        int exponent = ((217706 * q) >> 16) + 63 + upper - zeros + 1023;
        if (exponent <= 0) return false;
        // Exactly halfway (possible for q from -4 on): to the even neighbour.
        if (low <= 1 && q >= -4 && (mantissa & 3) == 1 && (mantissa << shift) == high) mantissa &= ~U64{1};
        mantissa += mantissa & 1;
        mantissa >>= 1;
        if (mantissa >= (U64{2} << 52)) {
            mantissa = U64{1} << 52;
            ++exponent;
        }
        mantissa &= ~(U64{1} << 52);
        U64 bits = mantissa | (static_cast<U64>(exponent) << 52);
        std::memcpy(&value, &bits, sizeof value);
    }
    v = negative ? -value : value;
    return true;
}

// "true" or "false" exactly, as the encoder writes them (the full parse's first rule): read into
// v; false for any other text, left to the full parse.
inline bool readBoolWord(String const& text, bool& v) {
    char const* p = text.getBegin();
    int n = text.getCount();
    if (n == 4 && std::memcmp(p, "true", 4) == 0) v = true;
    else if (n == 5 && std::memcmp(p, "false", 5) == 0) v = false;
    else return false;
    return true;
}

// Whether two texts are equal: a member name is short, so it is compared in a few word loads
// rather than through a call.
inline bool sameText(String const& a, String const& b) {
    int n = a.getCount();
    if (n != b.getCount()) return false;
    char const* x = a.getBegin();
    char const* y = b.getBegin();
    if (n >= 4 && n <= 16) {
        // The first and the last word of each (they overlap when the text is shorter than two).
        if (n >= 8) {
            U64 x0, x1, y0, y1;
            std::memcpy(&x0, x, 8);
            std::memcpy(&x1, x + n - 8, 8);
            std::memcpy(&y0, y, 8);
            std::memcpy(&y1, y + n - 8, 8);
            return ((x0 ^ y0) | (x1 ^ y1)) == 0;
        }
        U32 x0, x1, y0, y1;
        std::memcpy(&x0, x, 4);
        std::memcpy(&x1, x + n - 4, 4);
        std::memcpy(&y0, y, 4);
        std::memcpy(&y1, y + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n < 4) {
        for (int i = 0; i < n; ++i)
            if (x[i] != y[i]) return false;
        return true;
    }
    return std::memcmp(x, y, static_cast<size_t>(n)) == 0;
}

bool isDeprecated(Descriptor const* d, String const& name) {
    if (d == nullptr) return false;
    for (String const& n : d->deprecatedFieldNames)
        if (n == name) return true;
    return false;
}

}  // namespace

InstanceDecoderTranslator::ContextState::ContextState()
    : instance(nullptr),
      instanceDescriptor(nullptr),
      field(nullptr),
      fieldDescriptor(nullptr),
      createdInstance(nullptr),
      createdInstanceDescriptor(nullptr),
      targetArray(nullptr),
      arrayDescriptor(nullptr),
      arrayInstance(false),
      ignore(false),
      ownedField(nullptr) {}

InstanceDecoderTranslator::ContextState::~ContextState() { delete ownedField; }

InstanceDecoderTranslator::InstanceDecoderTranslator()
    : objectContext(nullptr), listItemIndex(-1), mPlaceholderCount(0) {}

InstanceDecoderTranslator::~InstanceDecoderTranslator() {}

void* InstanceDecoderTranslator::getBeginContextUserData() {
    // A new parse: types seen by an earlier one may be gone (and their addresses reused).
    for (FieldGuess& guess : mFieldGuesses) guess = FieldGuess{};
    mLastType = nullptr;
    for (Descriptor const*& checked : mCheckedTypes) checked = nullptr;
    // The top level's field or instance may have been set anew since the last parse.
    firstState.itemPlan = ContextState::ItemPlan{};
    for (KeptPlan& kept : mKeptPlans) kept = KeptPlan{};
    mToldUnknownClass = mToldUnknownField = false;
    firstState.seenMask = 0;
    firstState.seenFrom = 0;
    mSeenFields.setEmpty();
    mRoomLevel = nullptr;
    // What an earlier parse made may be gone by now.
    forgetPrefetches();
    return firstState.instance ? &firstState : nullptr;
}

[[gnu::noinline]] void InstanceDecoderTranslator::makeGuess(FieldGuess& guess, Descriptor const* type, Field const* previous,
                                          Field const* field) {
    guess = FieldGuess{type, previous, field, KIND_UNKNOWN, false, FieldGuess::NUMBER_OTHER, 0, {}};
    String const& name = field->getName();
    int n = name.getCount();
    guess.nameCount = static_cast<unsigned char>(n <= kNameBytes ? n : kNameBytes + 1);
    if (n <= kNameBytes && n > 0) std::memcpy(guess.name, name.getBegin(), static_cast<size_t>(n));
}

// Whether name is the guessed field's: a short one against the guess's copy of its bytes (as
// sameText compares: two overlapping words, or byte by byte below four), a longer one against the
// field's own.
[[gnu::always_inline]] inline bool InstanceDecoderTranslator::isGuessedName(FieldGuess const& guess, String const& name) {
    int n = name.getCount();
    if (n > kNameBytes) return guess.nameCount > kNameBytes && sameText(guess.field->getName(), name);
    if (n != guess.nameCount) return false;
    char const* y = name.getBegin();
    if (n >= 4) {
        U32 x0, x1, y0, y1;
        std::memcpy(&x0, guess.name, 4);
        std::memcpy(&x1, guess.name + n - 4, 4);
        std::memcpy(&y0, y, 4);
        std::memcpy(&y1, y + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    for (int i = 0; i < n; ++i)
        if (guess.name[i] != y[i]) return false;
    return true;
}

// Inlined where values are read: its guess hit is most of what a member name costs.
[[gnu::always_inline]] inline Field const* InstanceDecoderTranslator::fieldOf(ContextState& level, String const& name,
                                                                            bool& deprecated, FieldGuess** found) {
    deprecated = false;
    if (found != nullptr) *found = nullptr;
    Descriptor const* d = level.instanceDescriptor;
    if (d == nullptr) return nullptr;
    std::uintptr_t key = reinterpret_cast<std::uintptr_t>(d) ^ (reinterpret_cast<std::uintptr_t>(level.lastField) >> 3);
    // The pointers' low bits are alike: a multiplicative hash spreads the keys over the table.
    unsigned home = static_cast<unsigned>((static_cast<U64>(key) * 0x9E3779B97F4A7C15ull) >> (64 - kFieldGuessBits));
    // The guesses of a key are looked for in a few slots from its own on: two keys of one slot
    // (how many a parse has depends on where the types lie) would otherwise evict each other at
    // every object, and each eviction costs a look-up by name and a classification.
    FieldGuess* guess = nullptr;
    FieldGuess* vacant = nullptr;
    for (unsigned i = 0; i < kFieldGuessProbes; ++i) {
        FieldGuess& slot = mFieldGuesses[(home + i) & (kFieldGuesses - 1)];
        if (slot.type == d && slot.previous == level.lastField) {
            guess = &slot;
            break;
        }
        if (slot.type == nullptr && vacant == nullptr) vacant = &slot;
    }
    Field const* field = nullptr;
    if (guess != nullptr && guess->field != nullptr && isGuessedName(*guess, name)) {
        // A guess is made only for a name that is not deprecated (the type's list stays while
        // the parse runs), so a hit needs no look at that list.
        field = guess->field;
    } else {
        if (isDeprecated(d, name)) {
            deprecated = true;
            return nullptr;
        }
        field = d->getField(name);
        // A key's guess is made anew in its slot; a new key takes a free slot, and only when none
        // is left in reach the key's own.
        if (guess == nullptr) guess = vacant != nullptr ? vacant : &mFieldGuesses[home];
        if (field != nullptr) makeGuess(*guess, d, level.lastField, field);
    }
    if (field != nullptr) {
        level.lastField = field;
        if (found != nullptr) *found = guess;
    }
    return field;
}

void InstanceDecoderTranslator::classify(FieldGuess& guess) {
    Field const* field = guess.field;
    Descriptor const* type = field->getType();
    Descriptor const* nameType = nameDescriptor();
    guess.special = false;
    guess.number = FieldGuess::NUMBER_OTHER;
    if (type->isLink()) {
        guess.kind = KIND_LINK;
        Descriptor const* declared = declaredClassOf(type);
        guess.special = declared != nullptr && declared->isADescriptor(Descriptor::getClassDescriptor());
    } else if (nameType != nullptr && type->isADescriptor(nameType)) {
        guess.kind = KIND_NAME;
        // The guess is of this field in this type: its name was matched, its owner is the type.
        guess.special = field->getName() == "name" && isObjectType(guess.type) &&
                        field->getParent() == Object::getClassDescriptor();
    }
    else if (type == stringDescriptor() && field->getSetCallback() == nullptr && !field->isVirtual) {
        guess.kind = KIND_TEXT;
        guess.special = isObjectType(guess.type);
    }
    else if (field->getSetCallback() == nullptr && !field->isVirtual && nativeParserOf(type) != nullptr) {
        guess.kind = KIND_NATIVE;
        guess.number = typeid(*type) == typeid(NativeDescriptor<double>) ? FieldGuess::NUMBER_DOUBLE
                       : typeid(*type) == typeid(NativeDescriptor<int>)  ? FieldGuess::NUMBER_INT
                       : typeid(*type) == typeid(NativeDescriptor<bool>) ? FieldGuess::NUMBER_BOOL
                                                                         : FieldGuess::NUMBER_OTHER;
    }
    else guess.kind = KIND_OTHER;
}

void* InstanceDecoderTranslator::getNewNestedInstance(Descriptor const* descriptor) {
    return getNewTopInstance(descriptor);
}

bool InstanceDecoderTranslator::checkTopInstanceType(Descriptor const*) { return true; }

Descriptor const* InstanceDecoderTranslator::getDescriptor(String const& typeName) { return knownType(typeName); }

// A document names the same few types over and over: the last one found is kept for the parse.
Descriptor const* InstanceDecoderTranslator::knownType(String const& typeName) {
    if (mLastType != nullptr && typeName == mLastTypeName) return mLastType;
    Descriptor const* d = Descriptors::get(typeName);
    if (d != nullptr) {
        mLastTypeName = typeName;
        mLastType = d;
    }
    return d;
}

bool InstanceDecoderTranslator::checkObjectType(Descriptor const* d) {
    int slot = mCheckedNext;
    mCheckedNext = (mCheckedNext + 1) % kCheckedTypes;
    mCheckedTypes[slot] = d;
    mCheckedIsObject[slot] = isObjectType(d);
    return mCheckedIsObject[slot];
}

void InstanceDecoderTranslator::prepareToDecodeInstance(Descriptor const*, void*&, ListBasedDescriptor const*&) {}

void InstanceDecoderTranslator::afterTopInstanceDecoded(bool, void*, Descriptor const*) {}

void InstanceDecoderTranslator::onObjectLoaded(Object* object) {
    if (object) object->onLoad();
}

bool InstanceDecoderTranslator::onValueProcessing(Descriptor const*) { return true; }

Status InstanceDecoderTranslator::postOnValue(DecoderContext&, String const&, String const&) {
    return STATUS_SUCCESS;
}

Object* InstanceDecoderTranslator::getObjectLink(String const& text) { return linkObject(text); }

void InstanceDecoderTranslator::translateName(Name&) {}

Status InstanceDecoderTranslator::onStructureEnd(DecoderContext&) { return STATUS_SUCCESS; }

Status InstanceDecoderTranslator::onValue(DecoderContext&, double) { return STATUS_FAILURE; }

bool InstanceDecoderTranslator::isListItem(Descriptor const* fieldDescriptor, ListBasedDescriptor const*& list,
                                           Descriptor const*& item) const {
    if (fieldDescriptor == nullptr || !fieldDescriptor->isArray()) return false;
    list = static_cast<ListBasedDescriptor const*>(fieldDescriptor);
    item = list->child;
    return true;
}

Descriptor const* InstanceDecoderTranslator::declaredClassOf(Descriptor const* referencedType) {
    if (referencedType == nullptr || !isReferencedType(referencedType)) return nullptr;
    return static_cast<ReferencedItemBaseDescriptor const*>(referencedType)->child;
}

bool InstanceDecoderTranslator::isAllowedType(Descriptor const* type, Descriptor const* declared) {
    if (type == nullptr || !type->isCreatableFromOutside()) return false;
    // Without a declared class only objects may stand in a referenced slot.
    if (declared == nullptr) return isObjectType(type);
    return type->isADescriptor(declared);
}

void InstanceDecoderTranslator::recordCreated(void* value, Descriptor const* descriptor) {
    if (value != nullptr && descriptor != nullptr) mCreated.pushBackItem(Instance(value, descriptor));
}

bool InstanceDecoderTranslator::isStillOwnCreated(Instance const& value) {
    if (!isObjectType(value.getType())) return true;
    return !Objects::isHeldOutsideIndex(static_cast<Object const*>(value.getData()));
}

void InstanceDecoderTranslator::keepCreated() {
    // An object made for a link field and left unnamed is in no index: nothing would delete it.
    for (Object* object : mLinkFieldObjects) {
        Object* parent = object->getParent();
        Objects* root = parent ? parent->getRoot() : nullptr;
        if (root != nullptr && root->getObject(object->name) != object) root->adoptObject(object);
    }
    mLinkFieldObjects.clear();
    mCreated.clear();
    mTopLevel.clear();
    forgetPrefetches();
}

// A top-level object whose parent chain reaches the kept value is part of it (a tree saved as one
// object per node links its nodes by name): it stays with the kept value.
static bool belongsTo(Instance const& value, void const* kept) {
    if (!isObjectType(value.getType())) return false;
    Object const* above = static_cast<Object const*>(value.getData())->getParent();
    for (int depth = 0; above != nullptr && depth < 4096; ++depth, above = above->getParent())
        if (static_cast<void const*>(above) == kept) return true;
    return false;
}

void InstanceDecoderTranslator::discardTopLevelExcept(void const* kept) {
    // One pass over the created values (not one per discarded value: a document of thousands of
    // top-level objects would take quadratic time), then the deletions newest first.
    List<void const*> discarded;
    discarded.reserve(mTopLevel.getCount());
    for (Instance const& value : mTopLevel)
        if (value.getData() != kept && !belongsTo(value, kept)) discarded.pushBackItem(value.getData());
    void const** begin = discarded.getItem(0);
    void const** end = begin + discarded.getCount();
    std::sort(begin, end);
    keepCreatedWhere([&](Instance const& value) {
        return begin == nullptr || !std::binary_search(begin, end, static_cast<void const*>(value.getData()));
    });
    for (int i = mTopLevel.getCount() - 1; i >= 0; --i) {
        Instance value = mTopLevel[i];
        if (value.getData() == kept || belongsTo(value, kept)) continue;
        if (isStillOwnCreated(value)) value.getType()->deleteInstance(value.getData());
    }
    mTopLevel.clear();
}

void InstanceDecoderTranslator::discardPlaceholders() {
    Descriptor const* placeholder = PlaceHolder::getClassDescriptor();
    // The placeholders were made long before (a document's forward links come first): their rings
    // are asked for a few ahead, so the walk does not wait on each one.
    constexpr int kAhead = 8;
    for (int i = mCreated.getCount() - 1; i >= 0; --i) {
        if (i >= kAhead) __builtin_prefetch(mCreated[i - kAhead].getData());
        Instance value = mCreated[i];
        // A placeholder is an object: only its keeping is asked.
        if (value.getType() == placeholder && !Objects::isHeldOutsideIndex(static_cast<Object const*>(value.getData())))
            value.getType()->deleteInstance(value.getData());
    }
    keepCreatedWhere([&](Instance const& value) { return value.getType() != placeholder; });
}

template <class Keep>
void InstanceDecoderTranslator::keepCreatedWhere(Keep const& keep) {
    int kept = 0;
    for (int i = 0; i < mCreated.getCount(); ++i) {
        if (!keep(mCreated[i])) continue;
        if (kept != i) mCreated[kept] = mCreated[i];
        ++kept;
    }
    if (kept < mCreated.getCount()) mCreated.lessItems(mCreated.getItem(kept), mCreated.getCount() - kept);
    forgetPrefetches();
}

void InstanceDecoderTranslator::discardCreated() {
    // Newest first: inner values go before the values that were made around them.
    for (int i = mCreated.getCount() - 1; i >= 0; --i) {
        Instance value = mCreated[i];
        if (isStillOwnCreated(value)) value.getType()->deleteInstance(value.getData());
    }
    mCreated.clear();
    mLinkFieldObjects.clear();
    mTopLevel.clear();
    forgetPrefetches();
}

Status InstanceDecoderTranslator::onMissingDescriptor(String const& typeName, Descriptor const*& descriptor) {
    descriptor = nullptr;
    if (objectContext == nullptr || objectContext->callback == nullptr) return STATUS_FAILURE;
    return objectContext->onMissingDescriptor(typeName, descriptor) == STATUS_FAILURE ? STATUS_FAILURE : STATUS_SUCCESS;
}

void InstanceDecoderTranslator::setFieldFromValue(ContextState& level, Field const& field, Instance const& value) {
    Instance owner(level.instance, level.instanceDescriptor);
    Status status = STATUS_FAILURE;
    if (field.getSetCallback()) {
        status = field.getSetCallback()->set(owner, value);
    } else if (field.isVirtual) {
        return;
    } else if (field.getType()) {
        status = field.getType()->set(Instance(field.getInstance(level.instance), field.getType()), value);
    }
    if (status != STATUS_FAILURE && field.changedCallback) field.changedCallback(owner, field);
}

InstanceDecoderTranslator::ParseText InstanceDecoderTranslator::nativeParserOf(Descriptor const* type) {
    for (NativeParser const& known : mNativeParsers)
        if (known.type == type && type != nullptr) return known.parse;
    NativeValues::Access access;
    NativeValues::find(type, access);
    mNativeParsers[mNativeParserNext] = NativeParser{type, access.parse};
    mNativeParserNext = (mNativeParserNext + 1) % 8;
    return access.parse;
}

// A number type: an emptied number is no number (a blank line in a table, "count=") and would read
// as the type's default, a different model. char (whose empty text is its zero) is a character.
bool InstanceDecoderTranslator::isNumberType(Descriptor const* type) {
    return type != nullptr && type->isNative() && type->isNumeric();
}

// What the format skips (a class or a field this build does not know: a newer file) is said, so
// that a misspelt name is not lost unseen; once per document, not once per object.
void InstanceDecoderTranslator::noteSkipped(DecoderContext& context, bool isClass, String const& name) {
    bool& told = isClass ? mToldUnknownClass : mToldUnknownField;
    if (told) return;
    told = true;
    // The file is named: a partition loads several documents, and a line alone names none of them.
    Path const* path = context.decoder != nullptr ? context.decoder->getSourcePath() : nullptr;
    String file = path != nullptr ? String(*path)
                  : objectContext != nullptr && !objectContext->getFileName().isEmpty()
                      ? String(objectContext->getFileName())
                      : String("a stream");
    Log::warning("Document: unknown %0 '%1' at line %2 of %3 skipped (later unknown names of the "
                 "document are skipped without a message)",
                 isClass ? "class" : "field", excerptOf(name), lineOf(context), excerptOf(file, 4096));
}

// Inlined where values are read: a field not seen yet in the level costs a mask test and an append
// (into room the list mostly has: it holds the open levels' fields only).
[[gnu::always_inline]] inline bool InstanceDecoderTranslator::noteNamedValue(DecoderContext& context,
                                                                           ContextState& level, Field const* field) {
    U64 const bit = U64{1} << ((reinterpret_cast<std::uintptr_t>(field) * 0x9E3779B97F4A7C15ull) >> 58);
    if ((level.seenMask & bit) != 0 && !noteMaskedValue(context, level, field)) return false;
    level.seenMask |= bit;
    if (Field const** slot = mSeenFields.pushBackNewItem()) *slot = field;
    return true;
}

bool InstanceDecoderTranslator::noteMaskedValue(DecoderContext& context, ContextState& level, Field const* field) {
    for (int i = level.seenFrom; i < mSeenFields.getCount(); ++i) {
        if (mSeenFields[i] != field) continue;
        Log::error("Document: duplicate key \"%0\" at line %1: the field has a value already",
                   excerptOf(field->getName()), lineOf(context));
        return false;
    }
    return true;
}

Status InstanceDecoderTranslator::refuseEmptyNumber(DecoderContext& context, Field const& field, Descriptor const* type,
                                                    bool item) {
    Log::error("Document: invalid %0 '' of %1 (a %2%3) at line %4: a number is empty",
               item ? "item" : "value", field.getName(), item ? "list of " : "", type->getClassName(), lineOf(context));
    return STATUS_FAILURE;
}

Status InstanceDecoderTranslator::refuseNonFinite(DecoderContext& context, Field const& field, Descriptor const* type,
                                                  String const& text, bool item) {
    Log::error("Document: invalid %0 '%1' of %2 (a %3%4) at line %5: the field holds finite numbers only",
               item ? "item" : "value", excerptOf(text), field.getName(), item ? "list of " : "", type->getClassName(),
               lineOf(context));
    return STATUS_FAILURE;
}

Status InstanceDecoderTranslator::setNativeField(DecoderContext& context, ContextState& level, Field const& field,
                                                 ParseText parse, String const& text) {
    void* member = field.getInstance(level.instance);
    Status status = parse(text, member);
    if (status == STATUS_FAILURE) {
        // A value read as its leading digits or as the old value would run on another model.
        Log::error("Document: invalid value '%0' of %1 (a %2) at line %3", excerptOf(text),
                   field.getName(), field.getType() ? field.getType()->getClassName() : String("value"), lineOf(context));
        return STATUS_FAILURE;
    }
    if (field.finiteOnly && isFloatingType(field.getType()) && isNonFinite(field.getType(), member))
        return refuseNonFinite(context, field, field.getType(), text, false);
    if (field.changedCallback) field.changedCallback(Instance(level.instance, level.instanceDescriptor), field);
    return STATUS_SUCCESS;
}

// A document that links its objects before it holds them (a root's list of its nodes, then the
// nodes) names them in the order their placeholders were made: each object's rename finds the next
// placeholder, made long before and no longer in the caches. The ones a few renames ahead are asked
// for now: the placeholder's own lines first (its address only), then, renames later, what they
// point to that the rename reads (its name's text, its index entry).
// In any other order the requests cost a few instructions and nothing else. The placeholders are
// this translator's records, alive while the parse runs (discardPlaceholders reads them too).
Object const* InstanceDecoderTranslator::prefetchPlaceholdersAhead() {
    Descriptor const* placeholder = PlaceHolder::getClassDescriptor();
    int n = mCreated.getCount();
    while (mAheadCount < kPlaceholdersAhead && mPrefetchCursor < n) {
        Instance const& value = mCreated[mPrefetchCursor++];
        if (value.getType() != placeholder) continue;
        Object const* object = static_cast<Object const*>(value.getData());
        char const* bytes = static_cast<char const*>(value.getData());
        __builtin_prefetch(bytes);
        __builtin_prefetch(bytes + 64);
        __builtin_prefetch(bytes + 128);
        __builtin_prefetch(&object->mSelfLink);
        mAhead[(mAheadFirst + mAheadCount++) % kPlaceholdersAhead] = object;
    }
    if (mAheadCount == 0) return nullptr;
    // The oldest asked for is the next rename's (or this one's): its lines have come meanwhile.
    Object const* next = mAhead[mAheadFirst];
    mAheadFirst = (mAheadFirst + 1) % kPlaceholdersAhead;
    --mAheadCount;
    // Its name is set once, when it is made; its entry may move meanwhile (another thread's object
    // of that name arriving, under the index's lock), so the entry's address is read as it stands.
    __builtin_prefetch(next->name.getObjectFullPath().getBegin());
    __builtin_prefetch(__atomic_load_n(&next->mSelfLink.next, __ATOMIC_RELAXED));
    return next;
}

// A link set to a placeholder that another thread handed over to its object meanwhile joined the
// retired placeholder's ring, which nothing moves any more: the object to set it to instead.
Object* InstanceDecoderTranslator::arrivedObjectOf(Object const* target) {
    if (target == nullptr || !target->placeholder) return nullptr;
    Objects* root = target->getRoot();
    return root != nullptr ? root->getArrivedObjectOf(target) : nullptr;
}

Status InstanceDecoderTranslator::addReferencedItemListItem(void* referenced, void* owner, Field const* field,
                                                            ListBasedDescriptor const* list, Descriptor const* item,
                                                            bool linked) {
    if (list == nullptr || !isReferencedType(item)) return STATUS_FAILURE;
    void* slot = list->newInstance(field, owner);
    if (slot != nullptr) {
        auto const* slotType = static_cast<ReferencedItemBaseDescriptor const*>(item);
        slotType->setInstance(slot, referenced);
        if (linked)
            if (Object* arrived = arrivedObjectOf(static_cast<Object const*>(referenced)))
                slotType->setInstance(slot, arrived);
    }
    list->addInstance(field, owner, slot);
    if (slot != nullptr && list->isNewItemStandalone()) item->deleteInstance(slot);
    return STATUS_SUCCESS;
}

Object* InstanceDecoderTranslator::linkObject(String const& text) {
    if (objectContext == nullptr || text.isEmpty()) return nullptr;
    Object* parent = objectContext->editParent();
    if (parent == nullptr) return nullptr;
    // A complete text holds no ':': it is the full name as it stands.
    bool complete = objectContext->isCompleteText(text);
    Name fullName = complete ? Name::viewOfPath(text) : objectContext->viewObjectNameOfText(text);
    Objects* root = parent->getRoot();
    // The name looked up is the one the placeholder would take: one look-up, under the root's lock,
    // finds the object or enters the placeholder, so an object registered meanwhile on another
    // thread is never missed (its registration would refuse the placeholder's name).
    bool sameName = root != nullptr && complete && parent->isCompleteChildName(fullName);
    if (root != nullptr && !sameName) sameName = parent->getChildFullName(Name::viewOf(text)) == fullName;
    if (sameName) {
        bool made = false;
        bool refused = false;
        Object* found = root->findOrEnter(
            fullName,
            [&]() -> Object* {
                // Made under the root's lock: nothing is reported here.
                if (fullName == parent->name || mPlaceholderCount >= maxPlaceholders) {
                    refused = true;
                    return nullptr;
                }
                PlaceHolder* placeholder = PlaceHolder::makeNamed(fullName);
                if (placeholder != nullptr) placeholder->parent = parent;
                return placeholder;
            },
            made);
        if (made) {
            if (found->onAddedToRoot() == STATUS_FAILURE) {
                delete found;
                return nullptr;
            }
            ++mPlaceholderCount;
            recordCreated(found, found->getDescriptor());
            return found;
        }
        if (found != nullptr || !refused) return found;
        if (fullName == parent->name) return parent;
        Log::error("Document: more than %0 unresolved links, '%1' refused", maxPlaceholders, excerptOf(text));
        return nullptr;
    }
    if (Object* found = parent->getObject(fullName)) return found;
    if (fullName == parent->name) return parent;
    if (mPlaceholderCount >= maxPlaceholders) {
        Log::error("Document: more than %0 unresolved links, '%1' refused", maxPlaceholders, excerptOf(text));
        return nullptr;
    }
    PlaceHolder* placeholder = new (std::nothrow) PlaceHolder();
    if (placeholder == nullptr) return nullptr;
    placeholder->parent = parent;
    if (placeholder->setName(Name::viewOf(text)) != STATUS_SUCCESS) {
        delete placeholder;
        return nullptr;
    }
    ++mPlaceholderCount;
    recordCreated(placeholder, placeholder->getDescriptor());
    return placeholder;
}

bool InstanceDecoderTranslator::resolveLinkTarget(String const& text, Descriptor const* linkType, Object*& target) {
    target = getObjectLink(text);
    if (target == nullptr || target->placeholder) return true;
    Descriptor const* declared = declaredClassOf(linkType);
    if (declared == nullptr || target->getAsObject(declared) != nullptr) return true;
    Log::error("Document: '%0' is a %1, not a %2: link refused", excerptOf(text),
               target->getDescriptor()->getClassName(), declared->getClassName());
    target = nullptr;
    return false;
}

// A structure opens a new level: a top-level value (its name names a type), a field of the
// current value, or a value in the body of the current field (its name is its type). The level is
// read by a nested parse, then handed to its owner.
Status InstanceDecoderTranslator::onStructureBegin(DecoderContext& context, String const& name) {
    ContextState* current = static_cast<ContextState*>(context.dataContext);
    ContextState level;
    int const seenBefore = mSeenFields.getCount();
    level.seenFrom = seenBefore;
    bool attachedLater = false;  // a polymorphic value owned by its field once the level is read
    Status begun = STATUS_SUCCESS;
    mSkippedUnknown = false;
    if (current == nullptr) begun = beginTopLevel(name, level);
    else if (current->ignore) level.ignore = true;
    else if (current->field == nullptr) {
        beginFieldLevel(*current, name, level);
        reserveListItems(context, level);
    } else begun = beginFieldValueLevel(context, *current, name, level, attachedLater);
    if (begun != STATUS_SUCCESS) {
        if (mRoomLevel == &level) mRoomLevel = nullptr;
        return STATUS_FAILURE;
    }
    if (mSkippedUnknown) noteSkipped(context, current == nullptr, name);

    Status status = readLevel(context, name, level);
    // Its place on the stack may hold another level next.
    if (mRoomLevel == &level) mRoomLevel = nullptr;
    if (mSeenFields.getCount() > seenBefore) mSeenFields.lessItems(mSeenFields.getBegin() + seenBefore, mSeenFields.getCount() - seenBefore);
    if (level.ignore) return status;
    if (status != STATUS_SUCCESS) {
        // A polymorphic value that never reached its owner would be lost.
        if (attachedLater) {
            if (current) current->createdInstance = nullptr;
            level.instanceDescriptor->deleteInstance(level.instance);
        }
        // So would a polymorphic value read in this field's body: the field takes it only when its
        // level ends.
        releaseUnattached(level);
        releaseUnfinishedItem(current, level);
        return STATUS_FAILURE;
    }
    finishLevel(current, level);
    if (level.itemsAppended > 0) noteListShape(level);
    return STATUS_SUCCESS;
}

void InstanceDecoderTranslator::noteListShape(ContextState const& level) {
    ListShape& shape = listShapeOf(level.field);
    shape.agreed = shape.field == level.field && shape.count == level.itemsAppended;
    shape.field = level.field;
    shape.count = level.itemsAppended;
}

// A top-level structure names a type: unknown types are skipped whole.
Status InstanceDecoderTranslator::beginTopLevel(String const& name, ContextState& level) {
    Descriptor const* d = getDescriptor(name);
    if (d == nullptr) {
        Status cb = STATUS_FAILURE;
        if (objectContext != nullptr && objectContext->callback != nullptr) cb = objectContext->onMissingDescriptor(name, d);
        if (d == nullptr && cb == STATUS_SUCCESS && objectContext != nullptr && objectContext->callback != nullptr) {
            Log::error("Unserialization failed: onMissingDescriptor succeeded but impossible to find the descriptor "
                       "for %0 type: the type was said to be provided but is still unknown",
                       excerptOf(name));
            return STATUS_FAILURE;
        }
    }
    if (d == nullptr) {
        level.ignore = true;
        mSkippedUnknown = true;
        return STATUS_SUCCESS;
    }
    if (!checkTopInstanceType(d)) return STATUS_FAILURE;
    void* value = getNewTopInstance(d);
    if (value == nullptr) return STATUS_FAILURE;
    if (ownsNewTopInstances()) {
        recordCreated(value, d);
        mTopLevel.pushBackItem(Instance(value, d));
    }
    level.instance = value;
    level.instanceDescriptor = d;
    if (d->isArray()) {
        if (readAsList(level, d) != STATUS_SUCCESS) return STATUS_FAILURE;
    } else if (isObjectTypeKept(d) && objectContext != nullptr) {
        static_cast<Object*>(value)->parent = objectContext->getParent();
    }
    return STATUS_SUCCESS;
}

// A list that is a value of its own (a top-level list, a list inside a list) reads its items
// through a field of its own.
Status InstanceDecoderTranslator::readAsList(ContextState& level, Descriptor const* d) {
    level.ownedField = new (std::nothrow) Field(String(), nullptr);
    if (level.ownedField == nullptr) return STATUS_FAILURE;
    level.ownedField->setFieldValues(d, 0);
    level.field = level.ownedField;
    level.fieldDescriptor = d;
    level.arrayInstance = true;
    return STATUS_SUCCESS;
}

// A field of the current value: a list, link or polymorphic field reads its body on the owner,
// any other the field's own value.
void InstanceDecoderTranslator::beginFieldLevel(ContextState& current, String const& name, ContextState& level) {
    bool deprecated;
    Field const* field = fieldOf(current, name, deprecated);
    if (field == nullptr || field->getType() == nullptr || (field->isVirtual && field->getSetCallback() == nullptr)) {
        level.ignore = true;
        mSkippedUnknown = field == nullptr && !deprecated;
    } else if (isReferencedType(field->getType()) || field->getType()->isArray()) {
        level.instance = current.instance;
        level.instanceDescriptor = current.instanceDescriptor;
        level.field = field;
        level.fieldDescriptor = field->getType();
    } else {
        level.instance = field->getInstance(current.instance);
        level.instanceDescriptor = field->getType();
    }
}

// A list field whose items the decoder counted ahead gets room for them before they are read.
void InstanceDecoderTranslator::reserveListItems(DecoderContext& context, ContextState& level) {
    if (level.ignore || level.field == nullptr || context.decoder == nullptr) return;
    Descriptor const* fd = level.fieldDescriptor;
    int n = context.decoder->getListSizeHint();
    if (fd == nullptr || !fd->isArray()) return;
    if (n < 0) {
        ListShape const& shape = listShapeOf(level.field);
        if (shape.field != level.field || !shape.agreed || shape.count > kListShapeMost) return;
        n = shape.count;
    }
    if (n <= 0) return;
    auto const* list = static_cast<ListBasedDescriptor const*>(fd);
    list->reserveInstances(level.field, level.instance, n);
    // Each link names an object; one not there yet gets a placeholder entered in the root's
    // index, which thus grows by up to one entry per item.
    if (list->child == nullptr || !list->child->isLink() || objectContext == nullptr) return;
    Object* parent = objectContext->editParent();
    if (Objects* root = parent != nullptr ? parent->getRoot() : nullptr) root->reserveEntries(n);
}

// A value in the body of the current field, the name being its type: a new linked or polymorphic
// value (of a type the field allows), or a new item of the list.
Status InstanceDecoderTranslator::beginFieldValueLevel(DecoderContext& context, ContextState& current,
                                                       String const& name, ContextState& level, bool& attachedLater) {
    Field const* field = current.field;
    Descriptor const* fd = current.fieldDescriptor;
    if (field->isVirtual && field->getSetCallback() == nullptr) {
        level.ignore = true;
        return STATUS_SUCCESS;
    }
    ListBasedDescriptor const* list = nullptr;
    Descriptor const* itemType = nullptr;
    void* value = nullptr;
    Descriptor const* d = nullptr;
    Descriptor const* referenced = nullptr;
    ContextState::ItemPlan& plan = current.itemPlan;
    if (plan.kind == ContextState::ITEM_UNKNOWN) planItems(current);
    if (plan.fieldReferenced) {
        referenced = fd;
    } else if (plan.list != nullptr) {
        list = plan.list;
        itemType = plan.itemType;
        if (plan.referenced) referenced = itemType;
    }
    bool planned = false;
    if (referenced != nullptr) {
        d = knownType(name);
        if (d == nullptr) return STATUS_FAILURE;
        Descriptor const* declared = declaredClassOf(referenced);
        if (!isAllowedType(d, declared)) {
            Log::error("Document: type '%0' may not be created here (expected %1) at line %2", excerptOf(name),
                       declared ? declared->getClassName() : String("an object"), lineOf(context));
            return STATUS_FAILURE;
        }
        // A field that owns one value takes it when its body ends: a second value would leave the
        // first owned by nobody.
        if (referenced == fd && !fd->isLink() && current.createdInstance != nullptr) {
            Log::error("Document: field '%0' holds one value, a second ('%1') at line %2",
                       field->getName(), excerptOf(name), lineOf(context));
            return STATUS_FAILURE;
        }
        value = getNewNestedInstance(d);
        if (value != nullptr) {
            if (referenced->isLink()) {
                recordCreated(value, d);
                if (isObjectType(d)) mLinkFieldObjects.pushBackItem(static_cast<Object*>(value));
            } else {
                attachedLater = true;
            }
        }
    } else if (list != nullptr) {
        // Appended in place through the level's plan, unless an index asks for an insertion.
        bool inPlace = plan.appender.append != nullptr && listItemIndex < 0;
        value = inPlace ? plan.appender.append(plan.appender.collection)
                        : list->newInstance(field, current.instance, listItemIndex);
        if (inPlace) ++current.itemsAppended;
        d = itemType;
        planned = true;
        if (inPlace && isObjectTypeKept(current.instanceDescriptor)) {
            mRoomLevel = &level;
            mRoomOwner = static_cast<Object*>(current.instance);
            mRoomHolder = plan.appender.collection;
        }
    }
    if (value == nullptr) return STATUS_FAILURE;
    level.instance = value;
    level.instanceDescriptor = d;
    bool isArray = planned ? plan.itemIsArray : d != nullptr && d->isArray();
    if (isArray && readAsList(level, d) != STATUS_SUCCESS) {
        if (list != nullptr && list->isNewItemStandalone()) d->deleteInstance(value);
        return STATUS_FAILURE;
    }
    bool isObject = planned ? plan.itemIsObject : isObjectType(d);
    if (isObject && objectContext != nullptr) static_cast<Object*>(value)->parent = objectContext->getParent();
    current.createdInstance = value;
    current.createdInstanceDescriptor = d;
    return STATUS_SUCCESS;
}

// The nested parse of the level, up to its end; input that ends inside it fails.
Status InstanceDecoderTranslator::readLevel(DecoderContext& context, String const& name, ContextState& level) {
    prepareToDecodeInstance(level.instanceDescriptor, level.targetArray, level.arrayDescriptor);
    Decoder* decoder = context.decoder;
    if (decoder == nullptr || decoder->beginNested() != STATUS_SUCCESS) return STATUS_FAILURE;
    DecoderContext nested(context, &level);
    bool finished = false;
    Status status = decoder->continueParse(nested, finished);
    decoder->endNested();
    if (status == STATUS_SUCCESS && finished) {
        Log::error("Document: input ends inside '%0' at line %1", excerptOf(name), lineOf(context));
        status = STATUS_FAILURE;
    }
    return status;
}

// Deletes the polymorphic value read in the level's field body that the field has not taken yet.
void InstanceDecoderTranslator::releaseUnattached(ContextState& level) {
    Descriptor const* fd = level.fieldDescriptor;
    if (level.createdInstance == nullptr || level.arrayInstance || fd == nullptr || !fd->isPolymorphicItem() ||
        fd->isLink())
        return;
    if (level.createdInstanceDescriptor != nullptr)
        level.createdInstanceDescriptor->deleteInstance(level.createdInstance);
    level.createdInstance = nullptr;
    level.createdInstanceDescriptor = nullptr;
}

// Deletes a standalone list item (a map's pair, a set's value) whose level failed: its list takes
// a copy only when the level ends.
void InstanceDecoderTranslator::releaseUnfinishedItem(ContextState const* current, ContextState& level) {
    if (current == nullptr || current->field == nullptr || level.instance == nullptr) return;
    ContextState::ItemPlan const& plan = current->itemPlan;
    if (plan.fieldReferenced || plan.list == nullptr || plan.referenced || !plan.list->isNewItemStandalone()) return;
    plan.itemType->deleteInstance(level.instance);
    level.instance = nullptr;
}

// Hands the read level to its owner: a value or list item to the enclosing list, a created
// linked or polymorphic value to its field.
void InstanceDecoderTranslator::finishLevel(ContextState* current, ContextState& level) {
    if (level.field == nullptr || level.arrayInstance) {
        afterTopInstanceDecoded(current == nullptr, level.instance, level.instanceDescriptor);
        if (current == nullptr) return;
        ContextState::ItemPlan& plan = current->itemPlan;
        if (plan.kind == ContextState::ITEM_UNKNOWN) planItems(*current);
        ListBasedDescriptor const* list = plan.list;
        Descriptor const* itemType = plan.itemType;
        if (list != nullptr) {
            if (plan.referenced) {
                addReferencedItemListItem(level.instance, current->instance, current->field, list, itemType);
            } else if (plan.add) {
                list->addInstance(current->field, current->instance, level.instance);
                if (list->isNewItemStandalone()) itemType->deleteInstance(level.instance);
            }
        }
    } else if (isReferencedType(level.fieldDescriptor) && level.createdInstance != nullptr) {
        static_cast<ReferencedItemBaseDescriptor const*>(level.fieldDescriptor)
            ->setInstance(level.field->getInstance(level.instance), level.createdInstance);
    }
}

// Inside the body of a list or link field the instance of the level is the field's owner: a named
// value there would reach the owner's own fields (its name included), so it fails the parse.
Status InstanceDecoderTranslator::refuseNamedValueInBody(DecoderContext& context, String const& name) {
    ContextState const* current = static_cast<ContextState const*>(context.dataContext);
    Log::error("Document: named value \"%0\" inside the body of field '%1' at line %2", excerptOf(name),
               current->field->getName(), lineOf(context));
    return STATUS_FAILURE;
}

Status InstanceDecoderTranslator::onValue(DecoderContext& context, String const& name, String const& text) {
    ContextState* current = static_cast<ContextState*>(context.dataContext);
    if (current == nullptr) return postOnValue(context, name, text);
    if (current->ignore) return STATUS_SUCCESS;
    if (current->field != nullptr) return refuseNamedValueInBody(context, name);
    if (!onValueProcessing(current->instanceDescriptor)) return postOnValue(context, name, text);
    FieldGuess* guess = nullptr;
    bool deprecated;
    Field const* field = fieldOf(*current, name, deprecated, &guess);
    if (field == nullptr && !deprecated) noteSkipped(context, false, name);
    if (field == nullptr || field->getType() == nullptr) return STATUS_SUCCESS;
    if (!noteNamedValue(context, *current, field)) return STATUS_FAILURE;
    if (guess->kind == KIND_UNKNOWN) classify(*guess);
    if (text.isEmpty() && isNumberType(field->getType())) return refuseEmptyNumber(context, *field, field->getType(), false);
    if (guess->kind == KIND_NATIVE) {
        // A plain double or a short plain int goes into the member here, as its parser would put it.
        void* member = field->getInstance(current->instance);
        bool read = guess->number == FieldGuess::NUMBER_DOUBLE
                        ? ConversionsShort::parseShortDoubleWhole(text.getBegin(), text.getCount(), *static_cast<double*>(member)) ||
                              parseLongPlainDecimal(text.getBegin(), text.getCount(), *static_cast<double*>(member))
                    : guess->number == FieldGuess::NUMBER_INT
                        ? ConversionsShort::parsePlainIntegerWhole(text.getBegin(), text.getEnd(), *static_cast<int*>(member))
                        : guess->number == FieldGuess::NUMBER_BOOL && readBoolWord(text, *static_cast<bool*>(member));
        if (!read) return setNativeField(context, *current, *field, nativeParserOf(field->getType()), text);
        if (field->finiteOnly && isFloatingType(field->getType()) && isNonFinite(field->getType(), member))
            return refuseNonFinite(context, *field, field->getType(), text, false);
        if (field->changedCallback) field->changedCallback(Instance(current->instance, current->instanceDescriptor), *field);
        return STATUS_SUCCESS;
    }
    if (guess->kind == KIND_TEXT) {
        // Straight to the copy (the member rarely has a buffer to reuse: a new object's), into
        // the room of the object that owns it where it has some (an item of the object's list
        // lives in the list, which dies with the object).
        String* member = static_cast<String*>(field->getInstance(current->instance));
        bool placed = guess->special
                          ? static_cast<Object*>(current->instance)->placeOwnText(*member, text.getBegin(), text.getCount())
                          : current == mRoomLevel &&
                                mRoomOwner->placeOwnText(*member, text.getBegin(), text.getCount(), mRoomHolder);
        if (!placed) member->set(text.getBegin(), text.getCount());
        if (field->changedCallback) field->changedCallback(Instance(current->instance, current->instanceDescriptor), *field);
        return STATUS_SUCCESS;
    }
    return onOtherValue(context, *current, *field, *guess, text);
}

// The kinds of value other than numbers and texts: out of line, so that the frame (and the
// registers saved) of the common ones stays small.
Status InstanceDecoderTranslator::onOtherValue(DecoderContext& context, ContextState& level, Field const& member,
                                               FieldGuess const& kept, String const& text) {
    ContextState* current = &level;
    Field const* field = &member;
    FieldGuess const* guess = &kept;
    Descriptor const* type = field->getType();
    if (guess->kind == KIND_LINK) {
        Object* target = nullptr;
        if (guess->special) {
            Descriptor const* declared = declaredClassOf(type);
            Descriptor* named = Descriptors::get(text);
            target = named;
            if (named != nullptr && !named->isADescriptor(declared)) target = nullptr;
        } else if (!resolveLinkTarget(text, type, target)) {
            return STATUS_FAILURE;
        }
        if (target != nullptr) {
            void* slot = field->getInstance(current->instance);
            auto const* linkType = static_cast<ReferencedItemBaseDescriptor const*>(type);
            linkType->setInstance(slot, target);
            if (Object* arrived = arrivedObjectOf(target)) linkType->setInstance(slot, arrived);
        }
        return STATUS_SUCCESS;
    }
    Descriptor const* nameType = nameDescriptor();
    if (guess->kind == KIND_NAME) {
        if (text.isEmpty()) return STATUS_SUCCESS;
        // Viewed: the name is copied once, into the object, while the text lives.
        Name resolved = objectContext ? objectContext->viewObjectNameOfText(text) : Name::viewOf(text);
        translateName(resolved);
        // An object's own name never takes over another live object's entry (that object would
        // leave the index and leak); a placeholder of the name gives its links to the object when
        // the index enters it. Any other Name value is a reference and leaves what it names alone.
        bool ownName = guess->special;
        if (ownName && objectContext != nullptr) {
            Object* self = static_cast<Object*>(current->instance);
            // A name the context takes as it stands is looked up where the object enters it: the
            // check and the entry are one look-up.
            if (self->getParent() == objectContext->getParent() && !resolved.hasOwner() &&
                resolved.getBaseName() == resolved.getObjectFullPath() &&
                objectContext->isCompleteText(resolved.getObjectFullPath())) {
                // The placeholder likely holding the name: its own entry spares the look-up (the
                // index checks that it holds the name there).
                Object const* expected = prefetchPlaceholdersAhead();
                bool taken = false;
                Status named = self->setNameUnlessTaken(resolved, taken, expected);
                if (taken) {
                    Log::error("Document: name already taken: %0 at line %1", excerptOf(resolved.getObjectFullPath()), lineOf(context));
                    return STATUS_FAILURE;
                }
                if (named != STATUS_FAILURE && field->changedCallback)
                    field->changedCallback(Instance(current->instance, current->instanceDescriptor), *field);
                return STATUS_SUCCESS;
            }
            Object const* old = objectContext->getObject(resolved);
            if (old != nullptr && old != self && !old->placeholder) {
                Log::error("Document: name already taken: %0 at line %1", excerptOf(resolved.getObjectFullPath()), lineOf(context));
                return STATUS_FAILURE;
            }
        }
        setFieldFromValue(*current, *field, Instance(&resolved, nameType));
        return STATUS_SUCCESS;
    }
    setFieldFromValue(*current, *field, Instance(&text, stringDescriptor()));
    return STATUS_SUCCESS;
}

Status InstanceDecoderTranslator::onValue(DecoderContext& context, String const& name, double number) {
    ContextState* current = static_cast<ContextState*>(context.dataContext);
    if (current == nullptr) return STATUS_FAILURE;
    if (current->ignore) return STATUS_SUCCESS;
    if (current->field != nullptr) return refuseNamedValueInBody(context, name);
    bool deprecated;
    Field const* field = fieldOf(*current, name, deprecated);
    if (deprecated) return STATUS_SUCCESS;
    if (field == nullptr || field->getType() == nullptr || field->getType()->isLink()) {
        Log::error("InstanceDecoderTranslator: invalid field: %0 at line %1", excerptOf(name), lineOf(context));
        return STATUS_FAILURE;
    }
    if (!noteNamedValue(context, *current, field)) return STATUS_FAILURE;
    if (field->finiteOnly && !std::isfinite(number))
        return refuseNonFinite(context, *field, field->getType(), String::format("%0", number), false);
    setFieldFromValue(*current, *field, Instance(&number, DescriptorHelper<double>::getDescriptor()));
    return STATUS_SUCCESS;
}

Status InstanceDecoderTranslator::onValue(DecoderContext& context, String const& text) {
    ContextState* current = static_cast<ContextState*>(context.dataContext);
    if (current != nullptr && current->ignore) return STATUS_SUCCESS;
    if (current == nullptr || current->field == nullptr) {
        if (text.isEmpty()) {
            Log::debug("Empty line found at line %0.", lineOf(context));
            return STATUS_SUCCESS;
        }
        Log::error("InstanceDecoderTranslator: invalid value: '%0': at line %1 it is no object nor a value of one",
                   excerptOf(text), lineOf(context));
        return STATUS_FAILURE;
    }
    ContextState::ItemPlan& plan = current->itemPlan;
    if (plan.kind == ContextState::ITEM_UNKNOWN) planItems(*current);
    ListBasedDescriptor const* list = plan.list;
    Descriptor const* itemType = plan.itemType;
    switch (plan.kind) {
        case ContextState::ITEM_NATIVE:
            break;
        case ContextState::ITEM_LINK: {
            if (text.isEmpty()) return STATUS_SUCCESS;
            Object* target = nullptr;
            if (!resolveLinkTarget(text, itemType, target)) return STATUS_FAILURE;
            return addReferencedItemListItem(target, current->instance, current->field, list, itemType, true);
        }
        case ContextState::ITEM_TEXT:
            // Only native items have a one-line text form here.
            if (text.isEmpty()) {
                Log::debug("Empty line found at line %0.", lineOf(context));
                return STATUS_SUCCESS;
            }
            return STATUS_FAILURE;
        default:
            return STATUS_SUCCESS;
    }
    if (text.isEmpty() && isNumberType(itemType)) return refuseEmptyNumber(context, *current->field, itemType, true);
    void* item = plan.appender.append != nullptr ? plan.appender.append(plan.appender.collection)
                                                 : list->newInstance(current->field, current->instance);
    if (item == nullptr) return STATUS_FAILURE;
    ParseText parse = plan.parse;
    Status parsed = parse != nullptr ? parse(text, item) : itemType->set(Instance(item, itemType), Instance(&text, stringDescriptor()));
    // Text that is not wholly a value is refused.
    if (parsed == STATUS_FAILURE) {
        Log::error("Document: invalid item '%0' of %1 (a list of %2) at line %3", excerptOf(text),
                   current->field->getName(), itemType->getClassName(), lineOf(context));
        if (list->isNewItemStandalone()) itemType->deleteInstance(item);
        return STATUS_FAILURE;
    }
    if (plan.finiteOnly && isNonFinite(itemType, item)) {
        if (list->isNewItemStandalone()) itemType->deleteInstance(item);
        return refuseNonFinite(context, *current->field, itemType, text, true);
    }
    if (plan.add) {
        list->addInstance(current->field, current->instance, item);
        if (list->isNewItemStandalone()) itemType->deleteInstance(item);
    }
    return STATUS_SUCCESS;
}

bool InstanceDecoderTranslator::getDirectDoubles(DecoderContext& context, DirectDoubles& out) {
    ContextState* current = static_cast<ContextState*>(context.dataContext);
    if (current == nullptr || current->ignore || current->field == nullptr) return false;
    ContextState::ItemPlan& plan = current->itemPlan;
    if (plan.kind == ContextState::ITEM_UNKNOWN) planItems(*current);
    // Only what onValue does for an item of exactly double: append through the plan, parse, done.
    // (The direct store reads short plain decimals only, never NaN or an infinity: a finite-only
    // list may take it.)
    if (plan.kind != ContextState::ITEM_NATIVE || plan.add || plan.appender.append == nullptr ||
        plan.itemType == nullptr || typeid(*plan.itemType) != typeid(NativeDescriptor<double>))
        return false;
    out.collection = plan.appender.collection;
    out.append = plan.appender.append;
    out.appendRow = plan.list != nullptr ? plan.list->getRowAppend() : nullptr;
    return true;
}

// The plan of the level's unnamed values: the list, its item type and how a text becomes an
// item, asked once per level instead of once per item. What depends on the field alone is kept
// for the parse (a document reads the same list fields of object after object); only the
// appender, which points into the level's instance, is asked each time.
void InstanceDecoderTranslator::planItems(ContextState& level) {
    ContextState::ItemPlan& plan = level.itemPlan;
    // A level's own field (a top-level list's) lives as long as the level: its address may come
    // back for another one.
    bool keep = level.field != nullptr && level.ownedField == nullptr;
    KeptPlan* kept = nullptr;
    if (keep)
        for (KeptPlan& k : mKeptPlans)
            if (k.field == level.field && k.fieldDescriptor == level.fieldDescriptor) {
                kept = &k;
                break;
            }
    if (kept != nullptr) {
        plan = kept->plan;
    } else {
        planItemsOfField(level);
        if (keep) {
            KeptPlan& slot = mKeptPlans[mKeptPlanNext];
            mKeptPlanNext = (mKeptPlanNext + 1) % kKeptPlans;
            slot.field = level.field;
            slot.fieldDescriptor = level.fieldDescriptor;
            slot.plan = plan;
        }
    }
    plan.add = true;
    plan.appender = ListBasedDescriptor::ItemAppender{};
    if (plan.list == nullptr || plan.itemType == nullptr) return;
    if (plan.list->getItemAppender(level.field, level.instance, plan.appender)) {
        // Nothing to announce to: the item is complete once filled.
        plan.add = !plan.appender.announcesOnly || level.field == nullptr || level.field->getInsertCallback() != nullptr;
    } else {
        plan.appender = ListBasedDescriptor::ItemAppender{};
    }
}

// The part of planItems that depends on the level's field and its type only.
void InstanceDecoderTranslator::planItemsOfField(ContextState& level) {
    ContextState::ItemPlan& plan = level.itemPlan;
    plan = ContextState::ItemPlan{};
    plan.kind = ContextState::ITEM_NONE;
    plan.fieldReferenced = isReferencedType(level.fieldDescriptor);
    ListBasedDescriptor const* list = nullptr;
    Descriptor const* itemType = nullptr;
    if (!isListItem(level.fieldDescriptor, list, itemType)) return;
    plan.list = list;
    plan.itemType = itemType;
    if (itemType == nullptr) return;
    plan.referenced = isReferencedType(itemType);
    plan.itemIsArray = itemType->isArray();
    plan.itemIsObject = isObjectTypeKept(itemType);
    if (itemType->isLink()) {
        plan.kind = ContextState::ITEM_LINK;
    } else if (!itemType->isNative()) {
        plan.kind = ContextState::ITEM_TEXT;
    } else {
        plan.kind = ContextState::ITEM_NATIVE;
        plan.parse = nativeParserOf(itemType);
        plan.finiteOnly = level.field != nullptr && level.field->finiteOnly && isFloatingType(itemType);
    }
}
