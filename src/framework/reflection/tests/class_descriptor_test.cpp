// GenericDescriptor: registry names (nested classes), creation and deletion of values, text and
// value assignment, and creation from outside text limited to derived, creatable classes.
#include <gtest/gtest.h>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/tests/log_capture.h"

namespace {

class Vehicle : public Object {
public:
    typedef Vehicle SelfType;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int wheels = 4;

    // A nested reflected class.
    struct Part {
        typedef Part SelfType;
        typedef Vehicle OuterType;
        static Descriptor const* getClassDescriptor();
        int serial = 0;
    };
    // A nested class that gives its name unqualified.
    struct Bolt {
        static Descriptor const* getClassDescriptor();
        int size = 0;
    };
};

class Car : public Vehicle {
public:
    typedef Car SelfType;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int doors = 5;
};

// A process singleton: never made from outside text.
class Registry : public Object {
public:
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
};

class Abstract : public Object {
public:
    static Descriptor const* getClassDescriptor();
    virtual void pure() = 0;
};

Descriptor const* Vehicle::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Vehicle>("ClassTest.Vehicle", &Object::getClassDescriptor,
                              [](GenericDescriptor<Vehicle>& d) { d.addField("wheels", &Vehicle::wheels); });
}

Descriptor const* Vehicle::Part::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Part, Vehicle>("ClassTest.Vehicle::Part", nullptr);
}

Descriptor const* Vehicle::Bolt::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Bolt, Vehicle>("Bolt", nullptr);
}

Descriptor const* Car::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Car>("ClassTest.Car", &Vehicle::getClassDescriptor,
                          [](GenericDescriptor<Car>& d) { d.addField("doors", &Car::doors); });
}

Descriptor const* Registry::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Registry>("ClassTest.Registry", &Object::getClassDescriptor,
                               [](GenericDescriptor<Registry>& d) { d.setCreatableFromOutside(false); });
}

Descriptor const* Abstract::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Abstract>("ClassTest.Abstract", &Object::getClassDescriptor);
}

Instance textOf(String& s) { return Instance(&s, DescriptorHelper<String>::getDescriptor()); }

// Stands in for the JSON formats.
Status fakeToText(Instance const& instance, String& text) {
    text = String("{\"class\":\"") + instance.getType()->getClassName() + "\"}";
    return STATUS_SUCCESS;
}
Status fakeFromText(String const& text, Instance const& instance) {
    if (text == "bad") return STATUS_FAILURE;
    static_cast<Vehicle*>(instance.getData())->wheels = text.getCount() * 10;
    return STATUS_SUCCESS;
}

class WithCodec : public ::testing::Test {
protected:
    void SetUp() override { InstanceTextCodec::install(&fakeToText, &fakeFromText); }
    void TearDown() override { InstanceTextCodec::install(nullptr, nullptr); }
};

TEST(ClassDescriptor, RegistryNames) {
    struct Case {
        Descriptor const* d;
        char const* name;
    };
    Case const cases[] = {
        {Vehicle::getClassDescriptor(), "ClassTest.Vehicle"},
        {Vehicle::Part::getClassDescriptor(), "ClassTest.Vehicle::Part"},
        {Vehicle::Bolt::getClassDescriptor(), "ClassTest.Vehicle::Bolt"},
        {Object::getClassDescriptor(), "Object"},
        {Field::getClassDescriptor(), "Field"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.d, Descriptors::get(c.name)) << c.name;
        EXPECT_EQ(String(c.name), c.d->getClassName());
        EXPECT_TRUE(c.d->isGenericDescriptor());
        EXPECT_TRUE(c.d->structureType);
    }
    // Never the doubled form.
    EXPECT_FALSE(Descriptors::contains("ClassTest.Vehicle::ClassTest.Vehicle::Part"));
    EXPECT_EQ(String("ClassTest.Vehicle::X"), (GenericDescriptor<Vehicle::Part, Vehicle>::buildName<Vehicle>("X")));
    EXPECT_EQ(String("Y"), (GenericDescriptor<Car>::buildName<Empty>("Y")));
    EXPECT_EQ(Vehicle::getClassDescriptor(), Car::getClassDescriptor()->getSuperclass());
}

TEST(ClassDescriptor, ARegisteredNameIsUsedUnchanged) {
    struct Late {
        static Descriptor const* getClassDescriptor() {
            static ClassDescriptorCache cache;
            return cache.get<Late>("ClassTest.Late", nullptr);
        }
    };
    // Made once: the cache adopts it on first use and keeps it for the process, so a repeated run
    // must find that same one.
    static Descriptor* earlier = new Descriptor(String("ClassTest.Late"), nullptr);
    EXPECT_EQ(earlier, Late::getClassDescriptor());
    EXPECT_EQ(earlier, Late::getClassDescriptor());
}

TEST(ClassDescriptor, CreateAndDeleteValues) {
    Descriptor const* d = Car::getClassDescriptor();
    Car* car = static_cast<Car*>(d->createInstance());
    ASSERT_NE(nullptr, car);
    EXPECT_EQ(5, car->doors);
    EXPECT_EQ(4, car->wheels);
    EXPECT_TRUE(car->getName().toString().isEmpty());
    d->deleteInstance(car);
    d->deleteInstance(nullptr);
    EXPECT_EQ(nullptr, Abstract::getClassDescriptor()->createInstance());
    EXPECT_EQ(sizeof(Car), d->getTypeSize());

    Field* f = static_cast<Field*>(Field::getClassDescriptor()->createInstance());
    ASSERT_NE(nullptr, f);
    EXPECT_TRUE(f->expendable);
    EXPECT_EQ(String("No description"), f->uiDescription);
    Field::getClassDescriptor()->deleteInstance(f);
}

TEST(ClassDescriptor, DeletingARegisteredObjectLeavesTheIndexAndCutsLinks) {
    LogCapture log;
    Objects* root = new Objects(String("classtest_root"));
    Descriptor const* d = Vehicle::getClassDescriptor();
    Vehicle* v = static_cast<Vehicle*>(d->createInstance());
    ASSERT_EQ(STATUS_SUCCESS, v->addToRoot(root, Name("classtest_root/vehicle")));
    Name name = v->getName();
    ASSERT_EQ(v, root->getObject(name));
    Link<Vehicle> link(v);
    ASSERT_EQ(v, link.get());
    d->deleteInstance(v);
    EXPECT_EQ(nullptr, root->getObject(name));
    EXPECT_EQ(nullptr, link.get());
    EXPECT_EQ(0, log.count("deleted without safeDelete"));
    safeDelete(root);
    EXPECT_EQ(nullptr, root);
}

TEST(ClassDescriptor, FieldTextAccessIsRefused) {
    Descriptor const* d = Vehicle::getClassDescriptor();
    Vehicle v;
    String text;
    EXPECT_EQ(STATUS_FAILURE, d->getValue(d->getField("wheels"), &v, text));
    EXPECT_EQ(STATUS_FAILURE, d->setValue(d->getField("wheels"), &v, String("3")));
    EXPECT_EQ(4, v.wheels);
}

TEST(ClassDescriptor, TextWithoutTheFormatsFailsClearly) {
    LogCapture log;
    Descriptor const* d = Vehicle::getClassDescriptor();
    Vehicle v;
    String text("kept");
    EXPECT_EQ(STATUS_FAILURE, d->get(Instance(&v, d), textOf(text)));
    EXPECT_EQ(String("kept"), text);
    String json("{\"wheels\":3}");
    EXPECT_EQ(STATUS_FAILURE, d->set(Instance(&v, d), textOf(json)));
    EXPECT_EQ(4, v.wheels);
    EXPECT_EQ(2, log.count("format not available"));
    // Empty text changes nothing and succeeds, formats or not.
    String empty;
    EXPECT_EQ(STATUS_SUCCESS, d->set(Instance(&v, d), textOf(empty)));
    EXPECT_EQ(4, v.wheels);
}

TEST_F(WithCodec, TextGoesThroughTheInstalledFormat) {
    Descriptor const* d = Vehicle::getClassDescriptor();
    Vehicle v;
    String text("replaced");
    EXPECT_EQ(STATUS_SUCCESS, d->get(Instance(&v, d), textOf(text)));
    EXPECT_EQ(String("{\"class\":\"ClassTest.Vehicle\"}"), text);
    String two("{}");
    EXPECT_EQ(STATUS_SUCCESS, d->set(Instance(&v, d), textOf(two)));
    EXPECT_EQ(20, v.wheels);
    String bad("bad");
    EXPECT_EQ(STATUS_FAILURE, d->set(Instance(&v, d), textOf(bad)));
    // An instance without data leaves as empty text.
    EXPECT_EQ(STATUS_SUCCESS, d->get(Instance(nullptr, d), textOf(text)));
    EXPECT_TRUE(text.isEmpty());
}

TEST(ClassDescriptor, ValueAssignment) {
    Descriptor const* vehicle = Vehicle::getClassDescriptor();
    Descriptor const* car = Car::getClassDescriptor();
    Vehicle v;
    Car c;
    c.wheels = 3;
    c.doors = 2;
    // A class value never leaves as a value of its own type.
    Vehicle other;
    other.wheels = 9;
    EXPECT_EQ(STATUS_FAILURE, vehicle->get(Instance(&other, vehicle), Instance(&v, vehicle)));
    EXPECT_EQ(4, v.wheels);
    // From the same class, and from a subclass (its base part only).
    EXPECT_EQ(STATUS_SUCCESS, vehicle->set(Instance(&v, vehicle), Instance(&other, vehicle)));
    EXPECT_EQ(9, v.wheels);
    EXPECT_EQ(STATUS_SUCCESS, vehicle->set(Instance(&v, vehicle), Instance(&c, car)));
    EXPECT_EQ(3, v.wheels);
    // Never from a base class or an unrelated one.
    Car target;
    EXPECT_EQ(STATUS_FAILURE, car->set(Instance(&target, car), Instance(&v, vehicle)));
    EXPECT_EQ(5, target.doors);
    Field f;
    Method m;
    EXPECT_EQ(STATUS_FAILURE,
              Field::getClassDescriptor()->set(Instance(&f, Field::getClassDescriptor()), Instance(&m, Method::getClassDescriptor())));
    EXPECT_EQ(STATUS_FAILURE, vehicle->set(Instance(&v, vehicle), Instance(&other, nullptr)));
    // A different descriptor object bearing the class's name counts as the class.
    Descriptor lookAlike;
    lookAlike.name = Name("ClassTest.Vehicle");
    other.wheels = 12;
    EXPECT_EQ(STATUS_SUCCESS, vehicle->set(Instance(&v, vehicle), Instance(&other, &lookAlike)));
    EXPECT_EQ(12, v.wheels);
}

TEST(ClassDescriptor, CreationFromOutsideNeedsTheDeclaredBaseAndACreatableClass) {
    Descriptor const* object = Object::getClassDescriptor();
    Descriptor const* vehicle = Vehicle::getClassDescriptor();
    Car::getClassDescriptor();
    Registry::getClassDescriptor();
    struct Case {
        char const* type;
        Descriptor const* declared;
        bool created;
    };
    Case const cases[] = {
        {"ClassTest.Car", vehicle, true},         {"ClassTest.Vehicle", vehicle, true},
        {"ClassTest.Car", object, true},          {"ClassTest.Vehicle", Car::getClassDescriptor(), false},
        {"Field", vehicle, false},                {"ClassTest.Registry", object, false},
        {"Descriptor", object, false},            {"ClassTest.Car", nullptr, false},
        {"ClassTest.NoSuchType", object, false},
    };
    for (Case const& c : cases) {
        LogCapture log;
        Instance out(&log, object);
        Status status = Descriptors::createInstance(c.type, c.declared, out);
        EXPECT_EQ(c.created, status.isSuccess()) << c.type;
        EXPECT_EQ(c.created, out.isNotNull()) << c.type;
        if (c.created) {
            EXPECT_EQ(Descriptors::get(c.type), out.getType());
            EXPECT_TRUE(out.getType()->isADescriptor(c.declared));
            out.getType()->deleteInstance(out.getData());
        } else {
            EXPECT_EQ(1, log.total()) << c.type;
        }
    }
    // The same rule on a descriptor already found.
    EXPECT_EQ(nullptr, Registry::getClassDescriptor()->createInstanceFor(object));
    EXPECT_EQ(nullptr, Descriptor::getClassDescriptor()->createInstanceFor(object));
    void* made = Car::getClassDescriptor()->createInstanceFor(vehicle);
    ASSERT_NE(nullptr, made);
    Car::getClassDescriptor()->deleteInstance(made);
}

}  // namespace
