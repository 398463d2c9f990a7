#include "framework/reflection/InstanceList.h"

#include "framework/reflection/Descriptor.h"

bool InstanceList::isWellFormed() const
{
    if (mCount == 0) return true;
    if (mCount < 0 || mFirst == nullptr || mSize <= 0 || mDescriptor == nullptr) return false;
    MemSize typeSize = mDescriptor->getTypeSize();
    if (typeSize > 0 && MemSize(mSize) < typeSize) return false;
    return S64(mCount) * S64(mSize) <= S64(0x7FFFFFFF);
}
