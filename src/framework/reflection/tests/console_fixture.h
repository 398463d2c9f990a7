// Test helper: a small reflected tree under a RootObjects named "root", and the console runner.
//
//   root
//     root/g      Gadget  count 3, label "lamp", numbers [1 2], buddy -> root/w, twin empty
//     root/g/kid  Gadget  (a child of g)
//     root/w      Widget
//
// Gadget has a virtual field "doubled" read through a getter (2 x count), a field "limit" with a
// validator that refuses values above 100, a list of links "parts" and the methods "add",
// "refuse" and "describe".
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/TypedAccessors.h"
#include "system/Commands.h"
#include "system/InfoStatus.h"

namespace ConsoleTest {

inline std::atomic<int>& liveObjects()
{
    static std::atomic<int> count{0};
    return count;
}

class LimitValidator : public Validator {
public:
    InfoStatus validate(Instance const&, Instance const& candidate) const override
    {
        InfoStatus answer;
        int const* value = candidate.get<int>();
        if (value == nullptr || *value > 100) {
            answer.setStatus(STATUS_FAILURE);
            answer.addMessage(String("above 100"));
        }
        return answer;
    }
    Validator* do_clone() const override { return new LimitValidator(); }
};

class Widget : public Object {
public:
    Widget() { ++liveObjects(); }
    ~Widget() override { --liveObjects(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Widget>("ConsoleTest::Widget", &Object::getClassDescriptor,
                                 [](GenericDescriptor<Widget>& d) { d.addField("size", &Widget::size); });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int size = 0;
};

class Gadget : public Object {
public:
    Gadget() { ++liveObjects(); }
    ~Gadget() override { --liveObjects(); }

    Status getDoubled(int& out) const
    {
        out = 2 * count;
        return STATUS_SUCCESS;
    }
    Status add(int a, int b, int* sum)
    {
        *sum = a + b;
        return STATUS_SUCCESS;
    }
    // A method that answers a status of its own.
    Status refuse(int code) { return code; }
    Status describe(String* text) const
    {
        *text = label;
        return STATUS_SUCCESS;
    }

    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Gadget>("ConsoleTest::Gadget", &Object::getClassDescriptor, [](GenericDescriptor<Gadget>& d) {
            d.addField("count", &Gadget::count);
            d.addField("label", &Gadget::label);
            d.addField("numbers", &Gadget::numbers);
            d.addField("buddy", &Gadget::buddy);
            d.addField("twin", &Gadget::twin);
            d.addField("parts", &Gadget::parts);
            d.addField("limit", &Gadget::limit).setValidator(new LimitValidator());
            d.addVirtualField<int>("doubled").setCustomGetter(&Gadget::getDoubled);
            d.addMethod("add", MethodBuilder::create(&Gadget::add));
            d.addMethod("refuse", MethodBuilder::create(&Gadget::refuse));
            d.addMethod("describe", MethodBuilder::create(&Gadget::describe));
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }

    int count = 0;
    String label;
    List<int> numbers;
    Link<Object> buddy;
    Link<Gadget> twin;
    List<Link<Gadget>> parts;
    int limit = 10;
};

template <class T>
T* makeChild(Object* parent, char const* name)
{
    T* made = new T();
    made->parent = parent;
    made->setName(Name(name));
    return made;
}

// One console command line of a case table: its words, the status and the output expected.
struct Line {
    std::initializer_list<char const*> words;
    int status;
    char const* output;
};

// The items of an int list as "a b c".
inline std::string listText(List<int> const& list)
{
    std::string out;
    for (int v : list) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// Runs one command given as words through the process's command table.
inline Status runWords(std::initializer_list<char const*> words, String& output)
{
    List<String> list;
    for (char const* w : words) list.pushBackItem(String(w));
    return Commands::run(list, output);
}

class ConsoleTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gadget::getClassDescriptor();
        Widget::getClassDescriptor();
        root = new RootObjects(String("root"));
        g = makeChild<Gadget>(root, "g");
        g->count = 3;
        g->label = "lamp";
        g->numbers.pushBackItem(1);
        g->numbers.pushBackItem(2);
        kid = makeChild<Gadget>(g, "kid");
        w = makeChild<Widget>(root, "w");
        g->buddy = w;
    }
    void TearDown() override
    {
        root->deleteAllObjects();
        delete root;
        EXPECT_EQ(0, liveObjects().load());
    }

    RootObjects* root = nullptr;
    Gadget* g = nullptr;
    Gadget* kid = nullptr;
    Widget* w = nullptr;
};

}  // namespace ConsoleTest
