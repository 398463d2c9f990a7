// Field: construction and copying, the field table of Descriptor, reading and writing by name,
// callbacks, inheritance and the reflected description of Field itself.
#include <gtest/gtest.h>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/DynamicFieldProperties.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/TypedAccessors.h"
#include "system/String.h"

namespace {

// A reflected class with native and text fields, and a subclass.
class Sample : public Object {
public:
    typedef Sample SelfType;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    // Writes its result through out and derives it from count on each call, so the "twice" field
    // built on it needs no storage of its own.
    Status getTwice(int& out) const {
        out = 2 * count;
        return STATUS_SUCCESS;
    }
    // The parity check comes before the assignment, so a refused value leaves count untouched: 10
    // stores 5, while 3 fails. Negative odd numbers are refused too, since -3 % 2 is -1, which is
    // nonzero.
    Status setHalf(int const& value) {
        if (value % 2) return STATUS_FAILURE;
        count = value / 2;
        return STATUS_SUCCESS;
    }
    int count = 0;
    double ratio = 0.5;
    bool enabled = false;
    unsigned char level = 0;
    String label;
};

class SampleChild : public Sample {
public:
    typedef SampleChild SelfType;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    long long big = 0;
    float label = 0;  // hides the inherited "label" field in reflection too
};

Descriptor const* Sample::getClassDescriptor() {
    // Static, so the descriptor outlives the call. Tests compare descriptor pointers for equality,
    // which needs repeated calls to give back the same object.
    static ClassDescriptorCache cache;
    return cache.get<Sample>("FieldTest.Sample", &Object::getClassDescriptor, [](GenericDescriptor<Sample>& d) {
        d.addField("count", &Sample::count);
        d.addField("ratio", &Sample::ratio);
        d.addField("enabled", &Sample::enabled);
        d.addField("level", &Sample::level);
        d.addField("label", &Sample::label);
        // The three virtual fields cover the separate cases of access: "twice" has only a getter,
        // "half" only a setter and "nothing" neither. None of them maps to a member of Sample.
        d.addVirtualField<int>("twice").setCustomGetter(&Sample::getTwice);
        d.addVirtualField<int>("half").setCustomSetter(&Sample::setHalf);
        d.addVirtualField<int>("nothing");
        // The first alias names a registered field, the second a field that Sample doesn't have.
        // Looking up "oldMissing" is expected to give null rather than a broken record.
        d.addLegacyField("oldCount", "count");
        d.addLegacyField("oldMissing", "missing");
    });
}

Descriptor const* SampleChild::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<SampleChild>("FieldTest.SampleChild", &Sample::getClassDescriptor,
                                  [](GenericDescriptor<SampleChild>& d) {
                                      d.addField("big", &SampleChild::big);
                                      // Same name as the text field in Sample but of type float,
                                      // so a lookup test can tell from the type alone which of the
                                      // two records it was given.
                                      d.addField("label", &SampleChild::label);
                                  });
}

// getDescriptor is virtual, so a SampleChild passed as Object& is paired with the child's
// descriptor. The instance refers to the object itself, not to a copy: writes made through it show
// up in o, which must therefore outlive it.
Instance of(Object& o) { return Instance(&o, o.getDescriptor()); }

// --- construction and copying ---

TEST(Field, DefaultsAndNamedConstruction) {
    Field f;
    EXPECT_TRUE(f.expendable);
    // Joined with ||, so the check passes only if all three flags are false; a failure doesn't
    // tell which one was set.
    EXPECT_FALSE(f.transient || f.confidential || f.isVirtual);
    EXPECT_FALSE(f.hasValidator || f.hasDynamicProperties || f.propertyTreeModifier);
    EXPECT_EQ(0, f.refreshLevel);
    EXPECT_TRUE(f.uiName.isEmpty());
    // Unlike uiName, an unset description is not empty but holds a fixed text.
    EXPECT_EQ(String("No description"), f.uiDescription);
    EXPECT_EQ(0, f.uiParameters);
    EXPECT_FALSE(f.hasSetter() || f.hasGetter() || f.isRouting() || f.hasChangedCallBack());
    EXPECT_EQ(nullptr, f.getType());
    EXPECT_EQ(0, f.getOffset());
    Field named("n", Sample::getClassDescriptor());
    EXPECT_EQ(String("n"), named.getName());
    EXPECT_EQ(Sample::getClassDescriptor(), named.getParent());
}

TEST(Field, ACopyOwnsAnIndependentGetter) {
    Sample s;
    s.count = 21;
    // Allocated on the heap so that the source can be destroyed before the copy is used. If both
    // records shared one getter, the read through the copy below would follow a dangling pointer.
    Field* first = new Field("twice", Sample::getClassDescriptor());
    first->isVirtual = true;
    first->setCustomGetter(&Sample::getTwice);
    Field copy(*first);
    EXPECT_NE(first->getGetCallback(), copy.getGetCallback());
    delete first;
    int out = 0;
    EXPECT_EQ(STATUS_SUCCESS, copy.get(of(s), out));
    // The cloned getter still computes from the live object: 2 * 21 = 42.
    EXPECT_EQ(42, out);
}

TEST(Field, AssignmentKeepsOwnObjectsTheSourceLacksAndSelfAssignmentChangesNothing) {
    Field target("t", nullptr);
    target.setCustomGetter(&Sample::getTwice);
    // Remembered before the assignment because the source has no getter. Assignment must neither
    // clear this one nor replace it with a clone, so the address has to stay the same.
    Getter const* own = target.getGetCallback();
    Field source("s", nullptr);
    source.setCustomSetter(&Sample::setHalf);
    source.uiName = "shown";
    target = source;
    EXPECT_EQ(own, target.getGetCallback());
    EXPECT_TRUE(target.hasSetter());
    // The setter is cloned rather than shared, so each field can destroy its own.
    EXPECT_NE(source.getSetCallback(), target.getSetCallback());
    EXPECT_EQ(String("s"), target.getName());
    EXPECT_EQ(String("shown"), target.uiName);
    // Assigning through the reference makes source and destination the same object. An assignment
    // that released its own getter before cloning the source's would fail here.
    Field& same = target;
    target = same;
    EXPECT_EQ(own, target.getGetCallback());
}

TEST(Field, ACopyJoinsTheTypesRingAndReadsNullWhenTheTypeGoesAway) {
    Descriptor* type = new Descriptor(String("FieldTest.VanishingType"), nullptr);
    Field f("f", nullptr);
    // Only f is given the type directly; copy gets it through the copying constructor. Both must
    // still learn of the removal, so copying has to register the new field with the type and not
    // just take over the pointer.
    f.setFieldValues(type, 8);
    Field copy("renamed", f);
    EXPECT_EQ(type, copy.getType());
    EXPECT_EQ(8, copy.getOffset());
    EXPECT_EQ(String("renamed"), copy.getName());
    // After this call the type pointer must not be used any more; the fields are asked for their
    // type instead.
    ASSERT_EQ(STATUS_SUCCESS, Descriptors::remove("FieldTest.VanishingType"));
    EXPECT_EQ(nullptr, f.getType());
    EXPECT_EQ(nullptr, copy.getType());
    Sample s;
    String text;
    // Without a type the field can't describe what lies at its offset, so the request fails
    // instead of producing an instance. The queries on the next line must likewise accept a null
    // type and answer false.
    EXPECT_EQ(STATUS_FAILURE, copy.getInstance(of(s), Instance(&text, DescriptorHelper<String>::getDescriptor())));
    EXPECT_FALSE(copy.isArray() || copy.isLink() || copy.isPolymorphicItem() || isReferencedItem(copy));
}

// --- the field table ---

TEST(FieldTable, ASecondRegistrationKeepsTheFirstRecordWithTheNewTypeAndOffset) {
    Descriptor* d = new Descriptor(String("FieldTest.Twice"), nullptr);
    Field& first = d->addField<int>("x", 4);
    first.transient = true;
    first.uiName = "first";
    // Registering "x" again moves it from int at offset 4 to double at offset 16. The table still
    // has one entry, and the settings made after the first registration survive.
    Field& second = d->addField<double>("x", 16);
    EXPECT_EQ(1, d->getFields().getCount());
    EXPECT_TRUE(second.transient);
    EXPECT_EQ(String("first"), second.uiName);
    EXPECT_EQ(DescriptorHelper<double>::getDescriptor(), second.getType());
    EXPECT_EQ(16, second.getOffset());
}

TEST(FieldTable, LookupClimbsTheChainAndOwnFieldsHideInherited) {
    Descriptor const* child = SampleChild::getClassDescriptor();
    Field const* label = child->getField("label");
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(DescriptorHelper<float>::getDescriptor(), label->getType());
    ASSERT_NE(nullptr, child->getField("count"));
    // The parent of the record shows that the lookup went up to Sample; inherited fields are not
    // copied into the child.
    EXPECT_EQ(Sample::getClassDescriptor(), child->getField("count")->getParent());
    EXPECT_EQ(nullptr, child->getField("absent"));
    // getFields holds just the class's own records, "big" and "label", although getField also
    // finds those of Sample.
    EXPECT_EQ(2, child->getFields().getCount());
}

TEST(FieldTable, ChangeCallbacksAreLookedForInTheOwnTableOnly) {
    Descriptor* base = new Descriptor(String("FieldTest.CbBase"), nullptr);
    base->addField<int>("watched", 0).setChangedCallback([](Instance const&, Field const&) {});
    Descriptor* child = new Descriptor(String("FieldTest.CbChild"), base);
    child->addField<int>("plain", 4);
    EXPECT_TRUE(base->hasFieldWithChangeCallback());
    // The child inherits "watched", yet its own table has only "plain", so the answer is false. A
    // caller that cares about inherited callbacks has to ask each superclass itself.
    EXPECT_FALSE(child->hasFieldWithChangeCallback());
}

TEST(FieldTable, HaveFields) {
    Descriptor* structure = new Descriptor(String("FieldTest.Structure"), nullptr);
    // The flag alone is enough: no field is ever added to this descriptor.
    structure->structureType = true;
    EXPECT_TRUE(structure->getHaveFields());
    Descriptor* grand = new Descriptor(String("FieldTest.Grand"), nullptr);
    grand->addField<int>("g", 0);
    Descriptor* parent = new Descriptor(String("FieldTest.Parent"), grand);
    // Neither leaf nor parent has fields of its own, so the answer must come from two levels up.
    // Looking just at the direct superclass would miss it.
    Descriptor* leaf = new Descriptor(String("FieldTest.Leaf"), parent);
    EXPECT_TRUE(leaf->getHaveFields());
    Descriptor* bare = new Descriptor(String("FieldTest.Bare"), nullptr);
    EXPECT_FALSE(bare->getHaveFields());
}

TEST(FieldTable, LegacyNamesAreReadOnlyCopies) {
    Descriptor const* d = Sample::getClassDescriptor();
    Field const* old = d->getField("oldCount");
    ASSERT_NE(nullptr, old);
    EXPECT_TRUE(old->transient && old->confidential);
    // The alias is a record of its own with the same offset. Its transient and confidential flags
    // don't spread to "count", but a write of 7 through the old name lands in the same member.
    EXPECT_EQ(d->getField("count")->getOffset(), old->getOffset());
    EXPECT_FALSE(d->getField("count")->transient);
    EXPECT_EQ(nullptr, d->getField("oldMissing"));
    Sample s;
    EXPECT_EQ(STATUS_SUCCESS, old->set(of(s), 7));
    EXPECT_EQ(7, s.count);
}

TEST(FieldTable, AccessorVisitsOwnFieldsThenInheritedOnes) {
    Descriptor* base = new Descriptor(String("FieldTest.AccBase"), nullptr);
    // Registered as b2, then b1, but visited as b1, then b2: the order of the walk is not the
    // order of registration.
    base->addField<int>("b2", 4);
    base->addField<int>("b1", 0);
    // A class without fields in the middle of the chain. The accessor has to step over its empty
    // table instead of taking it for the end.
    Descriptor* empty = new Descriptor(String("FieldTest.AccEmpty"), base);
    Descriptor* child = new Descriptor(String("FieldTest.AccChild"), empty);
    child->addField<int>("c", 8);
    List<String> seen;
    for (Descriptor::Accessor a = child->getBegin(); a != child->getEnd(); ++a) seen.pushBackItem((*a).getName());
    ASSERT_EQ(3, seen.getCount());
    EXPECT_EQ(String("c"), seen[0]);
    EXPECT_EQ(String("b1"), seen[1]);
    EXPECT_EQ(String("b2"), seen[2]);
    int n = 0;
    // Here the walk starts on an empty table, so getBegin itself must move on to the first
    // inherited field.
    for (Descriptor::Accessor a = empty->getBegin(); a != empty->getEnd(); ++a) ++n;
    EXPECT_EQ(2, n);
    Descriptor* alone = new Descriptor(String("FieldTest.AccAlone"), nullptr);
    // With no field in the whole chain, begin and end must compare equal, or the loops above would
    // dereference a position that doesn't exist.
    EXPECT_FALSE(alone->getBegin() != alone->getEnd());
}

// --- reading and writing by name ---

TEST(FieldAccess, ReadAndWriteNativeFieldsByName) {
    SampleChild s;
    Descriptor const* d = s.getDescriptor();
    Instance owner = of(s);
    struct Case {
        char const* field;
        char const* text;
        char const* readBack;
    };
    // 2.25 has an exact binary form, so it can be compared with equality. 200 must be handled as a
    // number, not as a character, and exceeds a signed char. -9000000000 doesn't fit in 32 bits.
    Case const cases[] = {
        {"count", "42", "42"},  {"ratio", "2.25", "2.25"}, {"enabled", "true", "true"},
        {"level", "200", "200"}, {"big", "-9000000000", "-9000000000"},
    };
    for (Case const& c : cases) {
        Field const* f = d->getField(c.field);
        ASSERT_NE(nullptr, f) << c.field;
        EXPECT_EQ(STATUS_SUCCESS, f->set(owner, String(c.text))) << c.field;
        String text;
        EXPECT_EQ(STATUS_SUCCESS, f->get(owner, text)) << c.field;
        EXPECT_EQ(String(c.readBack), text) << c.field;
    }
    // The members are checked directly as well, because a write and a read that both used the same
    // wrong offset would still agree with each other.
    EXPECT_EQ(42, s.count);
    EXPECT_EQ(2.25, s.ratio);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(200, s.level);
    EXPECT_EQ(-9000000000LL, s.big);
}

TEST(FieldAccess, TypedValuesAndImplicitCasts) {
    Sample s;
    Instance owner = of(s);
    Field const* count = s.getDescriptor()->getField("count");
    EXPECT_EQ(STATUS_SUCCESS, count->set(owner, 5));
    int out = 0;
    EXPECT_EQ(STATUS_SUCCESS, count->get(owner, out));
    EXPECT_EQ(5, out);
    // A double into an int field converts; an int field never reads into a double.
    EXPECT_EQ(STATUS_SUCCESS, count->set(owner, 7.9));
    // The conversion drops the fraction and doesn't round: 7.9 becomes 7.
    EXPECT_EQ(7, s.count);
    // Starts with a value other than zero, so the check after the failed read shows that the
    // output was left alone.
    double wrong = 1.5;
    EXPECT_EQ(STATUS_FAILURE, count->get(owner, wrong));
    EXPECT_EQ(1.5, wrong);
    Field const* label = s.getDescriptor()->getField("label");
    EXPECT_EQ(STATUS_SUCCESS, label->set(owner, String("hello")));
    EXPECT_EQ(String("hello"), s.label);
}

TEST(FieldAccess, GettersSettersAndVirtualFields) {
    Sample s;
    s.count = 4;
    Instance owner = of(s);
    Descriptor const* d = s.getDescriptor();
    String text;
    EXPECT_EQ(STATUS_SUCCESS, d->getField("twice")->get(owner, text));
    EXPECT_EQ(String("8"), text);
    // A virtual field without a setter is not writable, without a getter not readable.
    EXPECT_EQ(STATUS_FAILURE, d->getField("twice")->set(owner, 3));
    EXPECT_EQ(STATUS_FAILURE, d->getField("half")->get(owner, text));
    EXPECT_EQ(STATUS_FAILURE, d->getField("nothing")->set(owner, 1));
    // The text is first converted to the setter's int, 10, and setHalf then stores 5.
    EXPECT_EQ(STATUS_SUCCESS, d->getField("half")->set(owner, String("10")));
    EXPECT_EQ(5, s.count);
    // The setter's own refusal, and a value that does not convert, reach the caller.
    EXPECT_EQ(STATUS_FAILURE, d->getField("half")->set(owner, 3));
    EXPECT_EQ(STATUS_FAILURE, d->getField("half")->set(owner, String("abc")));
    // Neither refusal changed the object: 3 was turned down by setHalf, "abc" by the conversion.
    EXPECT_EQ(5, s.count);
}

// The callback reports through these globals, so a test has to reset the counter before it starts
// counting.
int gChanged = 0;
Field const* gChangedField = nullptr;
void onChanged(Instance const& owner, Field const& field) {
    ++gChanged;
    gChangedField = &field;
    EXPECT_NE(nullptr, owner.getData());
}

TEST(FieldAccess, ChangedCallbackRunsOnlyAfterSuccessfulWrites) {
    // A separate descriptor keeps the callbacks out of the one Sample shares with other tests.
    // That is why the owner below is built with d explicitly; of(s) would pick Sample's own.
    Descriptor* d = new Descriptor(String("FieldTest.Changed"), nullptr);
    Field& viaSetter = d->addVirtualField<int>("viaSetter");
    viaSetter.setCustomSetter(&Sample::setHalf);
    viaSetter.setChangedCallback(&onChanged);
    // Writes straight to count by offset, without a setter, so the callback is tested on both ways
    // of writing.
    Field& direct = d->addField("direct", DescriptorHelper<int>::getDescriptor(), TavoMemberOffset(&Sample::count));
    direct.setChangedCallback(&onChanged);
    Sample s;
    Instance owner(&s, d);
    gChanged = 0;
    Field const* stored = d->getField("viaSetter");
    EXPECT_EQ(STATUS_SUCCESS, stored->set(owner, 4));
    EXPECT_EQ(1, gChanged);
    EXPECT_EQ(stored, gChangedField);
    // setHalf refuses the odd value, so the counter must stay at 1.
    EXPECT_EQ(STATUS_FAILURE, stored->set(owner, 3));
    EXPECT_EQ(1, gChanged);
    EXPECT_EQ(STATUS_SUCCESS, d->getField("direct")->set(owner, 9));
    EXPECT_EQ(2, gChanged);
    EXPECT_EQ(STATUS_FAILURE, d->getField("direct")->set(owner, String("not a number")));
    EXPECT_EQ(2, gChanged);
    EXPECT_EQ(9, s.count);
}

TEST(FieldAccess, InsertCallbackIsCalledWhenPresent) {
    struct CountingSetter : Setter {
        // A pointer to the test's counter, so clones made by do_clone add to the same total as the
        // original.
        int* calls;
        explicit CountingSetter(int* c) : calls(c) {}
        Status set(Instance const&, Instance const&) const override {
            ++*calls;
            return STATUS_FAILURE;
        }
        Setter* do_clone() const override { return new CountingSetter(calls); }
    };
    int calls = 0;
    Field f("list", nullptr);
    Sample s;
    // No callback is set yet; the call must do nothing and leave the counter at 0.
    f.onInsert(of(s), Instance());
    f.setInsertCallback(new CountingSetter(&calls));
    f.onInsert(of(s), Instance());
    Field copy(f);
    copy.onInsert(of(s), Instance());
    // One call came through f and one through copy, whose setter is a clone. The failure status
    // returned by set doesn't matter for the count.
    EXPECT_EQ(2, calls);
}

// --- reflected descriptions ---

TEST(FieldDescription, ReflectsTheUserInterfaceProperties) {
    Descriptor const* d = Field::getClassDescriptor();
    ASSERT_EQ(d, Descriptors::get("Field"));
    EXPECT_TRUE(d->structureType);
    EXPECT_EQ(nullptr, d->getSuperclass());
    char const* const names[] = {"uiName", "uiDescription", "refreshLevel", "uiParameters", "hasValidator",
                                 "hasSetter", "hasDynamicProperties", "propertyTreeModifier"};
    for (char const* n : names) EXPECT_NE(nullptr, d->getField(n)) << n;
    Field withSetter("w", nullptr);
    withSetter.setCustomSetter(&Sample::setHalf);
    withSetter.uiParameters = 3;
    // The field itself is the object being described here, so its properties are read and written
    // like those of any reflected class.
    Instance owner(&withSetter, d);
    bool has = false;
    EXPECT_EQ(STATUS_SUCCESS, d->getField("hasSetter")->get(owner, has));
    EXPECT_TRUE(has);
    // Whether a setter exists follows from the field's state, so this property can be read but not
    // written.
    EXPECT_EQ(STATUS_FAILURE, d->getField("hasSetter")->set(owner, false));
    int parameters = 0;
    EXPECT_EQ(STATUS_SUCCESS, d->getField("uiParameters")->get(owner, parameters));
    EXPECT_EQ(3, parameters);
    EXPECT_EQ(STATUS_SUCCESS, d->getField("uiName")->set(owner, String("Shown")));
    EXPECT_EQ(String("Shown"), withSetter.uiName);
}

TEST(FieldDescription, DynamicFieldProperties) {
    Descriptor const* d = DynamicFieldProperties::getClassDescriptor();
    ASSERT_EQ(d, Descriptors::get("DynamicFieldProperties"));
    struct Case {
        char const* name;
        char const* uiName;
    };
    Case const cases[] = {{"visible", "visible__hidden"},
                          {"readOnly", "readOnly__hidden"},
                          {"mergeWithParent", "mergeWithParent__hidden"}};
    for (Case const& c : cases) {
        Field const* f = d->getField(c.name);
        ASSERT_NE(nullptr, f) << c.name;
        EXPECT_EQ(String(c.uiName), f->uiName);
        EXPECT_EQ(1, f->uiParameters);
        EXPECT_EQ(DescriptorHelper<bool>::getDescriptor(), f->getType());
    }
    DynamicFieldProperties p;
    EXPECT_TRUE(p.visible);
    EXPECT_EQ(STATUS_SUCCESS, d->getField("readOnly")->set(Instance(&p, d), true));
    EXPECT_TRUE(p.readOnly);
    // Writing one flag must not reach its neighbour, as it would with a wrong offset.
    EXPECT_FALSE(p.mergeWithParent);
}

}  // namespace
