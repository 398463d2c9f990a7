// Reflected methods called by name: typed calls with outputs on an object found by path, the
// argument checks of the typed caller, look-up along the class chain, calls from texts with their
// reply, and the getters and setters over member operations.
#include <gtest/gtest.h>

#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/TypedAccessors.h"
#include "framework/reflection/TypedArgument.h"
#include "log_capture.h"

namespace {

class Calculator : public Object {
public:
    Status add(int a, int b, int* sum) {
        ++calls;
        *sum = a + b;
        return 7;  // any status comes back unchanged
    }
    Status greet(String const& who, String* greeting) {
        ++calls;
        *greeting = String("hello ") + who;
        return STATUS_SUCCESS;
    }
    // A non-const reference is an input: what the method changes is not reported.
    Status touch(String& text) {
        ++calls;
        text = "changed";
        return STATUS_SUCCESS;
    }
    Status ping() const { return 2; }
    Status describe(int* value) {
        ++calls;
        *value = 1;
        return STATUS_SUCCESS;
    }
    Status other(int* value) {
        *value = 2;
        return STATUS_SUCCESS;
    }
    Status lines(String* text) {
        *text = "one\ntwo\\three";
        return STATUS_SUCCESS;
    }
    // 3 when it is given no object.
    Status adopt(ObjectPtr target) {
        ++calls;
        return static_cast<bool>(target) ? STATUS_SUCCESS : 3;
    }

    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<Calculator>("MethodTest::Calculator", &Object::getClassDescriptor,
                                     [](GenericDescriptor<Calculator>& d) {
                                         d.addMethod("add", MethodBuilder::create(&Calculator::add));
                                         d.addMethod("greet", MethodBuilder::create(&Calculator::greet));
                                         d.addMethod("touch", MethodBuilder::create(&Calculator::touch));
                                         d.addMethod("ping", MethodBuilder::create(&Calculator::ping));
                                         d.addMethod("describe", MethodBuilder::create(&Calculator::describe));
                                         // A second registration under a taken name keeps the first.
                                         d.addMethod("describe", MethodBuilder::create(&Calculator::other));
                                         d.addMethod("lines", MethodBuilder::create(&Calculator::lines));
                                         d.addMethod("adopt", MethodBuilder::create(&Calculator::adopt));
                                         d.addMethod("base", MethodBuilder(new MethodSignatureBuilderNone(),
                                                                           new MethodCaller()));
                                     });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }

    struct MethodSignatureBuilderNone : MethodSignatureBuilder {
        void fillArguments(List<ArgumentSignature const*>&) const override {}
    };

    int calls = 0;
};

class ScientificCalculator : public Calculator {
public:
    Status addScaled(int a, int b, int* sum) {
        *sum = 10 * (a + b);
        return STATUS_SUCCESS;
    }
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<ScientificCalculator>("MethodTest::ScientificCalculator", &Calculator::getClassDescriptor,
                                               [](GenericDescriptor<ScientificCalculator>& d) {
                                                   d.addMethod("add", MethodBuilder::create(
                                                                          &ScientificCalculator::addScaled));
                                               });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
};

// An argument that counts its deletions.
class CountedArgument : public TypedArgumentValue<int> {
public:
    CountedArgument(int* value, int* deletions) : TypedArgumentValue<int>(value), mDeletions(deletions) {}
    ~CountedArgument() override { ++*mDeletions; }
    int* mDeletions;
};

// A root "root" holding a calculator "root/calc" and a scientific one "root/sci".
class MethodFixture : public ::testing::Test {
protected:
    void SetUp() override {
        calc = new Calculator();
        ASSERT_EQ(int(calc->addToRoot(&root, Name("calc"))), 0);
        sci = new ScientificCalculator();
        ASSERT_EQ(int(sci->addToRoot(&root, Name("sci"))), 0);
    }
    void TearDown() override { root.deleteAllObjects(); }
    // The object at the path, through the root's index and the field-path walker.
    Object* find(char const* path) {
        Instance found = root.getInstance(String(path));
        if (found.isNull() || found.getType() == nullptr) return nullptr;
        if (!found.getType()->isADescriptor(Object::getClassDescriptor())) return nullptr;
        return static_cast<Object*>(found.getData());
    }
    Method const* method(char const* name) { return Calculator::getClassDescriptor()->getMethod(String(name)); }

    Objects root{String("root")};
    Calculator* calc = nullptr;
    ScientificCalculator* sci = nullptr;
};

TEST_F(MethodFixture, TypedCallByNameOnAnObjectFoundByPathFillsTheOutput) {
    Object* found = find("root/calc");
    ASSERT_EQ(found, calc);
    int sum = 0;
    EXPECT_EQ(int(found->call("add", 2, 40, &sum)), 7);
    EXPECT_EQ(sum, 42);
    String greeting;
    String who("bob");
    EXPECT_EQ(int(found->call("greet", who, &greeting)), 0);
    EXPECT_TRUE(greeting == "hello bob");
    EXPECT_EQ(int(found->call("ping")), 2);
}

TEST_F(MethodFixture, CallMethodKeepsTheArgumentsAndCallMethodInnerDeletesThemWhateverTheOutcome) {
    int deletions = 0;
    int a = 1, b = 2, sum = 0;
    CountedArgument first(&a, &deletions), second(&b, &deletions);
    TypedArgumentPointer<int> out(&sum);
    List<Argument const*> kept;
    kept.pushBackItem(&first);
    kept.pushBackItem(&second);
    kept.pushBackItem(&out);
    EXPECT_EQ(int(calc->callMethod("add", kept)), 7);
    EXPECT_EQ(sum, 3);
    EXPECT_EQ(kept.getCount(), 3);
    EXPECT_EQ(deletions, 0);

    for (char const* name : {"add", "no such method"}) {
        List<Argument const*> given;
        given.pushBackItem(new CountedArgument(&a, &deletions));
        given.pushBackItem(nullptr);
        given.pushBackItem(new CountedArgument(&b, &deletions));
        EXPECT_EQ(int(calc->callMethodInner(name, given)), -1) << name;
        EXPECT_EQ(given.getCount(), 0);
    }
    EXPECT_EQ(deletions, 4);
}

// Lists that do not fit add(int, int, int*) are refused before any entry is read.
TEST_F(MethodFixture, ArgumentListsThatDoNotFitAreRefusedWithAMessage) {
    int a = 1, b = 2, sum = -5;
    double wrong = 1.5;
    TypedArgumentValue<int> va(&a), vb(&b);
    TypedArgumentValue<double> vd(&wrong);
    TypedArgumentPointer<int> out(&sum);
    TypedArgumentValue<int> empty(nullptr);
    struct Case {
        char const* what;
        std::initializer_list<Argument const*> list;
        char const* message;
    } const cases[] = {
        {"none", {}, "0 arguments given, 3 expected"},
        {"missing", {&va, &vb}, "2 arguments given, 3 expected"},
        {"extra", {&va, &vb, &out, &va}, "4 arguments given, 3 expected"},
        {"null entry", {&va, nullptr, &out}, "argument 1 has no value"},
        {"no value", {&va, &empty, &out}, "argument 1 has no value"},
        {"wrong type", {&va, &vd, &out}, "argument 1 is a F64, expected a I32"},
    };
    for (Case const& c : cases) {
        LogCapture log;
        List<Argument const*> list;
        for (Argument const* argument : c.list) list.pushBackItem(argument);
        EXPECT_EQ(int(calc->callMethod("add", list)), -1) << c.what;
        EXPECT_EQ(log.count(c.message), 1) << c.what;
        EXPECT_EQ(log.count("MethodTest::Calculator::add"), 1) << c.what;
    }
    EXPECT_EQ(calc->calls, 0);
    EXPECT_EQ(sum, -5);
}

TEST_F(MethodFixture, TargetsOfAnotherClassAndCallersThatCannotCallFail) {
    Object plain;
    int value = -1;
    TypedArgumentPointer<int> out(&value);
    List<Argument const*> list;
    list.pushBackItem(&out);
    {
        LogCapture log;
        EXPECT_EQ(int(method("describe")->call(&plain, list)), -1);
        EXPECT_EQ(int(method("describe")->call(nullptr, list)), -1);
        EXPECT_EQ(log.count("called on"), 2);
    }
    EXPECT_EQ(value, -1);
    // The base caller refuses every call; a method without caller fails too.
    List<Argument const*> none;
    EXPECT_EQ(int(calc->callMethod("base", none)), -1);
    EXPECT_EQ(int(Method().call(calc, none)), -1);
    EXPECT_EQ(calc->calls, 0);
}

TEST_F(MethodFixture, LookUpFollowsTheClassChainAndTheFirstRegistrationStays) {
    int value = 0;
    EXPECT_EQ(int(calc->call("describe", &value)), 0);
    EXPECT_EQ(value, 1);
    // The subclass's "add" hides the superclass's; "greet" is found through the superclass.
    int sum = 0;
    EXPECT_EQ(int(sci->call("add", 1, 2, &sum)), 0);
    EXPECT_EQ(sum, 30);
    String greeting;
    EXPECT_EQ(int(sci->call("greet", String("x"), &greeting)), 0);
    EXPECT_TRUE(greeting == "hello x");

    Method const* describe = method("describe");
    ASSERT_NE(describe, nullptr);
    EXPECT_EQ(describe->parent, Calculator::getClassDescriptor());
    EXPECT_EQ(describe->getArguments().getCount(), 1);
    EXPECT_EQ(method("ping")->getArguments().getCount(), 0);
    EXPECT_EQ(method("nothing"), nullptr);
}

TEST_F(MethodFixture, CopiesShareSignaturesAndCaller) {
    Method const* add = method("add");
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->getArguments().getCount(), 3);
    Method copy(*add);
    EXPECT_EQ(copy.methodCall.get(), add->methodCall.get());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(copy.arguments[i], add->arguments[i]);
    // Every int parameter shares one signature object.
    EXPECT_EQ(add->arguments[0], add->arguments[1]);
    Method assigned;
    assigned = copy;
    Method& self = assigned;
    assigned = self;
    EXPECT_TRUE(assigned.getName() == "add");
    EXPECT_EQ(assigned.getArguments().getCount(), 3);
    int sum = 0;
    int a = 4, b = 5;
    TypedArgumentValue<int> va(&a), vb(&b);
    TypedArgumentPointer<int> out(&sum);
    List<Argument const*> list;
    list.pushBackItem(&va);
    list.pushBackItem(&vb);
    list.pushBackItem(&out);
    EXPECT_EQ(int(assigned.call(calc, list)), 7);
    EXPECT_EQ(sum, 9);
}

TEST(MethodDescriptor, MethodsAndTheirTablesAreReflected) {
    Descriptor const* d = Method::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    Field const* name = d->getField("name");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->getType()->getClassName() == "String");
    // Descriptors publish their method tables.
    Field const* methods = Descriptor::getClassDescriptor()->getField("methods");
    ASSERT_NE(methods, nullptr);
    ASSERT_NE(methods->getType(), nullptr);
    EXPECT_STREQ(methods->getType()->getClassName().get(), "ListMap<String,Method>");
}

// --- calls from texts: the console's "run" and the callee side of remote calls ---

TEST_F(MethodFixture, CallsFromTextsBuildArgumentsFromTheSignaturesAndReplyWithTheOutputs) {
    struct Case {
        char const* method;
        std::initializer_list<char const*> texts;
        int status;
        char const* output;
        int calls;
    } const cases[] = {
        {"add", {"2", "3", "__output__"}, 7, "7\n2>5\n", 1},
        {"greet", {"ann", "__output__"}, 0, "0\n1>hello ann\n", 1},
        // The method's change through a non-const reference is not an output.
        {"touch", {"kept"}, 0, "0\n", 1},
        {"ping", {}, 2, "2\n", 0},
        // Line breaks and backslashes in outputs are escaped, so the reply keeps one line per output.
        {"lines", {"__output__"}, 0, "0\n0>one\\ntwo\\\\three\n", 0},
        {"add", {"2", "__output__"}, -1, "method not same amount of arguments, need: 3\n", 0},
        {"add", {"2", "3", "4", "5"}, -1, "method not same amount of arguments, need: 3\n", 0},
        {"add", {"2", "x", "__output__"}, -1, "argument 1 of add does not convert: x\n", 0},
        // A name of no object is refused, never run with null; the empty text is the null object.
        {"adopt", {"nowhere/none"}, -1, "argument 0 of adopt names no object it may take: nowhere/none\n", 0},
        {"adopt", {""}, 3, "3\n", 1},
    };
    for (Case const& c : cases) {
        List<String> texts;
        for (char const* t : c.texts) texts.pushBackItem(String(t));
        String output;
        calc->calls = 0;
        EXPECT_EQ(int(method(c.method)->callWithTexts(calc, texts, output)), c.status) << c.method;
        EXPECT_STREQ(output.get(), c.output) << c.method;
        EXPECT_EQ(calc->calls, c.calls) << c.method;
    }
}

// The whole road of a remote call: the caller's request texts, the callee's run, the reply back
// into the caller's own variables.
TEST_F(MethodFixture, ARemoteStyleRoundTripWritesTheOutputsIntoTheCallersVariables) {
    String greeting("old");
    String who("zoe");
    TypedArgumentValue<String> input(&who);
    TypedArgumentPointer<String> output(&greeting);
    List<Argument const*> arguments;
    arguments.pushBackItem(&input);
    arguments.pushBackItem(&output);

    List<String> request;
    ArgumentTexts::writeRequest(arguments, request);
    ASSERT_EQ(request.getCount(), 2);
    EXPECT_TRUE(request[0] == "zoe");
    EXPECT_TRUE(request[1] == "__output__");  // whatever the caller's variable holds

    String reply;
    EXPECT_EQ(int(method("greet")->callWithTexts(calc, request, reply)), 0);
    Status status = -1;
    EXPECT_EQ(int(ArgumentTexts::readReply(reply, arguments, status)), 0);
    EXPECT_EQ(int(status), 0);
    EXPECT_TRUE(greeting == "hello zoe");

    // An escaped multi-line output comes back whole.
    String text;
    TypedArgumentPointer<String> linesOut(&text);
    List<Argument const*> one;
    one.pushBackItem(&linesOut);
    List<String> oneRequest;
    ArgumentTexts::writeRequest(one, oneRequest);
    String linesReply;
    method("lines")->callWithTexts(calc, oneRequest, linesReply);
    EXPECT_EQ(int(ArgumentTexts::readReply(linesReply, one, status)), 0);
    EXPECT_STREQ(text.get(), "one\ntwo\\three");
}

TEST_F(MethodFixture, MalformedRepliesAreRefused) {
    String who("zoe");
    String greeting("untouched");
    TypedArgumentValue<String> input(&who);
    TypedArgumentPointer<String> output(&greeting);
    List<Argument const*> arguments;
    arguments.pushBackItem(&input);
    arguments.pushBackItem(&output);
    struct Case {
        char const* reply;
        char const* why;
    } const cases[] = {
        {"", "no status line"},
        {"ok\n1>x\n", "status not a number"},
        {"0\n2>x\n", "position past the list"},
        {"0\n-1>x\n", "negative position"},
        {"0\n0>x\n", "position of an input"},
        {"0\n1x\n", "no separator"},
        {"0\n1>bad\\q\n", "unknown escape"},
        {"0\n1>bad\\\n", "escape at the end"},
    };
    for (Case const& c : cases) {
        LogCapture log;
        Status status = 0;
        EXPECT_EQ(int(ArgumentTexts::readReply(String(c.reply), arguments, status)), -1) << c.why;
        EXPECT_TRUE(greeting == "untouched") << c.why;
        EXPECT_TRUE(who == "zoe") << c.why;
    }
}

// --- getters and setters over member operations ---

class Gauge : public Object {
public:
    Status readLevel(int& out) const {
        if (failRead) return STATUS_FAILURE;
        out = level;
        return STATUS_SUCCESS;
    }
    Status writeLevel(int const& in) {
        ++writes;
        level = in;
        return STATUS_SUCCESS;
    }
    int level = 5;
    int writes = 0;
    bool failRead = false;
};

TEST(Accessors, TheGetterConvertsIntoTheDestinationAndPassesFailuresOn) {
    Gauge gauge;
    TypedGetter<int, Gauge> getter(&Gauge::readLevel);
    Instance owner(&gauge, nullptr);
    String text("keep");
    EXPECT_EQ(int(getter.get(owner, Instance(&text, DescriptorHelper<String>::getDescriptor()))), 0);
    EXPECT_TRUE(text.endsWith("5"));
    double asDouble = 0;
    EXPECT_EQ(int(getter.get(owner, Instance(&asDouble, DescriptorHelper<double>::getDescriptor()))), 0);
    EXPECT_EQ(asDouble, 5.0);
    int untouched = 9;
    EXPECT_EQ(int(getter.get(owner, Instance(&untouched, nullptr))), -1);
    gauge.failRead = true;
    EXPECT_EQ(int(getter.get(owner, Instance(&untouched, DescriptorHelper<int>::getDescriptor()))), -1);
    EXPECT_EQ(untouched, 9);
    Getter* copy = getter.do_clone();
    gauge.failRead = false;
    EXPECT_EQ(int(copy->get(owner, Instance(&untouched, DescriptorHelper<int>::getDescriptor()))), 0);
    EXPECT_EQ(untouched, 5);
    delete copy;
}

TEST(Accessors, ASetterWhoseValueDoesNotConvertFailsWithoutCallingTheOperation) {
    Gauge gauge;
    Instance owner(&gauge, nullptr);
    TypedSetter<int, Gauge> setter(&Gauge::writeLevel);
    AlreadyTypedSetter<int, Gauge> already(&Gauge::writeLevel);
    Descriptor const* text = DescriptorHelper<String>::getDescriptor();
    Descriptor const* integer = DescriptorHelper<int>::getDescriptor();
    String good("12"), bad("twelve");
    double real = 3.0;
    struct Case {
        char const* what;
        Setter const* setter;
        Instance value;
        int status;
        int level;
    } const cases[] = {
        {"text that converts", &setter, Instance(&good, text), 0, 12},
        {"text that does not", &setter, Instance(&bad, text), -1, 5},
        {"a native that converts", &setter, Instance(&real, DescriptorHelper<double>::getDescriptor()), 0, 3},
        {"no value", &setter, Instance(nullptr, text), -1, 5},
        {"already-typed given a double", &already, Instance(&real, DescriptorHelper<double>::getDescriptor()), -1, 5},
        {"already-typed given text", &already, Instance(&good, text), -1, 5},
        {"already-typed without type", &already, Instance(&good, nullptr), -1, 5},
    };
    for (Case const& c : cases) {
        gauge.level = 5;
        gauge.writes = 0;
        EXPECT_EQ(int(c.setter->set(owner, c.value)), c.status) << c.what;
        EXPECT_EQ(gauge.level, c.level) << c.what;
        EXPECT_EQ(gauge.writes, c.status == 0 ? 1 : 0) << c.what;
    }
    int seven = 7;
    EXPECT_EQ(int(already.set(owner, Instance(&seven, integer))), 0);
    EXPECT_EQ(gauge.level, 7);
    Setter* copy = already.do_clone();
    int eight = 8;
    EXPECT_EQ(int(copy->set(owner, Instance(&eight, integer))), 0);
    EXPECT_EQ(gauge.level, 8);
    delete copy;
}

}  // namespace
