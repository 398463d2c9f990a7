/*
 * Carries pushed batches from the connection base to one of two writers. Each pushData first asks
 * admit, which ends the connection on a bad batch or a lost holder, and then walks the values
 * until one is refused. A refusal after admit leaves the connection open, so a later batch is
 * tried afresh.
 */
#include "framework/reflection/LocalPushConnections.h"

#include "framework/reflection/Descriptor.h"

PushConnectionLocal::PushConnectionLocal(FieldInstance const& target)
    : mHolder(target.getObject()), mTracksHolder(target.getObject() != nullptr), mOpened(true)
{
}

void PushConnectionLocal::close()
{
    mOpened = false;
    mHolder.detach();
}

bool PushConnectionLocal::isOpen() const
{
    // An empty mHolder has two meanings: the holder died, or there never was one. mTracksHolder,
    // fixed at construction, tells them apart, so a field without a holding object stays open
    // until closed.
    return mOpened && (!mTracksHolder || mHolder.get() != nullptr);
}

bool PushConnectionLocal::admit(InstanceList const& values)
{
    if (!isOpen() || !values.isWellFormed()) {
        // Nothing sets mOpened back to true, so the end is final.
        close();
        return false;
    }
    return true;
}

PushConnectionLocalDirect::PushConnectionLocalDirect(FieldInstance const& target)
    : PushConnectionLocal(target), mTarget(target.getInstance())
{
}

Status PushConnectionLocalDirect::pushData(InstanceList const& values)
{
    if (!admit(values)) return STATUS_FAILURE;
    Descriptor const* type = mTarget.getType();
    if (type == nullptr || mTarget.isNull()) return STATUS_FAILURE;
    StoredEnumerator<Instance> items;
    values.getEnumerable(items);
    Instance item;
    while (enumerateNext(items, item))
        if (type->set(mTarget, item) == STATUS_FAILURE) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

PushConnectionLocalSet::PushConnectionLocalSet(FieldInstance const& target)
    : PushConnectionLocal(target),
      mTarget(target.getParent()),
      mSetter(target.getField() ? target.getField()->getSetCallback() : nullptr)
{
}

Status PushConnectionLocalSet::pushData(InstanceList const& values)
{
    if (!admit(values)) return STATUS_FAILURE;
    if (mSetter == nullptr) return STATUS_FAILURE;
    StoredEnumerator<Instance> items;
    values.getEnumerable(items);
    Instance item;
    while (enumerateNext(items, item))
        if (mSetter->set(mTarget, item) == STATUS_FAILURE) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}
