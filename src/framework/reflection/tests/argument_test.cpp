// Typed method arguments: which class a signature makes, what inputs and outputs answer, and the
// text forms of values, object pointers and descriptor links, including which searches resolve
// object names read from text.
#include <gtest/gtest.h>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/TypedArgumentSignature.h"

namespace {

// The signature is a temporary that dies when this returns; the argument is a separate heap object
// which the caller must delete. createInstance allocates with nothrow new, so a failed allocation
// shows up as null, not as an exception.
template <class P>
Argument* make() {
    return TypedArgumentSignature<P>().createInstance();
}

TEST(ArgumentSignatures, PointerParametersMakeOutputsAndEveryOtherFormAnInput) {
    // The whole table is built before the loop starts, so a row holds its argument until the loop
    // deletes it.
    struct Case {
        char const* form;
        Argument* argument;
        bool isValue;
        char const* type;
    } const cases[] = {
        {"int", make<int>(), true, "I32"},
        {"unsigned const&", make<unsigned int const&>(), true, "U32"},
        {"String&", make<String&>(), true, "String"},
        {"double", make<double>(), true, "F64"},
        {"int*", make<int*>(), false, "I32"},
        {"String*", make<String*>(), false, "String"},
        {"List<String> const&", make<List<String> const&>(), true, "List<String>"},
        {"List<unsigned>*", make<List<unsigned int>*>(), false, "List<U32>"},
        {"ObjectPtr&", make<ObjectPtr&>(), true, "ObjectPtr"},
        {"Link<Descriptor>", make<Link<Descriptor>>(), true, "Link<Descriptor>"},
    };
    for (Case const& c : cases) {
        ASSERT_NE(c.argument, nullptr) << c.form;
        EXPECT_EQ(c.argument->isValue(), c.isValue) << c.form;
        ASSERT_NE(c.argument->getType(), nullptr) << c.form;
        // The type name has reference, const and the outer pointer stripped: `unsigned int const&`
        // holds an unsigned int and answers "U32", and `List<unsigned int>*` answers "List<U32>".
        EXPECT_STREQ(c.argument->getType()->getClassName().get(), c.type) << c.form;
        // Outputs have storage too: the constructor points data at the argument's own
        // instanceData.
        EXPECT_NE(c.argument->getData(), nullptr) << c.form;
        delete c.argument;
    }
}

TEST(Arguments, InputsTakeTheirTextAndOwnedOutputsIgnoreIt) {
    Argument* input = make<int>();
    EXPECT_EQ(*static_cast<int*>(input->getData()), 0);  // value-initialised
    input->unserialize("12");
    EXPECT_EQ(*static_cast<int*>(input->getData()), 12);
    delete input;

    // String is the telling type here: the marker is itself a valid string, so if the text were
    // taken in, the value would be "__output__" and not empty.
    Argument* owned = make<String*>();
    owned->unserialize("__output__");
    EXPECT_TRUE(static_cast<String*>(owned->getData())->isEmpty());
    delete owned;
    // createArgument for a pointer parameter ignores the text.
    Argument* list = TypedArgumentSignature<List<String>*>().createArgument("[a b]");
    ASSERT_NE(list, nullptr);
    // Parsed, "[a b]" would give a list of two items; a count of 0 shows that the text was
    // dropped.
    EXPECT_EQ(static_cast<List<String>*>(list->getData())->getCount(), 0);
    delete list;

    // A non-owning output writes the text into the caller's variable.
    int variable = 0;
    // The base class keeps the caller's address and really converts the text. The empty
    // unserialize belongs to TypedArgumentPointerInstanced alone.
    TypedArgumentPointer<int> pointer(&variable);
    pointer.unserialize("12");
    EXPECT_EQ(variable, 12);
}

TEST(Arguments, OutputsTravelAsOutputMarkersInRequestsAndAsTheirValueOtherwise) {
    int value = 42;
    TypedArgumentPointer<int> output(&value);
    TypedArgumentValue<int> input(&value);
    // Starting from "stale" shows that serialize replaces the previous content of the text.
    String text("stale");
    // The first parameter tells whether the text is for a request. Only the output reacts to it:
    // "__output__" with true, "42" with false, while the input gives "42" with true as well.
    output.serialize(true, text);
    EXPECT_STREQ(text.get(), "__output__");
    output.serialize(false, text);
    EXPECT_STREQ(text.get(), "42");
    input.serialize(true, text);
    EXPECT_STREQ(text.get(), "42");

    List<String> words;
    words.pushBackItem(String("a"));
    words.pushBackItem(String("b"));
    TypedArgumentValue<List<String>> list(&words);
    list.serialize(false, text);
    EXPECT_STREQ(text.get(), "[a b]");
}

// The checked createArgument reports the conversion as a status. Empty text counts as convertible,
// "seven" does not.
TEST(Arguments, TheCheckedFormRefusesTextThatDoesNotConvert) {
    struct Case {
        char const* text;
        int status;
    } const cases[] = {{"7", 0}, {"-3", 0}, {"seven", -1}, {"", 0}};
    for (Case const& c : cases) {
        Argument* made = nullptr;
        EXPECT_EQ(int(TypedArgumentSignature<int>().createArgument(c.text, Argument::DEFAULT_SEARCH_MASK, made)),
                  c.status)
            << c.text;
        // Status and pointer must agree: a failure leaves made null, a success hands over an
        // argument that the test deletes. Deleting null in the failing row does nothing.
        EXPECT_EQ(made == nullptr, c.status != 0) << c.text;
        delete made;
    }
    // An owned output accepts anything: it keeps its default.
    Argument* output = nullptr;
    // The same "seven" that an int input refuses succeeds here, because the owned output's
    // unserializeFrom returns success without looking at the text or the search mask.
    EXPECT_EQ(int(TypedArgumentSignature<int*>().createArgument("seven", 1, output)), 0);
    delete output;
}

TEST(Arguments, ADescriptorLinkTravelsAsTheDescriptorsFullName) {
    Link<Descriptor> link;
    TypedArgumentValue<Link<Descriptor>> argument(&link);
    String text("stale");
    argument.serialize(false, text);
    EXPECT_TRUE(text.isEmpty());
    argument.unserialize("String");
    // Compared by address: the name has to lead to the one descriptor that DescriptorHelper
    // returns, not to an equal copy.
    EXPECT_EQ(link.get(), DescriptorHelper<String>::getDescriptor());
    argument.serialize(false, text);
    EXPECT_STREQ(text.get(), "String");
    // The link still holds String's descriptor at this point, so an unknown name must clear it and
    // not leave the old target in place.
    argument.unserialize("NoTypeHasThisName");
    EXPECT_EQ(link.get(), nullptr);
}

// --- object pointers: names read from text are resolved locally unless the caller allows more ---

int gRemoteAsked = 0;
// The search callbacks are plain functions without access to the fixture, so SetUp publishes its
// root here and TearDown clears it.
Objects* gRoot = nullptr;

bool searchLocal(Name const& name, ObjectPtr& out) { return ObjectPtrsManager::searchObjects(gRoot, name, out); }
// Finds nothing and leaves out untouched; it just counts how often a name got as far as the remote
// search.
bool searchRemote(Name const&, ObjectPtr&) {
    ++gRemoteAsked;
    return false;
}

class ObjectPtrArguments : public ::testing::Test {
protected:
    void SetUp() override {
        // These globals outlive a single test, so both are set again before each one.
        gRoot = &root;
        gRemoteAsked = 0;
        target = new Object();
        // The root is named "objects", which makes the target's full name "objects/target", the
        // text used in the tests below.
        ASSERT_EQ(int(target->addToRoot(&root, Name("target"))), 0);
        // Both protocols are emptied first, so that the two callbacks registered next are the ones
        // that answer.
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::LOCAL);
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::REMOTE);
        ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&searchLocal),
                                                  ObjectPtrsManager::Protocol::LOCAL);
        ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&searchRemote),
                                                  ObjectPtrsManager::Protocol::REMOTE);
    }
    void TearDown() override {
        // The callbacks go first, since searchLocal reads gRoot; then the root deletes the target,
        // unless the test has already done so.
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::LOCAL);
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::REMOTE);
        root.deleteAllObjects();
        gRoot = nullptr;
    }
    Objects root{String("objects")};
    Object* target = nullptr;
};

TEST_F(ObjectPtrArguments, NamesResolveLocallyAndTheEmptyTextMakesThePointerNull) {
    ObjectPtr pointer;
    TypedArgumentValue<ObjectPtr> argument(&pointer);
    String text("stale");
    argument.serialize(false, text);
    EXPECT_TRUE(text.isEmpty());
    argument.unserialize("objects/target");
    ASSERT_TRUE(static_cast<bool>(pointer));
    EXPECT_EQ(pointer.getLocalReference(), target);
    argument.serialize(false, text);
    EXPECT_STREQ(text.get(), "objects/target");
    // The pointer refers to the target here, so the empty text has to reset it, and without asking
    // the remote search.
    argument.unserialize("");
    EXPECT_FALSE(static_cast<bool>(pointer));
    EXPECT_EQ(gRemoteAsked, 0);
}

TEST_F(ObjectPtrArguments, NamesFromTextNeverReachOtherSearchesUnlessTheCallerAllowsThem) {
    ObjectPtr pointer;
    TypedArgumentValue<ObjectPtr> argument(&pointer);
    // Two names have a host and port, the third is a local path with no object behind it. A local
    // miss must not fall through to the remote search in either form.
    for (char const* name : {"10.9.8.7:8080/resources/root/x", "http://203.0.113.5:80/a", "objects/missing"}) {
        argument.unserialize(name);
        EXPECT_FALSE(static_cast<bool>(pointer)) << name;
        // Building an argument from text is a second way in and must keep to the same default. The
        // result may be null or not; delete accepts both.
        Argument* built = TypedArgumentSignature<ObjectPtr>().createArgument(name);
        delete built;
    }
    EXPECT_EQ(gRemoteAsked, 0);
    // A caller that means it can widen the search; a name that finds nothing there is refused
    // (a method would otherwise run with null).
    EXPECT_EQ(int(argument.unserializeFrom("10.9.8.7:8080/x", ObjectPtrsManager::Protocol::LOCAL |
                                                                  ObjectPtrsManager::Protocol::REMOTE)),
              -1);
    // Exactly one call: the six attempts in the loop added none, and the widened mask let this one
    // through.
    EXPECT_EQ(gRemoteAsked, 1);
    EXPECT_FALSE(static_cast<bool>(pointer));
}

TEST_F(ObjectPtrArguments, ADeletedTargetSerializesAsTheEmptyText) {
    ObjectPtr pointer(target);
    TypedArgumentValue<ObjectPtr> argument(&pointer);
    // The object is gone while pointer was made from it, so serializing has to notice the deletion
    // and must not give the old name "objects/target".
    root.deleteObject(target);
    String text("stale");
    argument.serialize(false, text);
    EXPECT_TRUE(text.isEmpty());
}

}  // namespace
