// Tavo::VectorDescriptor: the fixed-size vector of 2 to 4 items of one type, registered as
// "Vector<item class name,size>" under "BaseVector": what a connection point becomes when its
// identifier selects that many elements. registerArrayTypes registers the vector and large-array
// types of one item type (each name once; an existing registration stays).
// Ownership: owned by the registry for the life of the process. Thread-safety: registration is
// serialised with every descriptor creation; the descriptors are stateless afterwards.
#pragma once

#include "framework/descriptors/BaseVectorDescriptor.h"
#include "system/String.h"

namespace Tavo {

class VectorDescriptor : public BaseVectorDescriptor {
public:
    VectorDescriptor(Descriptor const* item, int size);
    ~VectorDescriptor() override {}

    int getVectorSize() const override { return mSize; }
    Descriptor const* getVectorItemDescriptor() const override { return mItem; }
    MemSize getTypeSize() const override;

    static String getName(Descriptor const* item, int size);

private:
    Descriptor const* mItem;
    int mSize;
};

// Vector<item,2>..Vector<item,4> and Tavo::LargeArray<item>; nothing for a null item.
void registerArrayTypes(Descriptor const* item);

}  // namespace Tavo
