// Modifiers: unique keys, the reflected classes, the factory's reduction of a list, and the
// owning-pointer descriptor of a definition's modifier.
#include <gtest/gtest.h>

#include <vector>

#include "dil/connections/Modifiers.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Instance.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "system/Hashing.h"

using namespace Tavo::Modifiers;
using Tavo::SharedPtr;

namespace {

// Pins down how modifiers are keyed, created by reflection, reduced from a list and held by an
// owning pointer. A list goes through the one shared ModifiersFactory: no entry gives None, one
// entry gives that entry, and more entries need a group registered under their class names.
// FactoryReducesLists expects no group for two Scales, so it has to run before
// RegisteredGroupCombinesUnderTheJoinedClassNames, which adds one and leaves it in the factory.
TEST(ModifiersTest, KeysFollowTheParametersBytesInOrder) {
    EXPECT_EQ(Scale(2.0).getUniqueKey(), Scale(2.0).getUniqueKey());
    EXPECT_NE(Scale(2.0).getUniqueKey(), Scale(3.0).getUniqueKey());
    EXPECT_NE(Saturation(0, 1).getUniqueKey(), Saturation(1, 0).getUniqueKey());
    // The key is a CRC over the 16 bytes of 0.0 and 1.0 in constructor order, with no class tag
    // mixed in. That is why swapped limits give another key while different classes can share one.
    double pair[2] = {0.0, 1.0};
    EXPECT_EQ(Saturation(0, 1).getUniqueKey(), Hashing::computeCRC32(pair, sizeof(pair)));
    EXPECT_EQ(Threshold(0.5).getUniqueKey(), Scale(0.5).getUniqueKey()) << "both hash one F64";
    EXPECT_EQ(None().getUniqueKey(), 0u);
    EXPECT_EQ(Copy().getUniqueKey(), 0u);
    EXPECT_EQ(Modifier().getUniqueKey(), 0u);
    ModifierList list;
    // Entries do not enter the list's key: a list holding a Scale has the same key 0 as None or
    // Copy.
    list.insert(SharedPtr<Modifier>(new Scale(4.0)));
    EXPECT_EQ(list.getUniqueKey(), 0u);
}

TEST(ModifiersTest, ClassesAreRegisteredWithTheirFieldsAndMakeZeroedObjects) {
    struct Case {
        char const* name;
        Descriptor const* descriptor;
        std::vector<char const*> fields;
    } const cases[] = {
        {"Tavo::Modifiers::Modifier", Modifier::getClassDescriptor(), {}},
        {"Tavo::Modifiers::None", None::getClassDescriptor(), {}},
        {"Tavo::Modifiers::Copy", Copy::getClassDescriptor(), {}},
        {"Tavo::Modifiers::Scale", Scale::getClassDescriptor(), {"factor"}},
        {"Tavo::Modifiers::Saturation", Saturation::getClassDescriptor(), {"maximum", "minimum"}},
        {"Tavo::Modifiers::Threshold", Threshold::getClassDescriptor(), {"threshold"}},
        {"Tavo::Modifiers::ModifierList", ModifierList::getClassDescriptor(), {}},
    };
    for (auto const& c : cases) {
        ASSERT_NE(c.descriptor, nullptr) << c.name;
        EXPECT_EQ(Descriptors::get(String(c.name)), c.descriptor) << c.name;
        EXPECT_TRUE(c.descriptor->structureType) << c.name;
        // The exact count is checked as well as the names, so a field added to a class must be
        // added to this table too.
        EXPECT_EQ(c.descriptor->fields.getCount(), static_cast<int>(c.fields.size())) << c.name;
        for (char const* f : c.fields) EXPECT_TRUE(c.descriptor->fields.contains(String(f))) << c.name << " " << f;
        if (c.descriptor != Modifier::getClassDescriptor()) {
            EXPECT_TRUE(c.descriptor->isADescriptor(Modifier::getClassDescriptor())) << c.name;
        }
        // getDescriptor() on the new object shows that the descriptor built its own class and not
        // just a Modifier. The same descriptor has to delete it.
        Modifier* made = static_cast<Modifier*>(c.descriptor->createInstance());
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(made->getDescriptor(), c.descriptor);
        c.descriptor->deleteInstance(made);
    }
    // The key comes from the zeroed factor, so it is that of Scale(0.0).
    Scale* scale = static_cast<Scale*>(Scale::getClassDescriptor()->createInstance());
    EXPECT_EQ(scale->factor, 0.0);
    double zero = 0.0;
    EXPECT_EQ(scale->getUniqueKey(), Hashing::computeCRC32(&zero, sizeof(zero)));
    Scale::getClassDescriptor()->deleteInstance(scale);
}

TEST(ModifiersTest, FactoryReducesLists) {
    ASSERT_NE(ModifiersFactory::getFactory(), nullptr);
    EXPECT_EQ(ModifiersFactory::getFactory(), ModifiersFactory::getFactory());

    ModifierHandles empty;
    SharedPtr<Modifier> none = ModifiersFactory::createModifier(empty);
    ASSERT_NE(none.get(), nullptr);
    EXPECT_EQ(none->getDescriptor(), None::getClassDescriptor());
    // A count of 1 means the returned pointer is the sole holder of this None.
    EXPECT_EQ(none->getRefCount(), 1);

    SharedPtr<Modifier> scale(new Scale(2.0));
    ModifierHandles one;
    one.pushBackItem(scale);
    // Read after the push, since the list holds a reference too. The single extra one below is
    // then the returned pointer: a lone entry is handed back, not copied.
    int before = scale->getRefCount();
    SharedPtr<Modifier> same = ModifiersFactory::createModifier(one);
    EXPECT_EQ(same.get(), scale.get());
    EXPECT_EQ(scale->getRefCount(), before + 1);

    ModifierHandles nullOne;
    // One null entry counts as one entry and comes back as null, not as None.
    nullOne.pushBackItem(SharedPtr<Modifier>());
    EXPECT_EQ(ModifiersFactory::createModifier(nullOne).get(), nullptr);

    // No group is registered: two or more give null (the caller keeps the list).
    ModifierList list;
    // Inserting the same object twice keeps both entries, so the list counts as two modifiers.
    list.insert(scale);
    list.insert(scale);
    ASSERT_EQ(list.getList().getCount(), 2);
    EXPECT_EQ(list.getList()[0].get(), list.getList()[1].get());
    EXPECT_EQ(list.convert().get(), nullptr);

    // A decoded list has no entries: it converts to None.
    ModifierList decoded;
    SharedPtr<Modifier> converted = decoded.convert();
    ASSERT_NE(converted.get(), nullptr);
    EXPECT_EQ(converted->getDescriptor(), None::getClassDescriptor());
}

TEST(ModifiersTest, RegisteredGroupCombinesUnderTheJoinedClassNames) {
    // Multiplies the factors, starting from 1: 2.0 and 3.0 give 6.0. The unchecked cast holds
    // because the group is registered under a key made of Scale names only.
    struct Summing : BaseModifierGroup {
        Modifier* createModifier(ModifierHandles const& list) override {
            double f = 1;
            for (auto const& m : list) f *= static_cast<Scale const*>(m.get())->factor;
            return new Scale(f);
        }
    };
    // Static because the factory keeps this address after the test has returned.
    static Summing group;
    // The key has one full class name per entry, in list order, joined by a comma without a space.
    ModifiersFactory::getFactory()->mGroups.insertItem(String("Tavo::Modifiers::Scale,Tavo::Modifiers::Scale"), &group);
    ModifierList list;
    list.insert(SharedPtr<Modifier>(new Scale(2.0)));
    list.insert(SharedPtr<Modifier>(new Scale(3.0)));
    SharedPtr<Modifier> combined = list.convert();
    ASSERT_NE(combined.get(), nullptr);
    EXPECT_EQ(static_cast<Scale const*>(combined.get())->factor, 6.0);
    // A third entry changes the joined key, and no group is registered for it, so the result is
    // null although the first two entries would combine.
    list.insert(SharedPtr<Modifier>(new Threshold(1.0)));
    EXPECT_EQ(list.convert().get(), nullptr);
}

TEST(ModifiersTest, OwningPointerDescriptorReplacesAndDeletesTheHeldModifier) {
    auto const* descriptor = dynamic_cast<ReferencedItemBaseDescriptor const*>(getModifierPtrDescriptor());
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->getClassName(), String("UniquePtr<Tavo::Modifiers::Modifier>"));
    EXPECT_EQ(descriptor->getItemDescriptor(), Modifier::getClassDescriptor());
    EXPECT_TRUE(descriptor->isPolymorphicItem());

    UniquePtr<Modifier> slot;
    EXPECT_EQ(descriptor->getReferencedItem(&slot).getData(), nullptr);
    Scale* first = new Scale(1.0);
    // From here the slot owns the object. Setting the same pointer again must not delete it, or
    // the slot would be left pointing at freed memory.
    descriptor->setInstance(&slot, first);
    descriptor->setInstance(&slot, first);
    EXPECT_EQ(slot.get(), first) << "setting the held object again keeps it";
    Instance held = descriptor->getReferencedItem(&slot);
    EXPECT_EQ(held.getData(), first);
    // The instance reports the held object's own class, not the pointer's declared Modifier.
    EXPECT_EQ(held.getType(), Scale::getClassDescriptor());
    // Replacing deletes the old Scale, so first must not be used after this line.
    descriptor->setInstance(&slot, new Threshold(2.0));
    EXPECT_EQ(slot->getDescriptor(), Threshold::getClassDescriptor());
    UniquePtr<Modifier> other;
    // Copying one owning pointer into another is refused, since both would then own the same
    // object.
    EXPECT_EQ(descriptor->set(Instance(&slot, descriptor), Instance(&other, descriptor)), STATUS_FAILURE);
}

}  // namespace
