// Enum descriptors: the items made from an enum's declaration, value <-> text conversions, enum
// fields of reflected classes, and the registered class descriptors.
#include <gtest/gtest.h>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/GenericEnumDescriptor.h"

namespace EnumTest {
struct Sync {
    // The text of this list matters as much as the values, since the items are parsed from
    // ModeDeclaration. Sim and SoftwareSync count on from 0 to 1 and 2, and the last two names
    // share the value 8 on purpose, to exercise the way back from a value to a text.
    TAVO_ENUM(Mode, Not_Set = -1, HardwareSync = 0, Sim, SoftwareSync, EndIdx = 8, StartIdxLight = 8);
};
// A second, unrelated enum, needed to show that one enum's value cannot be assigned to another.
enum Plain { ONLY };
}  // namespace EnumTest

TAVO_REFLECT_ENUM(EnumTest::Sync::Mode, "EnumTest::Sync::Mode", EnumTest::Sync::ModeDeclaration);
// Plain is declared without the macro, so its declaration text is written by hand and must be kept
// in step with the enum.
TAVO_REFLECT_ENUM(EnumTest::Plain, "EnumTest::Plain", "ONLY");

namespace {

using EnumTest::Sync;

class Station : public Object {
public:
    Sync::Mode mode = Sync::Sim;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<Station>("EnumTest::Station", &Object::getClassDescriptor,
                                  [](GenericDescriptor<Station>& d) { d.addField("mode", &Station::mode); });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
};

Descriptor const* modeType() { return DescriptorHelper<Sync::Mode>::getDescriptor(); }
Descriptor const* text() { return DescriptorHelper<String>::getDescriptor(); }

TEST(EnumDescriptor, ItemsComeFromTheDeclarationTextAndTheDescriptorIsRegistered) {
    Descriptor const* d = modeType();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isEnum());
    EXPECT_EQ(Descriptors::get("EnumTest::Sync::Mode"), d);
    EXPECT_EQ(DescriptorHelper<Sync::Mode>::getDescriptor(), d);
    // A static_cast checks nothing at run time. It relies on the descriptor of an enum type being
    // a BaseEnumDescriptor, which is the class that holds the items.
    BaseEnumDescriptor const* e = static_cast<BaseEnumDescriptor const*>(d);
    ASSERT_EQ(e->getItems().getCount(), 6);
    // Items are indexed by their place in the declaration, not by value. Not_Set is item 0 and
    // HardwareSync item 1, so item 2 is Sim, with the value 1.
    EXPECT_STREQ(e->getItems()[2].text.get(), "Sim");
    EXPECT_EQ(e->getItems()[2].value, 1);
    // A descriptor is itself a reflected object, and this call asks for the description of the
    // descriptor, not of the enum.
    EXPECT_EQ(e->getDescriptor(), BaseEnumDescriptor::getClassDescriptor());
}

TEST(EnumDescriptor, ValuesAndTextsConvertAndUnknownTextFails) {
    Descriptor const* d = modeType();
    struct Case {
        char const* text;
        int status;
        Sync::Mode after;
    } const cases[] = {
        {"SoftwareSync", 0, Sync::SoftwareSync},
        {"Not_Set", 0, Sync::Not_Set},
        {"StartIdxLight", 0, Sync::StartIdxLight},
        // Unknown, differently cased or padded text is refused and the value is kept.
        {"Unknown", -1, Sync::Sim},
        {"sim", -1, Sync::Sim},
        {" Sim", -1, Sync::Sim},
        {"", -1, Sync::Sim},
        {"1", -1, Sync::Sim},
    };
    for (Case const& c : cases) {
        // Set back to Sim for each row, so a refused text must leave exactly Sim behind, while the
        // accepted rows all end on a different value.
        Sync::Mode value = Sync::Sim;
        String given(c.text);
        // An Instance pairs an address with the descriptor of what is stored there. For set the
        // destination comes first and the source second; for get, further down, it is the other
        // way round.
        EXPECT_EQ(int(d->set(Instance(&value, d), Instance(&given, text()))), c.status) << c.text;
        EXPECT_EQ(value, c.after) << c.text;
    }
    // Equal values read back as the first item's text.
    Sync::Mode eight = Sync::StartIdxLight;
    // Filled beforehand, so the check can tell a text that get wrote from one that it left alone.
    String out("stale");
    EXPECT_EQ(int(d->get(Instance(&eight, d), Instance(&out, text()))), 0);
    EXPECT_STREQ(out.get(), "EndIdx");
    // A value that no item has is a failure, not an untouched success.
    Sync::Mode odd = static_cast<Sync::Mode>(5);
    // The value 5 falls in the gap between SoftwareSync (2) and EndIdx (8), so it has no text. The
    // output is marked again because the successful read above replaced it.
    out = "stale";
    EXPECT_EQ(int(d->get(Instance(&odd, d), Instance(&out, text()))), -1);
    EXPECT_STREQ(out.get(), "stale");
    // Between values of the enum, a copy; any other type is refused.
    Sync::Mode copy = Sync::Not_Set;
    EXPECT_EQ(int(d->get(Instance(&eight, d), Instance(&copy, d))), 0);
    EXPECT_EQ(copy, Sync::EndIdx);
    // A copy between values of the same enum is not checked against the items: 5 is accepted here
    // although converting it to text has just failed.
    EXPECT_EQ(int(d->set(Instance(&copy, d), Instance(&odd, d))), 0);
    EXPECT_EQ(copy, odd);
    int number = 0;
    EXPECT_EQ(int(d->get(Instance(&eight, d), Instance(&number, DescriptorHelper<int>::getDescriptor()))), -1);
    EXPECT_EQ(int(d->set(Instance(&copy, d), Instance(&number, DescriptorHelper<int>::getDescriptor()))), -1);
    EnumTest::Plain other = EnumTest::ONLY;
    // Another enum is refused too, so being an enum is not enough for a copy; the value has to be
    // of this enum's own type.
    Descriptor const* plain = DescriptorHelper<EnumTest::Plain>::getDescriptor();
    EXPECT_EQ(int(d->set(Instance(&copy, d), Instance(&other, plain))), -1);
}

TEST(EnumDescriptor, RealTimeTextFitsTheBufferOrFails) {
    Descriptor const* d = modeType();
    Sync::Mode value = Sync::SoftwareSync;
    // SoftwareSync has 12 characters and needs 13 bytes with its terminator, so 16 are enough
    // while the size of 12 passed further down is one too few.
    char buffer[16];
    int length = -1;
    EXPECT_EQ(int(d->getAsStringRT(Instance(&value, d), sizeof buffer, buffer, length)), 0);
    EXPECT_STREQ(buffer, "SoftwareSync");
    EXPECT_EQ(length, 12);
    EXPECT_EQ(int(d->getAsStringRT(Instance(&value, d), 12, buffer, length)), -1);  // no room for the NUL
    // A failed call sets the length to 0 and does not leave the 12 of the earlier success, so a
    // caller cannot take the old length for a new one.
    EXPECT_EQ(length, 0);
    Sync::Mode odd = static_cast<Sync::Mode>(5);
    // There is room enough this time; the call fails because no item has the value 5.
    EXPECT_EQ(int(d->getAsStringRT(Instance(&odd, d), sizeof buffer, buffer, length)), -1);
}

TEST(EnumDescriptor, CreatedValuesStartAtTheFirstItem) {
    Descriptor const* d = modeType();
    void* value = d->createInstance();
    ASSERT_NE(value, nullptr);
    // Fresh storage holds the value of the first declared item, which is -1 here, and not zero.
    EXPECT_EQ(*static_cast<Sync::Mode*>(value), Sync::Not_Set);
    // The pointer carries no type, so the value has to be released through the descriptor that
    // created it.
    d->deleteInstance(value);
    // An enum descriptor with no C++ enum behind it: its items are parsed straight into mItems,
    // and the value it creates is read as an I32.
    BaseEnumDescriptor generic("EnumTest::Generic");
    BaseEnumDescriptor::serializeEnum(String("EnumTest::Generic"), String("A = 4, B"), generic.mItems);
    void* raw = generic.createInstance();
    ASSERT_NE(raw, nullptr);
    // A = 4 is the first item, so a new value starts at 4 and not at 0.
    EXPECT_EQ(*static_cast<I32*>(raw), 4);
    generic.deleteInstance(raw);
    // The descriptor lives on the stack, so its name must not stay in the registry once this test
    // returns.
    Descriptors::remove("EnumTest::Generic");
}

TEST(EnumDescriptor, AnEnumFieldIsWrittenAndReadAsText) {
    Station station;
    Field const* field = Station::getClassDescriptor()->getField("mode");
    ASSERT_NE(field, nullptr);
    Instance owner(&station, Station::getClassDescriptor());
    // The field is given a String although it stores an enum, so the write goes through the same
    // text conversion as above. An unknown name fails and leaves the stored mode alone.
    EXPECT_EQ(int(field->set(owner, String("SoftwareSync"))), 0);
    EXPECT_EQ(station.mode, Sync::SoftwareSync);
    EXPECT_EQ(int(field->set(owner, String("NoSuchMode"))), -1);
    EXPECT_EQ(station.mode, Sync::SoftwareSync);
    String out;
    EXPECT_EQ(int(field->get(owner, out)), 0);
    EXPECT_STREQ(out.get(), "SoftwareSync");
}

TEST(EnumDescriptor, ClassDescriptorsAreRegisteredUnderTheirNames) {
    Descriptor const* base = BaseEnumDescriptor::getClassDescriptor();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(Descriptors::get("BaseEnumDescriptor"), base);
    EXPECT_TRUE(base->isADescriptor(Descriptor::getClassDescriptor()));
    Field const* items = base->getField("mItems");
    ASSERT_NE(items, nullptr);
    ASSERT_NE(items->getType(), nullptr);
    // The list type's name contains the full registered name of its item type, so renaming
    // EnumItem changes this text too.
    EXPECT_STREQ(items->getType()->getClassName().get(), "List<BaseEnumDescriptor::EnumItem>");

    Descriptor const* item = BaseEnumDescriptor::EnumItem::getClassDescriptor();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Descriptors::get("BaseEnumDescriptor::EnumItem"), item);
    EXPECT_STREQ(item->getClassName().get(), "BaseEnumDescriptor::EnumItem");
    EXPECT_STREQ(item->getField("value")->getType()->getClassName().get(), "I32");
    EXPECT_STREQ(item->getField("text")->getType()->getClassName().get(), "String");
}

TEST(EnumDescriptor, AnItemCopyHasItsOwnCountedPart) {
    BaseEnumDescriptor::EnumItem original(3, String("three"));
    // Taking a reference gives the original a counted part. Without this step the check on the
    // copy would pass even if copying shared that part.
    ASSERT_TRUE(original.increaseRefCount());
    BaseEnumDescriptor::EnumItem copy(original);
    EXPECT_EQ(copy.value, 3);
    EXPECT_STREQ(copy.text.get(), "three");
    // The copy takes over value and text but starts without counted data, and the original's count
    // stays at 1. A shared part would let references to one item keep count for the other.
    EXPECT_FALSE(copy.hasRefCountedData());
    EXPECT_EQ(original.getRefCount(), 1);
}

}  // namespace
