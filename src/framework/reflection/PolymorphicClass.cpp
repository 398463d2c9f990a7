/*
 * Answers class questions through the descriptor that the concrete class returns; both cast
 * methods rest on isADescriptor, where a null descriptor matches no type.
 */
#include "framework/reflection/PolymorphicClass.h"

#include "framework/reflection/Descriptor.h"

bool PolymorphicClass::isADescriptor(Descriptor const* type) const {
    Descriptor const* concrete = getDescriptor();
    return concrete != nullptr && concrete->isADescriptor(type);
}

PolymorphicClass const* PolymorphicClass::getAsClass(Descriptor const* type) const {
    return isADescriptor(type) ? this : nullptr;
}

PolymorphicClass* PolymorphicClass::editAsClass(Descriptor const* type) {
    return isADescriptor(type) ? this : nullptr;
}
