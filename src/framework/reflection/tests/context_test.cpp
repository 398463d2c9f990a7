// Context: completing and shortening names against a prefix; automatic names.
#include <gtest/gtest.h>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/AutoName.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "system/Conversions.h"
#include "system/Guid.h"

namespace {

// The value of a text that is a decimal number and nothing else ("17"); 0 for any other text.
unsigned decimalValue(String const& text)
{
    unsigned value = 0;
    if (text.isEmpty() || text.parseNumber() != text.getCount() || !stringToValueWhole(text, value)) return 0;
    return value;
}

TEST(Context, PrefixIsBuiltFromParentAndSubPath)
{
    Object ab(String("a/b"));
    struct Case {
        Object const* parent;
        char const* sub;
        char const* prefix;
    } const cases[] = {
        {&ab, "c", "a/b/c/"}, {&ab, "", "a/b/"}, {nullptr, "c", "c/"}, {nullptr, "", ""}, {&ab, "c/", "a/b/c/"},
    };
    for (Case const& c : cases) {
        Context context;
        context.set(c.parent, c.sub);
        EXPECT_TRUE(context.getPrefix() == Name(c.prefix)) << c.prefix;
        EXPECT_TRUE(context.getName() == c.sub);
    }
}

TEST(Context, SetNameKeepsTheParentAndSetParentDropsTheSubPath)
{
    Object a(String("a"));
    Context context(&a);
    context.setName("b");
    EXPECT_TRUE(context.getPrefix() == Name("a/b/"));
    EXPECT_EQ(context.getParent(), &a);
    context.setParent(&a);
    EXPECT_TRUE(context.getPrefix() == Name("a/"));
    EXPECT_TRUE(context.getName().isEmpty());
}

TEST(Context, ObjectNamesAreCompletedAgainstThePrefix)
{
    Object ab(String("a/b"));
    Context context(&ab);
    struct Case {
        char const* read;
        char const* full;
    } const cases[] = {
        {"c", "a/b/c"},         {"/c", "a/b/c"},    {"a/b/c", "a/b/c"},     {"@x/y", "x/y"},
        {"", "a/b"},            {"/", "a/b"},       {"host:8080/x", "host:8080/x"},
        {"x:y", "a/b/x:y"},     {"//c", "a/b/c"},
    };
    for (Case const& c : cases) {
        EXPECT_TRUE(context.getObjectName(Name(c.read)) == Name(c.full))
            << c.read << " -> " << context.getObjectName(Name(c.read)).toString().get();
        // The text of a read name completes to the same name as the name parsed from it.
        EXPECT_TRUE(context.getObjectNameOfText(String(c.read)) == Name(c.full)) << c.read;
    }
}

// Object::setName completes the name as a context anchored at the parent would.
TEST(Context, SetNameCompletesAsAContextOfTheParent)
{
    Objects root(String("r"));
    char const* const reads[] = {"c", "/d", "r/e", "@x/f", "host:8080/g"};
    for (char const* read : reads) {
        Object* child = new Object();
        child->parent = &root;
        ASSERT_EQ(int(child->setName(Name(read))), 0) << read;
        EXPECT_TRUE(child->name == Context(&root).getObjectName(Name(read))) << read << " -> " << child->name.toString().get();
    }
    root.deleteAllObjects();
}

TEST(Context, WithoutParent)
{
    Context context(nullptr);
    EXPECT_TRUE(context.getPrefix().isEmpty());
    EXPECT_TRUE(context.getObjectName(Name("c")) == Name("c"));
    EXPECT_TRUE(context.getObjectName(Name("")) == Name(""));
    EXPECT_EQ(context.getObject(Name("c")), nullptr);
}

TEST(Context, RelativeNamesAreShortenedOnlyAtTheBeginning)
{
    Object ab(String("a/b"));
    Context context(&ab);
    struct Case {
        char const* full;
        char const* relative;
    } const cases[] = {
        {"a/b/c", "c"}, {"a/b", "/"}, {"x/y", "x/y"}, {"x/a/b/c", "x/a/b/c"}, {"a/bc", "a/bc"},
    };
    for (Case const& c : cases) EXPECT_TRUE(context.getRelativeName(Name(c.full)) == Name(c.relative)) << c.full;
}

TEST(Context, GetObjectLooksUpTheCompletedNameInTheParentsRoot)
{
    Objects root(String("r"));
    Object* child = new Object();
    ASSERT_EQ(int(child->addToRoot(&root, Name("c"))), 0);
    Context context(&root);
    EXPECT_EQ(context.getObject(Name("c")), child);
    EXPECT_EQ(context.getObject(Name("r/c")), child);
    EXPECT_EQ(context.getObject(Name("d")), nullptr);
    root.deleteAllObjects();
}

TEST(Context, AParentThatDiesReadsNullAndKeepsThePrefix)
{
    Context context;
    {
        Object gone(String("g"));
        context.setParent(&gone);
    }
    EXPECT_EQ(context.getParent(), nullptr);
    EXPECT_TRUE(context.getPrefix() == Name("g/"));
    EXPECT_TRUE(context.getObjectName(Name("x")) == Name("g/x"));
    EXPECT_TRUE(context.getObjectName(Name("")) == Name(""));
}

// Counts its calls in the int it was registered with.
Status resolveAsInt(void* user, String const& typeName, Descriptor const*& descriptor)
{
    ++*static_cast<int*>(user);
    if (!(typeName == "Number")) return STATUS_FAILURE;
    descriptor = DescriptorHelper<int>::getDescriptor();
    return STATUS_SUCCESS;
}

TEST(Context, MissingDescriptorCallback)
{
    Context context;
    Descriptor const* untouched = reinterpret_cast<Descriptor const*>(0x10);
    EXPECT_EQ(int(context.onMissingDescriptor("Number", untouched)), -1);
    EXPECT_EQ(untouched, reinterpret_cast<Descriptor const*>(0x10));
    int calls = 0;
    context.register_descriptor_callback(&resolveAsInt, &calls);
    Descriptor const* found = nullptr;
    EXPECT_EQ(int(context.onMissingDescriptor("Number", found)), 0);
    EXPECT_EQ(found, DescriptorHelper<int>::getDescriptor());
    // A copy resolves through the same resolver.
    Context copy(context);
    EXPECT_EQ(int(copy.onMissingDescriptor("Other", found)), -1);
    EXPECT_EQ(calls, 2);
    context.register_descriptor_callback(nullptr);
    EXPECT_EQ(int(context.onMissingDescriptor("Number", found)), -1);
}

TEST(Context, FileNameIsKept)
{
    Context context;
    EXPECT_TRUE(context.getFileName().isEmpty());
    context.setFileName(Path("/tmp/x.json"));
    EXPECT_TRUE(context.getFileName() == Path("/tmp/x.json"));
}

TEST(AutoName, TemporaryNamesCountUpAndPermanentNamesCarryANewGuid)
{
    String first = AutoName::getTemporaryName();
    String second = AutoName::getTemporaryName();
    ASSERT_TRUE(first.beginsWith('_') && first.endsWith('_'));
    // The counter is process-wide: earlier names (other tests, earlier repetitions) moved it on.
    unsigned n = decimalValue(first.mid(1, first.getCount() - 2));
    ASSERT_GE(n, 1u) << first.get();
    EXPECT_TRUE(second == String::format("_%0_", n + 1));

    String p1 = AutoName::getPermanentName("SimCoreSlave");
    String p2 = AutoName::getPermanentName("SimCoreSlave");
    ASSERT_TRUE(p1.beginsWith("SimCoreSlave"));
    EXPECT_TRUE(Guid::isValidText(p1.mid(12)));
    EXPECT_FALSE(p1 == p2);
}

TEST(AutoName, ANewGeneratorStartsAtOne)
{
    AutoName::getTemporaryName();
    AutoName fresh;
    EXPECT_EQ(fresh.getNext(), 1u);
    EXPECT_EQ(fresh.getNext(), 2u);
    EXPECT_EQ(autoName().get(), autoName().get());
    EXPECT_NE(autoName().get(), nullptr);
}

}  // namespace
