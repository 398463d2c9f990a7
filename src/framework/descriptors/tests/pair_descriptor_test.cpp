// Pair descriptors: names and reflected layout, the "key value" text (quoted halves round-trip),
// copies, the binary form (truncated input fails and leaves the pair), and the key and value
// instances.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/PairDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "system/MemoryStream.h"
#include "system/Stream.h"

namespace {

// The C++ member that holds the key is called index, while its reflected field is called "key";
// the value is called value in both.
typedef Pair<unsigned long long, unsigned long long> U64Pair;
typedef Pair<unsigned long long, double> SamplePair;
typedef Pair<String, String> TextPair;

// The cast is unchecked, so this relies on the helper for a Pair type returning a descriptor
// derived from PairBaseDescriptor.
template <class K, class V>
PairBaseDescriptor const* pairOf()
{
    return static_cast<PairBaseDescriptor const*>(DescriptorHelper<Pair<K, V>>::getDescriptor());
}

Descriptor const* textType() { return DescriptorHelper<String>::getDescriptor(); }
PairBaseDescriptor const* u64Pairs() { return pairOf<unsigned long long, unsigned long long>(); }
PairBaseDescriptor const* textPairs() { return pairOf<String, String>(); }
PairBaseDescriptor const* fieldPairs() { return pairOf<String, Field>(); }

TEST(PairDescriptorRegistry, NamesCarryNoBlankAndTheLayoutHasKeyAndValue)
{
    // Names are built from the registered names of the halves, not their C++ spelling: unsigned
    // long long appears as U64, which also keeps blanks out. One half without a binary form is
    // enough to make the whole pair non-binary: String alone is fine, but String with Field is
    // not.
    struct Case {
        Descriptor const* d;
        char const* name;
        bool binary;
    } cases[] = {
        {pairOf<String, String>(), "Pair<String,String>", true},
        {pairOf<unsigned long long, unsigned long long>(), "Pair<U64,U64>", true},
        {pairOf<unsigned long long, double>(), "Pair<U64,F64>", true},
        {pairOf<int, int>(), "Pair<I32,I32>", true},
        {pairOf<String, Field>(), "Pair<String,Field>", false},
        {pairOf<String, Link<Descriptor>>(), "Pair<String,Link<Descriptor>>", false},
    };
    for (Case const& c : cases) {
        ASSERT_NE(c.d, nullptr) << c.name;
        EXPECT_STREQ(c.d->getClassName().get(), c.name);
        EXPECT_EQ(Descriptors::get(String(c.name)), c.d);
        EXPECT_EQ(c.d->canBinarize(), c.binary) << c.name;
        EXPECT_FALSE(c.d->isArray());
    }
    PairBaseDescriptor const* d = pairOf<unsigned long long, double>();
    ASSERT_NE(d->field_key, nullptr);
    ASSERT_NE(d->field_value, nullptr);
    EXPECT_EQ(d->field_key, d->getField(String("key")));
    EXPECT_EQ(d->field_key->getOffset(), 0);
    // The offset is compared with what the compiler laid out for this exact pair type, because
    // field access through the descriptor depends on the two agreeing.
    EXPECT_EQ(d->field_value->getOffset(), static_cast<I32>(offsetof(SamplePair, value)));
    EXPECT_EQ(d->field_value->getType(), DescriptorHelper<double>::getDescriptor());
    EXPECT_EQ(d->key_descriptor, DescriptorHelper<unsigned long long>::getDescriptor());
    EXPECT_EQ(d->getChildType(String("value")), DescriptorHelper<double>::getDescriptor());
}

TEST(PairDescriptorText, GetValueAppendsKeyBlankValue)
{
    U64Pair p(5, 7);
    // The text starts non-empty to show that getValue appends and does not replace: "x" becomes
    // "x5 7". A caller that wants only the pair has to pass an empty String.
    String text("x");
    EXPECT_EQ(u64Pairs()->getValue(nullptr, &p, text), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), "x5 7");
    TextPair t(String("k"), String("v"));
    String target("pre:");
    EXPECT_EQ(textPairs()->get(Instance(&t, textPairs()), Instance(&target, textType())),
              STATUS_SUCCESS);
    EXPECT_STREQ(target.get(), "pre:k v");
}

TEST(PairDescriptorText, SetValueNeedsExactlyTwoConvertibleParts)
{
    PairBaseDescriptor const* d = pairOf<unsigned long long, unsigned long long>();
    struct Case {
        char const* text;
        Status status;
        unsigned long long key, value;
    } cases[] = {
        {"5 7", STATUS_SUCCESS, 5, 7}, {"57", STATUS_FAILURE, 1, 2},   {"", STATUS_FAILURE, 1, 2},
        {"1 2 3", STATUS_FAILURE, 1, 2}, {"5  7", STATUS_FAILURE, 1, 2}, {"x 7", STATUS_FAILURE, 1, 2},
        {"5 y", STATUS_FAILURE, 1, 2},
    };
    for (Case const& c : cases) {
        U64Pair p(1, 2);
        EXPECT_EQ(d->setValue(nullptr, &p, String(c.text)), c.status) << c.text;
        EXPECT_EQ(p.index, c.key) << c.text;
        EXPECT_EQ(p.value, c.value) << c.text;
    }
}

TEST(PairDescriptorText, HalvesWithBlanksQuotesAndBracketsRoundTrip)
{
    PairBaseDescriptor const* d = pairOf<String, String>();
    // Each of these would be misread if written bare. "a b" with "c" would split into three parts,
    // an empty half would leave only one, and quotes, backslashes and brackets could be taken for
    // syntax. The reader has to undo exactly what the writer added.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"a b", "c"}, {"", "v"}, {"k", ""}, {"[x y]", "z"}, {"\"q\"", "back\\slash"}, {"a\"b", "[open"},
        {"tab\tkey", "line\nvalue"}, {"{", "}"},
    };
    for (auto const& c : cases) {
        TextPair source(String(c.first.c_str()), String(c.second.c_str()));
        String text;
        ASSERT_EQ(d->getValue(nullptr, &source, text), STATUS_SUCCESS);
        TextPair back;
        ASSERT_EQ(d->setValue(nullptr, &back, text), STATUS_SUCCESS) << text.get();
        EXPECT_STREQ(back.index.get(), c.first.c_str()) << text.get();
        EXPECT_STREQ(back.value.get(), c.second.c_str()) << text.get();
    }
    // Plain halves are written unquoted.
    TextPair plain(String("k"), String("v"));
    String text;
    d->getValue(nullptr, &plain, text);
    EXPECT_STREQ(text.get(), "k v");
}

TEST(PairDescriptorCopy, PairsOfTheTypeAndTextOnly)
{
    PairBaseDescriptor const* d = pairOf<String, String>();
    TextPair a(String("k"), String("v")), b;
    EXPECT_EQ(d->set(Instance(&b, d), Instance(&a, d)), STATUS_SUCCESS);
    EXPECT_STREQ(b.value.get(), "v");
    TextPair c;
    EXPECT_EQ(d->get(Instance(&a, d), Instance(&c, d)), STATUS_SUCCESS);
    EXPECT_STREQ(c.index.get(), "k");
    String text("x y");
    // Text is parsed as in setValue, so "x y" gives key x and value y.
    EXPECT_EQ(d->set(Instance(&b, d), Instance(&text, textType())), STATUS_SUCCESS);
    EXPECT_STREQ(b.index.get(), "x");
    int unrelated = 4;
    Descriptor const* i32 = DescriptorHelper<int>::getDescriptor();
    // A type that is neither the pair nor text is refused in both directions, and both the integer
    // and the pair keep their contents.
    EXPECT_EQ(d->set(Instance(&b, d), Instance(&unrelated, i32)), STATUS_FAILURE);
    EXPECT_EQ(d->get(Instance(&b, d), Instance(&unrelated, i32)), STATUS_FAILURE);
    EXPECT_EQ(unrelated, 4);
    EXPECT_STREQ(b.index.get(), "x");
}

TEST(PairDescriptorBinary, KeyThenValueAndTruncatedInputFailsCleanly)
{
    PairBaseDescriptor const* d = pairOf<unsigned long long, double>();
    SamplePair source(1, 2.5);
    MemoryStream stream;
    {
        Writer writer(&stream);
        ASSERT_EQ(d->binarize(Instance(&source, d), &writer), STATUS_SUCCESS);
        // The writer buffers, so it must be flushed before the stream's size is checked or its
        // content read.
        writer.flushBuffer();
    }
    // 8 bytes of key and 8 of value, with no header, separator or type tag around them.
    ASSERT_EQ(stream.getSize(), 16);
    unsigned char bytes[16];
    {
        // Reading the halves with plain readItem calls proves the order, key first, without going
        // through unbinarize. The two values are then copied into bytes as the complete input to
        // be cut short below.
        Reader raw(&stream);
        unsigned long long key = 0;
        double value = 0;
        ASSERT_EQ(raw.readItem(key), STATUS_SUCCESS);
        ASSERT_EQ(raw.readItem(value), STATUS_SUCCESS);
        EXPECT_EQ(key, 1u);
        EXPECT_EQ(value, 2.5);
        std::memcpy(bytes, &key, 8);
        std::memcpy(bytes + 8, &value, 8);
    }
    // The cuts fall before the key (0), inside it (3), right after it (8), one byte short of the
    // end (15) and at the full length (16). The cut at 8 matters most: the key can be read
    // completely, yet the target must still hold 9 and 9.5, so nothing may be stored until the
    // value has been read too.
    for (int cut : {0, 3, 8, 15, 16}) {
        MemoryStream part;
        {
            Writer writer(&part);
            writer.writeItems(reinterpret_cast<char const*>(bytes), cut);
            writer.flushBuffer();
        }
        Reader reader(&part);
        SamplePair target(9, 9.5);
        Status status = d->unbinarize(&reader, Instance(&target, d));
        if (cut == 16) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(target.index, 1u);
            EXPECT_EQ(target.value, 2.5);
        } else {
            EXPECT_EQ(status, STATUS_FAILURE) << cut;
            EXPECT_EQ(target.index, 9u) << cut;
            EXPECT_EQ(target.value, 9.5) << cut;
        }
    }
    // A pair whose halves cannot be written refuses at once.
    Pair<String, Field> fieldPair;
    MemoryStream none;
    Writer writer(&none);
    EXPECT_EQ(fieldPairs()->binarize(Instance(&fieldPair, fieldPairs()), &writer), STATUS_FAILURE);
}

TEST(PairDescriptorBinary, StringPairsRoundTrip)
{
    PairBaseDescriptor const* d = pairOf<String, String>();
    // Strings have no fixed size, so here the reader has to find where the key ends by itself. The
    // blank in the key must not act as a separator, as it would in the text form, and an empty
    // value must still come back as a value.
    TextPair source(String("key with blank"), String("")), back;
    MemoryStream stream;
    {
        Writer writer(&stream);
        ASSERT_EQ(d->binarize(Instance(&source, d), &writer), STATUS_SUCCESS);
        writer.flushBuffer();
    }
    Reader reader(&stream);
    ASSERT_EQ(d->unbinarize(&reader, Instance(&back, d)), STATUS_SUCCESS);
    EXPECT_STREQ(back.index.get(), "key with blank");
    EXPECT_TRUE(back.value.isEmpty());
}

TEST(PairDescriptorHalves, KeyValueAndSerializableCandidate)
{
    PairBaseDescriptor const* d = pairOf<unsigned long long, double>();
    SamplePair p(3, 4.5);
    Instance pair(&p, d);
    Instance key, value, candidate;
    ASSERT_TRUE(d->getKeyInstance(pair, key));
    ASSERT_TRUE(d->getValueInstance(pair, value));
    // The instances point into p itself and are not copies, so they are usable only while the pair
    // lives, and writing through them changes it.
    EXPECT_EQ(key.getData(), &p.index);
    EXPECT_EQ(key.getType(), DescriptorHelper<unsigned long long>::getDescriptor());
    EXPECT_EQ(value.getData(), &p.value);
    EXPECT_EQ(value.getType(), DescriptorHelper<double>::getDescriptor());
    // The key stands for the pair here: the candidate has the same address and type as the key
    // instance.
    d->getSerializableCandidate(pair, candidate);
    EXPECT_EQ(candidate, key);
    // The base answers nothing.
    PairBaseDescriptor base(String("PairTestBase"));
    // Filled with a recognisable address and a null type, so that any write by the base methods
    // would show in the final comparison.
    Instance untouched(&p, nullptr);
    EXPECT_FALSE(base.getKeyInstance(pair, untouched));
    EXPECT_FALSE(base.getValueInstance(pair, untouched));
    EXPECT_EQ(untouched, Instance(&p, nullptr));
}

TEST(PairDescriptorLifetime, CreateIsDefaultConstructedAndDeleteAcceptsNull)
{
    PairBaseDescriptor const* d = pairOf<String, String>();
    TextPair* p = static_cast<TextPair*>(d->createInstance());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->index.isEmpty());
    d->deleteInstance(p);
    d->deleteInstance(nullptr);
}

}  // namespace
