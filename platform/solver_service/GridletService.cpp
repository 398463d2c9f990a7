/*
 * Hands out named slot objects and takes them back, and answers the rest of the service's
 * reflected interface with small fixed replies. A reservation adds a slot to the object tree below
 * the service and keeps a link to it in mSlots; returning it and destroying the service take it
 * apart in the same order: preSafeDelete, deletePlaceholders, delete. A link in mSlots may read
 * null once the tree has deleted the slot, so the walks over the list allow for that. Callers
 * reach the methods through the names registered in the class descriptor.
 */
#include "platform/solver_service/GridletService.h"

#include <unistd.h>

#include <new>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "system/Log.h"

Descriptor const* GridletSlot::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* GridletSlot::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    // The lambda is empty because a slot adds no reflected member to those of Objects.
    return cache.get<GridletSlot>("GridletSlot", &Objects::getClassDescriptor, [](GenericDescriptor<GridletSlot>&) {});
}

namespace {
struct PlaceholderCollector {
    List<Object*> found;
    void visit(Object* o)
    {
        if (o->placeholder) found.pushBackItem(o);
    }
};
}  // namespace

void GridletSlot::deletePlaceholders()
{
    // Collected first and deleted afterwards, because removeEntryOf changes the index that
    // forEachObject walks.
    PlaceholderCollector collector;
    forEachObject(ObjectVisitor(&collector, &PlaceholderCollector::visit));
    List<Object*>& waiting = collector.found;
    for (Object* o : waiting) {
        // The entry goes first, while o->name can still be read to find it.
        removeEntryOf(o, o->name);
        // Its parent may be an object of the block that outlives the slot: no index to leave there.
        o->parent = static_cast<Object const*>(nullptr);
        delete o;
    }
}

GridletService::GridletService() : mThreads(1), mLogging(false) {}

// Slots never returned end here. A null link means the tree took that slot first, and nothing is
// left to free.
GridletService::~GridletService()
{
    for (int i = 0; i < mSlots.getCount(); ++i) {
        GridletSlot* held = mSlots[i].edit();
        if (held == nullptr) continue;
        preSafeDelete(held);
        held->deletePlaceholders();
        delete held;
    }
}

// May be less than the length of mSlots: links gone null stay in the list until a later
// reservation drops them.
int GridletService::getSlotCount() const
{
    int live = 0;
    for (int i = 0; i < mSlots.getCount(); ++i) live += mSlots[i].get() != nullptr ? 1 : 0;
    return live;
}

Descriptor const* GridletService::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* GridletService::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<GridletService>("GridletService", &Service::getClassDescriptor, [](GenericDescriptor<GridletService>& d) {
        // The strings are the interface: callers look the methods up by them, so a C++ method can
        // be renamed freely but its string cannot.
        d.addMethod("reserve_simulation_slot", MethodBuilder::create(&GridletService::reserveSimulationSlot));
        d.addMethod("return_simulation_slot", MethodBuilder::create(&GridletService::returnSimulationSlot));
        d.addMethod("setLoggingEnabled", MethodBuilder::create(&GridletService::setLoggingEnabled));
        d.addMethod("getMachineCoreCount", MethodBuilder::create(&GridletService::getMachineCoreCount));
        d.addMethod("setCurrentNumberOfThreads", MethodBuilder::create(&GridletService::setCurrentNumberOfThreads));
        d.addMethod("getCurrentNumberOfThreads", MethodBuilder::create(&GridletService::getCurrentNumberOfThreads));
        d.addMethod("initializeOpenMP", MethodBuilder::create(&GridletService::initializeOpenMP));
        d.addMethod("loadFMUComponent", MethodBuilder::create(&GridletService::loadFMUComponent));
        d.addMethod("loadCAPIComponent", MethodBuilder::create(&GridletService::loadCAPIComponent));
        d.addMethod("unloadExternalComponents", MethodBuilder::create(&GridletService::unloadExternalComponents));
    });
}

int GridletService::findSlot(Object const* slot) const
{
    // The null test matters: a link whose slot the tree deleted also reads null, and a null
    // argument would match it.
    for (int i = 0; i < mSlots.getCount(); ++i)
        if (slot != nullptr && mSlots[i].get() == slot) return i;
    return -1;
}

Status GridletService::reserveSimulationSlot(String const& name, NonOwning<Object const*>& slot)
{
    // Cleared before anything can fail. A taken name also returns success, so the caller must test
    // the slot and not only the status.
    slot = nullptr;
    if (name.isEmpty() || name.findIndexOfFirst(String("/")) >= 0 || name.findIndexOfFirst(String("$")) >= 0)
        return Log::report(STATUS_FAILURE, String::format("Gridlet/Solver: \"%0\" is not a simulation slot name", name));
    // Drops dead links on the way. The index stays put after a removal, since the next item has
    // moved into its place.
    for (int i = 0; i < mSlots.getCount();) {
        GridletSlot const* held = mSlots[i].get();
        if (held == nullptr) {
            mSlots.removeItemAt(i);
            continue;
        }
        if (held->getName().getShortName() == name) return STATUS_SUCCESS;  // taken: no slot
        ++i;
    }
    GridletSlot* made = new (std::nothrow) GridletSlot();
    if (made == nullptr) return STATUS_FAILURE;
    // The '/' of this format separates the levels of the name, which is why the name itself may
    // hold none. On failure mSlots does not have the slot yet, so a plain delete is enough.
    if (made->addToRoot(this, Name(String::format("%0/%1", getName().getFullName(), name))) == STATUS_FAILURE) {
        delete made;
        return STATUS_FAILURE;
    }
    mSlots.pushBackItem(Link<GridletSlot>(made));
    slot = made;
    return STATUS_SUCCESS;
}

Status GridletService::returnSimulationSlot(NonOwning<Object const*>& slot)
{
    int i = findSlot(slot.get());
    if (i < 0) return Log::report(STATUS_FAILURE, String("Gridlet/Solver: return_simulation_slot: not a slot of this service"));
    // The pointer is taken before its link leaves the list. It cannot be null, as findSlot matches
    // no null link.
    GridletSlot* held = mSlots[i].edit();
    mSlots.removeItemAt(i);
    preSafeDelete(held);
    held->deletePlaceholders();
    delete held;
    return STATUS_SUCCESS;
}

Status GridletService::setLoggingEnabled(bool enabled)
{
    mLogging = enabled;
    return STATUS_SUCCESS;
}

Status GridletService::getMachineCoreCount(int* count)
{
    if (count == nullptr) return STATUS_FAILURE;
    // sysconf gives -1 when it cannot tell; the count then becomes 1, so success never comes with
    // a count below 1.
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    *count = cores > 0 ? static_cast<int>(cores) : 1;
    return STATUS_SUCCESS;
}

Status GridletService::setCurrentNumberOfThreads(int count)
{
    // A caller on a small machine may compute a limit of 0 or less; one thread always works.
    mThreads = count < 1 ? 1 : count;
    return STATUS_SUCCESS;
}

Status GridletService::getCurrentNumberOfThreads(int* count)
{
    if (count == nullptr) return STATUS_FAILURE;
    *count = mThreads;
    return STATUS_SUCCESS;
}

Status GridletService::initializeOpenMP() { return STATUS_SUCCESS; }

Status GridletService::loadFMUComponent(Path const&, String const& component, Path const&, NonOwning<Object const*>&,
                                        String* registeredName, String* errorText)
{
    // Both text outputs are optional. The name is emptied so that the caller does not take an
    // older value for a registered component.
    if (registeredName) registeredName->setEmpty();
    String why = String::format("Gridlet/Solver: external component \"%0\" refused: this service loads no FMU", component);
    if (errorText) *errorText = why;
    return Log::report(STATUS_FAILURE, why);
}

Status GridletService::loadCAPIComponent(Path const&, String const& component, String const&, Path const&,
                                         NonOwning<Object const*>&, String* registeredName, String* errorText)
{
    if (registeredName) registeredName->setEmpty();
    String why = String::format("Gridlet/Solver: external component \"%0\" refused: this service loads no C-API component", component);
    if (errorText) *errorText = why;
    return Log::report(STATUS_FAILURE, why);
}

Status GridletService::unloadExternalComponents(List<String> const& names)
{
    // Returns in its first pass: three names give one log line, for names[0], and an empty list
    // falls through to success.
    for (int i = 0; i < names.getCount(); ++i)
        return Log::report(STATUS_FAILURE, String::format("Gridlet/Solver: unknown external component \"%0\"", names[i]));
    return STATUS_SUCCESS;
}
