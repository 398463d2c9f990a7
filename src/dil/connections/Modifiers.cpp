/*
 * Describes the value modifiers to the reflection system, computes the keys that tell their
 * parameters apart and reduces a list of modifiers to a single one. Each class has a descriptor
 * built on demand and returned by its virtual getDescriptor; the factory joins the class names
 * found there into the key under which it looks up a group. A separate descriptor lets reflection
 * reach a modifier held in a UniquePtr field through the class of the held object.
 */
#include "dil/connections/Modifiers.h"

#include <cstring>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/Hashing.h"
#include "system/Memory.h"
#include "system/Stringizer.h"

namespace Tavo {
namespace Modifiers {

// Built at program start so the classes are known by name without anyone having used them. The
// derived classes pass the base's function rather than its result, so the order of these lines is
// not critical.
bool Modifier::registrator = Modifier::getClassDescriptor() != nullptr;
bool None::registrator = None::getClassDescriptor() != nullptr;
bool Copy::registrator = Copy::getClassDescriptor() != nullptr;
bool Scale::registrator = Scale::getClassDescriptor() != nullptr;
bool Saturation::registrator = Saturation::getClassDescriptor() != nullptr;
bool Threshold::registrator = Threshold::getClassDescriptor() != nullptr;
bool ModifierList::registrator = ModifierList::getClassDescriptor() != nullptr;

Descriptor const* Modifier::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Modifier>("Tavo::Modifiers::Modifier", nullptr);
}
Descriptor const* None::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<None>("Tavo::Modifiers::None", &Modifier::getClassDescriptor);
}
Descriptor const* Copy::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Copy>("Tavo::Modifiers::Copy", &Modifier::getClassDescriptor);
}
Descriptor const* Scale::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Scale>("Tavo::Modifiers::Scale", &Modifier::getClassDescriptor,
                            [](GenericDescriptor<Scale>& d) {
                                // A non-finite factor would turn every value it scales into NaN or an infinity.
                                d.addField("factor", &Scale::factor).finiteOnly = true;
                            });
}
Descriptor const* Saturation::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Saturation>("Tavo::Modifiers::Saturation", &Modifier::getClassDescriptor,
                                 [](GenericDescriptor<Saturation>& d) {
                                     // The bounds do not get the finiteOnly mark that the scale
                                     // factor has; an infinite bound merely leaves its side
                                     // unclamped.
                                     d.addField("minimum", &Saturation::minimum);
                                     d.addField("maximum", &Saturation::maximum);
                                 });
}
Descriptor const* Threshold::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Threshold>("Tavo::Modifiers::Threshold", &Modifier::getClassDescriptor,
                                [](GenericDescriptor<Threshold>& d) { d.addField("threshold", &Threshold::threshold); });
}
// No fields are added, so code that works through the descriptor does not see the entries of the
// list.
Descriptor const* ModifierList::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ModifierList>("Tavo::Modifiers::ModifierList", &Modifier::getClassDescriptor);
}

// Every modifier class needs its own override: with an inherited one, an object would report its
// base's name, and createModifier would build the wrong group key from it.
Descriptor const* Modifier::getDescriptor() const { return getClassDescriptor(); }
Descriptor const* None::getDescriptor() const { return getClassDescriptor(); }
Descriptor const* Copy::getDescriptor() const { return getClassDescriptor(); }
Descriptor const* Scale::getDescriptor() const { return getClassDescriptor(); }
Descriptor const* Saturation::getDescriptor() const { return getClassDescriptor(); }
Descriptor const* Threshold::getDescriptor() const { return getClassDescriptor(); }
Descriptor const* ModifierList::getDescriptor() const { return getClassDescriptor(); }

// Static, unlike the other rebuild methods, which change an existing object: there are no
// parameters to take over, so the argument is ignored.
SharedPtr<Modifier> Copy::rebuild(NoType const&) { return SharedPtr<Modifier>(new (std::nothrow) Copy()); }

// Works on the bytes, not the numeric value, so 0.0 and -0.0 get different keys although they
// compare equal. Scale and Threshold with the same number get the same key, so keys are comparable
// only within one class.
U32 Scale::getUniqueKey() const { return Hashing::computeCRC32(&factor, sizeof(factor)); }

U32 Threshold::getUniqueKey() const { return Hashing::computeCRC32(&threshold, sizeof(threshold)); }

U32 Saturation::getUniqueKey() const {
    // Gathers exactly the two bounds, minimum first, so the key does not depend on how the members
    // lie in the object.
    unsigned char bytes[2 * sizeof(F64)];
    std::memcpy(bytes, &minimum, sizeof(F64));
    std::memcpy(bytes + sizeof(F64), &maximum, sizeof(F64));
    return Hashing::computeCRC32(bytes, sizeof(bytes));
}

SharedPtr<Modifier> ModifierList::convert() const { return ModifiersFactory::createModifier(mList); }

// The holder is created on the first call, so it is usable even while other static objects are
// still being initialized.
Global<ModifiersFactory>& gModifiersFactory() {
    static Global<ModifiersFactory> holder("ModifiersFactory");
    return holder;
}

ModifiersFactory* ModifiersFactory::getFactory() { return gModifiersFactory().get(); }

SharedPtr<Modifier> ModifiersFactory::createModifier(ModifierHandles const& modifiers) {
    int n = modifiers.getCount();
    if (n == 0) {
        void* place = createNew(sizeof(None), 1, "Modifier", __FILE__, __LINE__);
        if (place == nullptr) return SharedPtr<Modifier>();
        return SharedPtr<Modifier>(::new (place) None());
    }
    // Hands back the same object, not a copy, so a later change to it shows through both handles.
    if (n == 1) return modifiers[0];
    // A null entry has no class to join: no group can stand for the list.
    for (int i = 0; i < n; ++i)
        if (modifiers[i].get() == nullptr) return SharedPtr<Modifier>();
    // The key keeps the list's order: a Scale followed by a Saturation gives
    // "Tavo::Modifiers::Scale,Tavo::Modifiers::Saturation", and the reverse order needs a group of
    // its own.
    String name(modifiers[0]->getDescriptor()->getClassName());
    for (int i = 1; i < n; ++i) name = String::format("%0,%1", name, modifiers[i]->getDescriptor()->getClassName());
    ModifiersFactory* factory = getFactory();
    if (factory == nullptr) return SharedPtr<Modifier>();
    BaseModifierGroup* const* group = factory->mGroups.findValue(name);
    // Two cases end here: no group under that name, and a name registered with a null group.
    if (group == nullptr || *group == nullptr) return SharedPtr<Modifier>();
    // The returned handle takes over the raw pointer, so a group has to return a new object and
    // not one of the entries.
    return SharedPtr<Modifier>((*group)->createModifier(modifiers));
}

namespace {

// Here a slot is the address of a UniquePtr<Modifier>, not of the modifier itself.
class ModifierPtrDescriptor : public UniquePtrBaseDescriptor {
public:
    explicit ModifierPtrDescriptor(String const& typeName)
        : UniquePtrBaseDescriptor(typeName, Modifier::getClassDescriptor()) {
        addChildType("item", Modifier::getClassDescriptor());
    }
    ~ModifierPtrDescriptor() override {}

    void* createInstance() const override { return new (std::nothrow) UniquePtr<Modifier>(); }
    void deleteInstance(void* value) const override { delete static_cast<UniquePtr<Modifier>*>(value); }
    MemSize getTypeSize() const override { return sizeof(UniquePtr<Modifier>); }
    Status get(Instance const&, Instance const&) const override { return STATUS_FAILURE; }
    Status set(Instance const&, Instance const&) const override { return STATUS_FAILURE; }

    void setInstance(void* slot, void* item) const override {
        if (slot == nullptr) return;
        // The cast from void* adjusts nothing, so item must be the address of the Modifier part of
        // the object. The field owns it from here on; a null item empties the field.
        static_cast<UniquePtr<Modifier>*>(slot)->reset(static_cast<Modifier*>(item));
    }
    Instance getReferencedItem(void* slot) const override {
        if (slot == nullptr) return Instance();
        Modifier* held = static_cast<UniquePtr<Modifier>*>(slot)->get();
        if (held == nullptr) return Instance();
        // Paired with the object's own descriptor rather than the base's, so that a held Scale is
        // seen with its factor.
        return Instance(held, held->getDescriptor());
    }
};

}  // namespace

Descriptor const* getModifierPtrDescriptor() {
    // Derived from the class name once, so the two names cannot drift apart.
    static String const name = String("UniquePtr<") + Modifier::getClassDescriptor()->getClassName() + ">";
    return getUniqueDescriptor<ModifierPtrDescriptor>(name);
}

}  // namespace Modifiers
}  // namespace Tavo
