// Modifiers: how a connection changes the values it moves: not at all (None), by copying (Copy,
// also the key of exchanger-to-exchanger creators), by a factor (Scale), by clamping to
// [minimum, maximum] (Saturation) or by a threshold (Threshold: 1 at or above it, else 0).
// Small reflected, reference-counted objects ("Tavo::Modifiers::<Class>", fields "factor",
// "minimum", "maximum", "threshold"); a modifier made without parameters has them 0.0.
// getUniqueKey: CRC-32 of the parameters' bytes (0 for the classes without parameters), so the
// optimizer can tell equal modifiers of one class. ModifierList holds several modifiers (its list
// is not reflected); ModifiersFactory reduces a list to one modifier through the groups
// registered under the joined class names (none are registered in this system).
// Thread-safety: a modifier is a value made and read while connections are set up; reference
// counts are thread-safe. The factory is process-wide (Globals "ModifiersFactory"), only read
// after its first use.
#pragma once

#include "framework/reflection/PolymorphicClass.h"
#include "system/Global.h"
#include "system/HashMap.h"
#include "system/List.h"
#include "system/RefCounted.h"
#include "system/String.h"
#include "system/Types.h"
#include "system/UniquePtr.h"

class Descriptor;

namespace Tavo {

// The empty parameter record.
struct NoType {};

namespace Modifiers {

class Modifier : public PolymorphicClass {
public:
    ~Modifier() override {}
    Descriptor const* getDescriptor() const override;
    virtual U32 getUniqueKey() const { return 0; }
    static Descriptor const* getClassDescriptor();
    static bool registrator;
};

class None : public Modifier {
public:
    typedef NoType Data;
    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();
    static bool registrator;
};

class Copy : public Modifier {
public:
    typedef NoType Data;
    Descriptor const* getDescriptor() const override;
    // A new Copy modifier (null when it could not be made).
    static SharedPtr<Modifier> rebuild(NoType const&);
    static Descriptor const* getClassDescriptor();
    static bool registrator;
};

class Scale : public Modifier {
public:
    struct Data {
        F64 scale = 0.0;
    };
    Scale() : factor(0.0) {}
    explicit Scale(F64 aFactor) : factor(aFactor) {}
    Descriptor const* getDescriptor() const override;
    U32 getUniqueKey() const override;
    void rebuild(Data const& data) { factor = data.scale; }
    static Descriptor const* getClassDescriptor();
    static bool registrator;

    F64 factor;
};

class Saturation : public Modifier {
public:
    struct Data {
        F64 minimum = 0.0;
        F64 maximum = 0.0;
    };
    Saturation() : minimum(0.0), maximum(0.0) {}
    Saturation(F64 aMinimum, F64 aMaximum) : minimum(aMinimum), maximum(aMaximum) {}
    Descriptor const* getDescriptor() const override;
    U32 getUniqueKey() const override;
    void rebuild(Data const& data) {
        minimum = data.minimum;
        maximum = data.maximum;
    }
    static Descriptor const* getClassDescriptor();
    static bool registrator;

    F64 minimum;
    F64 maximum;
};

class Threshold : public Modifier {
public:
    struct Data {
        F64 threshold = 0.0;
    };
    Threshold() : threshold(0.0) {}
    explicit Threshold(F64 aThreshold) : threshold(aThreshold) {}
    Descriptor const* getDescriptor() const override;
    U32 getUniqueKey() const override;
    void rebuild(Data const& data) { threshold = data.threshold; }
    static Descriptor const* getClassDescriptor();
    static bool registrator;

    F64 threshold;
};

typedef List<SharedPtr<Modifier> > ModifierHandles;

class ModifierList : public Modifier {
public:
    Descriptor const* getDescriptor() const override;
    // Appends another handle to the same modifier (a null handle stays null).
    void insert(SharedPtr<Modifier> const& modifier) { mList.pushBackItem(modifier); }
    // The one modifier standing for the list (ModifiersFactory::createModifier).
    SharedPtr<Modifier> convert() const;
    ModifierHandles const& getList() const { return mList; }
    static Descriptor const* getClassDescriptor();
    static bool registrator;

private:
    ModifierHandles mList;
};

// Combines modifiers of the classes it is registered for.
class BaseModifierGroup {
public:
    // A new modifier with the list's combined effect, or null.
    virtual Modifier* createModifier(ModifierHandles const& modifiers) = 0;
    virtual ~BaseModifierGroup() {}
};

class ModifiersFactory {
public:
    // The process-wide factory; null only without the Globals registry.
    static ModifiersFactory* getFactory();
    // Empty list: a new None; one entry: that entry (null stays null); more: the group registered
    // under the class names joined by "," makes it, null when none is registered or it fails.
    static SharedPtr<Modifier> createModifier(ModifierHandles const& modifiers);

    HashMap<String, BaseModifierGroup*> mGroups;
};

Global<ModifiersFactory>& gModifiersFactory();

}  // namespace Modifiers
}  // namespace Tavo

namespace Tavo {
namespace Modifiers {
// The descriptor "UniquePtr<Tavo::Modifiers::Modifier>" of a field that owns one modifier
// (a UniquePtr<Modifier>): its item is the held object with its own class; setInstance replaces
// (and deletes) the held object; get and set of the whole field fail (-1).
Descriptor const* getModifierPtrDescriptor();
}  // namespace Modifiers
}  // namespace Tavo
