// The eight quantizer classes: registered by name before main, empty descriptors, and the class
// descriptor operations they inherit.
#include <gtest/gtest.h>

#include <string>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/Descriptors.h"
#include "numeric/BinaryQuantizer.h"

namespace {

// Runs the eight classes through one table: entries() pairs each class name with its descriptor
// accessor and registration flag, and both tests walk it. The first compares the accessor's
// pointer with the one the registry finds under the name, then looks at the descriptor's contents.
// The second creates instances through the descriptors and moves values in and out, with a
// neighbouring class as the type that must be turned away.
struct Entry {
    char const* name;
    Descriptor const* (*descriptor)();
    bool registered;
};

// Built on each call, so the flags are read while a test runs. A table at namespace scope could be
// filled before the registrators of another translation unit are set.
std::vector<Entry> entries() {
    using namespace BinaryQuantizer;
    return {
        {"BinaryQuantizer::Unsigned::Fast", &Unsigned::Fast::getClassDescriptor, Unsigned::Fast::registrator},
        {"BinaryQuantizer::Unsigned::FastSaturated", &Unsigned::FastSaturated::getClassDescriptor,
         Unsigned::FastSaturated::registrator},
        {"BinaryQuantizer::Unsigned::FastWithMask", &Unsigned::FastWithMask::getClassDescriptor,
         Unsigned::FastWithMask::registrator},
        {"BinaryQuantizer::Unsigned::Accurate", &Unsigned::Accurate::getClassDescriptor,
         Unsigned::Accurate::registrator},
        {"BinaryQuantizer::Signed::Fast", &Signed::Fast::getClassDescriptor, Signed::Fast::registrator},
        {"BinaryQuantizer::Signed::FastSaturated", &Signed::FastSaturated::getClassDescriptor,
         Signed::FastSaturated::registrator},
        {"BinaryQuantizer::Signed::FastWithMask", &Signed::FastWithMask::getClassDescriptor,
         Signed::FastWithMask::registrator},
        {"BinaryQuantizer::Signed::Accurate", &Signed::Accurate::getClassDescriptor, Signed::Accurate::registrator},
    };
}

TEST(BinaryQuantizer, RegisteredEmptyDescriptors) {
    for (Entry const& e : entries()) {
        EXPECT_TRUE(e.registered) << e.name;
        Descriptor const* d = e.descriptor();
        ASSERT_NE(nullptr, d) << e.name;
        EXPECT_EQ(d, Descriptors::get(String(e.name))) << e.name;
        EXPECT_EQ(d, e.descriptor());
        EXPECT_TRUE(d->getFields().isEmpty());
        EXPECT_TRUE(d->getMethods().isEmpty());
        EXPECT_EQ(nullptr, d->getSuperclass());
        EXPECT_EQ(1, d->classVersion);
        // True although the field list is empty, so this flag cannot be read as "has at least one
        // field".
        EXPECT_TRUE(d->getHaveFields()) << e.name;
        EXPECT_TRUE(d->isGenericDescriptor());
        EXPECT_FALSE(d->isNative());
    }
    BinaryQuantizer::Signed::Accurate a;
    EXPECT_EQ(BinaryQuantizer::Signed::Accurate::getClassDescriptor(), a.getDescriptor());
    // One byte is the size of a class with no data and no virtual functions; a virtual
    // getDescriptor would add a table pointer and fail here.
    EXPECT_EQ(1u, sizeof(a));
}

TEST(BinaryQuantizer, DescriptorOperations) {
    TavoRegisterObjectFormats();  // the JSON text of class values
    std::vector<Entry> all = entries();
    Descriptor const* text = Descriptors::get(String("String"));
    ASSERT_NE(nullptr, text);
    for (size_t i = 0; i < all.size(); ++i) {
        Descriptor const* d = all[i].descriptor();
        // The next class in the table, wrapping round: index 7 takes (7 + 1) % 8 = 0, so the
        // stranger is of a different class than d.
        Descriptor const* other = all[(i + 1) % all.size()].descriptor();
        void* value = d->createInstance();
        ASSERT_NE(nullptr, value);
        void* stranger = other->createInstance();
        Instance self(value, d);
        String s;
        EXPECT_EQ(STATUS_FAILURE, d->getValue(nullptr, value, s));
        EXPECT_EQ(STATUS_FAILURE, d->setValue(nullptr, value, String("x")));

        String out;
        // The text written to out is kept, because the last set below reads it back.
        EXPECT_EQ(STATUS_SUCCESS, d->get(self, Instance(&out, text))) << all[i].name;
        EXPECT_EQ(STATUS_FAILURE, d->get(self, Instance(stranger, other)));

        String empty;
        EXPECT_EQ(STATUS_SUCCESS, d->set(self, Instance(&empty, text)));
        void* twin = d->createInstance();
        EXPECT_EQ(STATUS_SUCCESS, d->set(self, Instance(twin, d)));
        EXPECT_EQ(STATUS_FAILURE, d->set(self, Instance(stranger, other)));
        // Its own JSON text goes back in.
        EXPECT_EQ(STATUS_SUCCESS, d->set(self, Instance(&out, text))) << out.get();

        // Each instance goes back through the descriptor that created it, after the last use of
        // self, which refers to value.
        d->deleteInstance(twin);
        other->deleteInstance(stranger);
        d->deleteInstance(value);
        d->deleteInstance(nullptr);
    }
}

}  // namespace
