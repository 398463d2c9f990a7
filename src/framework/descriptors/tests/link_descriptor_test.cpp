// Link descriptors: names and flags, making and deleting links, pointing them at objects with
// the class check (a non-T object is refused, placeholders are accepted), copying and taking the
// target out, the refusals of text and unrelated sources, a class that links to itself, and the
// BaseVector marker.
#include <gtest/gtest.h>

#include "framework/descriptors/BaseVectorDescriptor.h"
#include "framework/descriptors/LinkDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/PlaceHolder.h"

namespace {

// Exercises link descriptors with three small reflected classes: Animal, Dog derived from it, and
// Rock, which shares only Object with them. The descriptor gets the link as an untyped address and
// the target as an Object, so whether a target fits Link<Animal> has to be decided at run time
// from class descriptors. Attaching and detaching are observed through the count in a target's own
// `links`. After a refusal the tests also check that the link still has its former target.
class Animal : public Object {
public:
    typedef Animal SelfType;
    explicit Animal(char const* n = "") : Object(String(n)) {}
    // Gives the descriptor of the actual class even through an Object pointer. Dog and Rock
    // override it for the same reason.
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
    // A member that links to the class itself: building the class descriptor asks for the link
    // descriptor, which asks for the class descriptor again.
    Link<Animal> friendLink;
};

class Dog : public Animal {
public:
    explicit Dog(char const* n = "") : Animal(n) {}
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
};

class Rock : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
};

Descriptor const* Animal::getClassDescriptor()
{
    // A function static gives one cache per class for the life of the process, so repeated calls
    // can return the same descriptor, which the pointer comparisons in the tests need.
    static ClassDescriptorCache cache;
    // The base is passed as a function and not as a descriptor, so nothing has to be built before
    // this call. The lambda adds the field that leads back to this same class.
    return cache.get<Animal>("LinkTestAnimal", &Object::getClassDescriptor,
                             [](GenericDescriptor<Animal>& d) { d.addField("friendLink", &Animal::friendLink); });
}

Descriptor const* Dog::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    // Naming Animal as the base is what lets a Dog pass the class check of a Link<Animal>.
    return cache.get<Dog>("LinkTestDog", &Animal::getClassDescriptor);
}

Descriptor const* Rock::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    // The base is Object directly, so a Rock is a valid object but not an Animal. The refusal
    // tests depend on that.
    return cache.get<Rock>("LinkTestRock", &Object::getClassDescriptor);
}

LinkBasedDescriptor const* animalLinks()
{
    return static_cast<LinkBasedDescriptor const*>(DescriptorHelper<Link<Animal>>::getDescriptor());
}

class LinkFixture : public ::testing::Test {
protected:
    // Only the address of the link is kept, so the link must outlive the Instance.
    Instance linkInstance(Link<Animal>& l) { return Instance(&l, links); }

    // This is the descriptor under test. The `links` of cat, dog or rock is something else: the
    // links that currently point at that object.
    LinkBasedDescriptor const* links = animalLinks();
    Animal cat{"cat"};
    Dog dog{"dog"};
    Rock rock;
    // Declared after the three objects and so destroyed before them: a link left pointing at cat
    // or dog detaches while its target still exists.
    Link<Animal> link;
};

TEST(LinkDescriptorRegistry, NamesFlagsAndChild)
{
    struct Case {
        Descriptor const* d;
        char const* name;
        Descriptor const* child;
    } cases[] = {
        {DescriptorHelper<Link<Object>>::getDescriptor(), "Link<Object>", Object::getClassDescriptor()},
        {DescriptorHelper<Link<Descriptor>>::getDescriptor(), "Link<Descriptor>", Descriptor::getClassDescriptor()},
        {animalLinks(), "Link<LinkTestAnimal>", Animal::getClassDescriptor()},
    };
    for (Case const& c : cases) {
        ASSERT_NE(c.d, nullptr) << c.name;
        EXPECT_STREQ(c.d->getClassName().get(), c.name);
        EXPECT_EQ(Descriptors::get(String(c.name)), c.d);
        // The child of a link descriptor is the descriptor of the class it may point at.
        EXPECT_EQ(static_cast<LinkBasedDescriptor const*>(c.d)->child, c.child);
        EXPECT_EQ(c.d->getChildType(String("link")), c.child);
        EXPECT_TRUE(c.d->isLink());
        EXPECT_TRUE(isReferencedItem(c.d));
        EXPECT_FALSE(c.d->canBinarize());
        EXPECT_FALSE(c.d->isArray());
        EXPECT_EQ(c.d->getTypeSize(), 0u);
        String text;
        // Field and holder are both null, so the refusal has to come without reading through
        // either.
        EXPECT_EQ(c.d->getValue(nullptr, nullptr, text), STATUS_FAILURE);
    }
}

TEST(LinkDescriptorRegistry, AClassThatLinksToItselfGetsItsFieldTyped)
{
    Field const* f = Animal::getClassDescriptor()->getField(String("friendLink"));
    ASSERT_NE(f, nullptr);
    // The same pointer on both sides shows that the circular request settled on a single link
    // descriptor for the field and for later callers.
    EXPECT_EQ(f->getType(), animalLinks());
    EXPECT_TRUE(f->isLink());
}

TEST_F(LinkFixture, CreateGivesAnEmptyLinkAndDeleteAcceptsItAndNull)
{
    void* made = links->createInstance();
    ASSERT_NE(made, nullptr);
    Instance item = links->getReferencedItem(made);
    // An empty link refers to nothing and gives a default Instance, without a type.
    EXPECT_EQ(item, Instance());
    links->setInstance(made, &cat);
    EXPECT_EQ(cat.links.getCount(), 1);
    // The link is still attached here, and deleting it must take it off the cat: the count goes
    // from 1 back to 0.
    links->deleteInstance(made);
    EXPECT_EQ(cat.links.getCount(), 0);
    links->deleteInstance(nullptr);
}

TEST_F(LinkFixture, SetInstancePointsAtObjectsOfTheClassOnly)
{
    links->setInstance(&link, &cat);
    EXPECT_EQ(link.get(), &cat);
    Instance item = links->getReferencedItem(&link);
    // The item carries the address of the Object part, so the expected pointer is converted to
    // Object* before comparing.
    EXPECT_EQ(item.getData(), static_cast<Object*>(&cat));
    EXPECT_EQ(item.getType(), Animal::getClassDescriptor());
    links->setInstance(&link, &dog);
    EXPECT_EQ(link.get(), &dog);
    // The type is that of the target itself, Dog, not the Animal that the link was declared for.
    EXPECT_EQ(links->getReferencedItem(&link).getType(), Dog::getClassDescriptor());
    // Not an Animal: refused, the link stays where it was.
    links->setInstance(&link, static_cast<Object*>(&rock));
    EXPECT_EQ(link.get(), &dog);
    // A refused object must not be left with a link registered on it.
    EXPECT_EQ(rock.links.getCount(), 0);
    // Applies the same class check as setInstance but reports the outcome as a status.
    EXPECT_EQ(links->setLinkTarget(&link, &rock), STATUS_FAILURE);
    EXPECT_EQ(links->setLinkTarget(nullptr, &cat), STATUS_FAILURE);
    EXPECT_EQ(links->setLinkTarget(&link, &cat), STATUS_SUCCESS);
    EXPECT_EQ(link.get(), &cat);
    // A null target is not refused: it empties the link.
    links->setInstance(&link, nullptr);
    EXPECT_FALSE(link.isAttached());
    EXPECT_EQ(cat.links.getCount(), 0);
}

TEST_F(LinkFixture, PlaceholdersAreAcceptedUnlessTheyNameAnotherType)
{
    PlaceHolder untyped(String("later"));
    links->setInstance(&link, &untyped);
    EXPECT_EQ(link.getTarget(), &untyped);
    // A placeholder is not an Animal, so the typed get() gives null while getTarget() still shows
    // what the link is attached to.
    EXPECT_EQ(link.get(), nullptr);
    EXPECT_EQ(untyped.links.getCount(), 1);
    EXPECT_EQ(links->getReferencedItem(&link), Instance());
    PlaceHolder rockLike(String("rocky"));
    // With a type set, the placeholder is judged by that class: Rock is refused, and Dog is
    // accepted below because it derives from Animal.
    rockLike.type = Rock::getClassDescriptor();
    EXPECT_EQ(links->setLinkTarget(&link, &rockLike), STATUS_FAILURE);
    EXPECT_EQ(link.getTarget(), &untyped);
    PlaceHolder dogLike(String("puppy"));
    dogLike.type = Dog::getClassDescriptor();
    EXPECT_EQ(links->setLinkTarget(&link, &dogLike), STATUS_SUCCESS);
    // Empties the link so that the next refusal is checked against a null target.
    links->setInstance(&link, nullptr);
    // A placeholder of a class of its own names its type too.
    struct OwnPlaceHolder : PlaceHolder {
        explicit OwnPlaceHolder(String const& text) : PlaceHolder(text) {}
    };
    OwnPlaceHolder ownRockLike(String("stony"));
    ownRockLike.type = Rock::getClassDescriptor();
    EXPECT_EQ(links->setLinkTarget(&link, &ownRockLike), STATUS_FAILURE);
    EXPECT_EQ(link.getTarget(), nullptr);
    OwnPlaceHolder ownDogLike(String("doggy"));
    ownDogLike.type = Dog::getClassDescriptor();
    EXPECT_EQ(links->setLinkTarget(&link, &ownDogLike), STATUS_SUCCESS);
    EXPECT_EQ(link.getTarget(), &ownDogLike);
    // The placeholders are locals and the link belongs to the fixture, which lives longer, so the
    // link lets go of its target first.
    links->setInstance(&link, nullptr);
}

TEST_F(LinkFixture, GetCopiesIntoALinkOrAPointerPlace)
{
    link = &cat;
    Link<Animal> other;
    EXPECT_EQ(links->get(linkInstance(link), linkInstance(other)), STATUS_SUCCESS);
    EXPECT_EQ(other.get(), &cat);
    // Two links now point at the cat, the source and the copy. Copying a link onto itself must
    // leave the count at 2.
    EXPECT_EQ(cat.links.getCount(), 2);
    EXPECT_EQ(links->get(linkInstance(link), linkInstance(link)), STATUS_SUCCESS);
    EXPECT_EQ(cat.links.getCount(), 2);
    // The Instance built from this holds the address of the pointer variable, not of an animal. It
    // starts at the dog so that a write is visible.
    Animal* place = &dog;
    EXPECT_EQ(links->get(linkInstance(link), Instance(&place, Animal::getClassDescriptor())), STATUS_SUCCESS);
    EXPECT_EQ(place, &cat);
    Link<Animal> empty;
    EXPECT_EQ(links->get(linkInstance(empty), Instance(&place, Animal::getClassDescriptor())), STATUS_SUCCESS);
    // An empty link is copied out as a null pointer, so the earlier target does not linger.
    EXPECT_EQ(place, nullptr);
    String text("unchanged");
    EXPECT_EQ(links->get(linkInstance(link), Instance(&text, DescriptorHelper<String>::getDescriptor())),
              STATUS_FAILURE);
    EXPECT_STREQ(text.get(), "unchanged");
}

TEST_F(LinkFixture, SetTakesObjectsOfTheClassAndRefusesEverythingElse)
{
    // For set the Instance holds the object itself, passed as Object*, unlike the pointer place
    // used with get.
    EXPECT_EQ(links->set(linkInstance(link), Instance(static_cast<Object*>(&dog), Dog::getClassDescriptor())),
              STATUS_SUCCESS);
    EXPECT_EQ(link.get(), &dog);
    Link<Animal> other(&cat);
    String text("cat");
    // The first source links to a fitting cat and is still refused, since set wants the object and
    // not another link. The last one has no descriptor to check.
    Instance refused[] = {
        linkInstance(other),
        Instance(&text, DescriptorHelper<String>::getDescriptor()),
        Instance(static_cast<Object*>(&rock), Rock::getClassDescriptor()),
        Instance(&rock, nullptr),
    };
    for (Instance const& source : refused) {
        EXPECT_EQ(links->set(linkInstance(link), source), STATUS_FAILURE);
        EXPECT_EQ(link.get(), &dog);
    }
}

TEST(BaseVectorDescriptorTest, TheMarkerKnowsNoVector)
{
    Descriptor const* d = BaseVectorDescriptor::unique();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Descriptors::get(String("BaseVector")), d);
    EXPECT_EQ(BaseVectorDescriptor::unique(), d);
    BaseVectorDescriptor const* v = static_cast<BaseVectorDescriptor const*>(d);
    // A size of -1 cannot be mistaken for a real count, not even for an empty vector.
    EXPECT_EQ(v->getVectorSize(), -1);
    EXPECT_EQ(v->getVectorItemDescriptor(), nullptr);
}

}  // namespace
