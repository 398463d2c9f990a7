/*
 * Carries acquired values from the updating thread to a consumer in reusable buffers. Each step
 * takes a free buffer, stamps and fills it, and pushes it into the queue of full ones; a counter
 * that doubles as a futex word then wakes threads sleeping in waitForSteps. A new set of free
 * buffers is handed over through a pending slot, which the updating thread empties at the start of
 * a step, and the old set moves to a retired slot. The rest finds the service, keeps a
 * process-wide table of source creators by type, and offers the service through C functions.
 */
#include "infrastructure/acquisition/Acquisition.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <new>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/TypedAccessors.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "system/Memory.h"

namespace Tavo {

bool Acquisition::registrator = AcquisitionSource::registrator;

Acquisition::Acquisition()
    : lostValues(0),
      container(nullptr),
      mEmptyQueue(nullptr),
      mPendingQueue(nullptr),
      mRetiredQueue(nullptr),
      mSourcesMade(0),
      mStepsQueued(0),
      mWaiters(0),
      mHeldBack(nullptr),
      mOwnsContainer(false)
{
    // An allocation failure leaves container null, and the service lives on without sources:
    // getSource then returns null for any name.
    container = new (std::nothrow) AcquisitionSourceContainer();
    if (container != nullptr) {
        Objects* root = AcquisitionRoot::getRoot();
        container->parent = root;
        // A container the tree did not take (no root, or the name is held) stays this object's.
        mOwnsContainer = container->setName(Name(String("acquisitionSources"))) == STATUS_FAILURE || root == nullptr;
    }
    fullBufferQueue.setCapacity(kFullQueueCapacity);
}

// Shares the other object's container without owning it, so the ownership flag is cleared and the
// destructor leaves the container alone. The queues, the held back buffer and the step counter are
// not copied.
Acquisition& Acquisition::operator=(Acquisition const& other)
{
    if (this == &other) return *this;
    Object::operator=(other);
    lostValues.store(other.getLostValues(), std::memory_order_relaxed);
    // Has to run before the pointer is overwritten, and only for a container that this object owns
    // and is about to drop.
    if (container != other.container && mOwnsContainer) safeDelete(container);
    mOwnsContainer = false;
    container = other.container;
    activeSources = other.activeSources;
    return *this;
}

namespace {

// Deletes the buffers still waiting in the queue before the queue itself. A null queue is
// accepted, since any of the three slots may be empty.
void deleteQueue(ActiveBuffersQueue* queue)
{
    if (queue == nullptr) return;
    AcquisitionBuffer* buffer = nullptr;
    while (queue->popItem(buffer)) delete buffer;
    delete queue;
}

}  // namespace

Acquisition::~Acquisition()
{
    AcquisitionBuffer* buffer = nullptr;
    deleteQueue(mEmptyQueue.exchange(nullptr, std::memory_order_acquire));
    deleteQueue(mPendingQueue.exchange(nullptr, std::memory_order_acquire));
    deleteQueue(mRetiredQueue.exchange(nullptr, std::memory_order_acquire));
    while (fullBufferQueue.popItem(buffer)) delete buffer;
    // This buffer is in none of the queues, so emptying them does not reach it.
    delete mHeldBack;
    mHeldBack = nullptr;
    if (mOwnsContainer) safeDelete(container);
}

Descriptor const* Acquisition::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* Acquisition::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Acquisition>("Tavo::Acquisition", &Service::getClassDescriptor,
                                  [](GenericDescriptor<Acquisition>& d) {
                                      // The counter is an atomic, so it is exposed as a virtual
                                      // field read through a getter and not as a plain member at
                                      // an offset.
                                      d.addVirtualField<U64>("lostValues").setCustomGetter(&Acquisition::readLostValues);
                                  });
}

Status Acquisition::readLostValues(U64& value) const
{
    value = getLostValues();
    return STATUS_SUCCESS;
}

Status Acquisition::requestDisconnection(AcquisitionSink&) { return STATUS_FAILURE; }

Instance Acquisition::getDataPointInstance(String const&, InOrOut::Type) { return Instance(); }

Status Acquisition::getMemento(MementoData&) { return STATUS_FAILURE; }

Status Acquisition::restoreObject(MementoData&, ObjectPtr*) { return STATUS_FAILURE; }

// True means the queue now belongs to this object; after false it still belongs to the caller. It
// is refused when it is null, when no set is in use yet, when a retired set is seen waiting, or
// when another offer is still pending.
bool Acquisition::offerEmptyBufferQueue(ActiveBuffersQueue* queue)
{
    if (queue == nullptr || getEmptyBufferQueue() == nullptr) return false;
    if (mRetiredQueue.load(std::memory_order_acquire) != nullptr) return false;
    ActiveBuffersQueue* none = nullptr;
    // The release order pairs with the acquiring exchange in update, so the updating thread sees
    // the queue with its buffers in place.
    return mPendingQueue.compare_exchange_strong(none, queue, std::memory_order_release, std::memory_order_relaxed);
}

// Runs one acquisition step on the updating thread. It fails when there is no free queue, no free
// buffer, or when the full queue does not take the buffer.
Status Acquisition::update(U64 time)
{
    preUpdate();
    // A hand-over: a relaxed load on the usual step, two exchanges when a new set is offered.
    if (mPendingQueue.load(std::memory_order_relaxed) != nullptr) {
        // The relaxed load above is only a cheap hint; this exchange is what takes the queue. The
        // former free queue goes to the retired slot with release order, so whoever picks it up
        // sees its final state.
        if (ActiveBuffersQueue* next = mPendingQueue.exchange(nullptr, std::memory_order_acquire))
            mRetiredQueue.store(mEmptyQueue.exchange(next, std::memory_order_acq_rel), std::memory_order_release);
    }
    ActiveBuffersQueue* empty = getEmptyBufferQueue();
    if (empty == nullptr) return STATUS_FAILURE;
    // A held back buffer is used before the free queue is touched. It came from an eviction or a
    // failed push and is in no queue, so this is its only way back into use.
    AcquisitionBuffer* buffer = mHeldBack;
    mHeldBack = nullptr;
    if (buffer == nullptr && !empty->popItem(buffer)) {
        lostValues.fetch_add(1, std::memory_order_relaxed);
        return STATUS_FAILURE;
    }
    buffer->timestamp = time;
    buffer->fill();
    // A full queue takes the new step and gives back the oldest. With steps 1, 2 and 3 filling it,
    // step 4 goes in, step 1 comes out and counts as lost, and the call still succeeds.
    AcquisitionBuffer* evicted = nullptr;
    bool wasEvicted = false;
    if (!fullBufferQueue.pushItem(buffer, evicted, wasEvicted)) {
        mHeldBack = buffer;
        return STATUS_FAILURE;
    }
    if (wasEvicted) {
        // The oldest queued step is lost; its buffer serves the next step.
        lostValues.fetch_add(1, std::memory_order_relaxed);
        mHeldBack = evicted;
    }
    // Paired with waitForSteps: the count moves before the waiters are looked at, and a waiter
    // registers before it checks the count, so one of the two always sees the other.
    mStepsQueued.fetch_add(1, std::memory_order_seq_cst);
    // Without a waiter the step costs no system call.
    if (mWaiters.load(std::memory_order_seq_cst) != 0) wakeFutex();
    return STATUS_SUCCESS;
}

// Like update, but returns 1 when there is no free buffer or no room in the full queue, so the
// caller can try the same step later. 0 means the step was queued, -1 that it failed.
int Acquisition::tryUpdate(U64 time)
{
    preUpdate();
    // The hand-over's new queue is full of free buffers: update takes it.
    if (mPendingQueue.load(std::memory_order_acquire) == nullptr) {
        ActiveBuffersQueue* empty = getEmptyBufferQueue();
        if (empty == nullptr) return -1;
        // This thread is the free queue's only popper and the full queue's only pusher: what is
        // seen here still holds in update.
        if ((mHeldBack == nullptr && empty->isEmpty()) || fullBufferQueue.isFull()) return 1;
    }
    return update(time) == STATUS_SUCCESS ? 0 : -1;
}

// Wakes all waiters. The private form works between threads of one process only, and it has to
// match the private wait in waitForSteps.
void Acquisition::wakeFutex()
{
    syscall(SYS_futex, reinterpret_cast<U32*>(&mStepsQueued), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void Acquisition::wakeWaiters()
{
    // The count moves although no step was queued. A waiter that has read the old count but is not
    // asleep yet would miss a bare wake; the changed count keeps it from sleeping. Its
    // waitForSteps then returns true, so callers must be ready to find no new step.
    mStepsQueued.fetch_add(1, std::memory_order_seq_cst);
    wakeFutex();
}

// The caller passes the count it last saw. The result is true when the count has moved on, and
// false after a timeout or an early end of the wait. A negative timeout waits without a limit.
bool Acquisition::waitForSteps(U32 seen, int timeoutMs)
{
    static_assert(sizeof(std::atomic<U32>) == sizeof(U32), "the futex word is the atomic itself");
    mWaiters.fetch_add(1, std::memory_order_seq_cst);
    timespec limit{};
    timespec* bound = nullptr;
    if (timeoutMs >= 0) {
        limit.tv_sec = timeoutMs / 1000;
        // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below one
        // second, as the kernel requires.
        limit.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        bound = &limit;
    }
    // The count is checked by the kernel under its own lock: a step queued after the load
    // above makes the wait return at once (EAGAIN). A signal (EINTR) ends the wait early; the
    // caller's loop decides.
    if (mStepsQueued.load(std::memory_order_seq_cst) == seen)
        syscall(SYS_futex, reinterpret_cast<U32*>(&mStepsQueued), FUTEX_WAIT_PRIVATE, seen, bound, nullptr, 0);
    mWaiters.fetch_sub(1, std::memory_order_relaxed);
    // Tests for a difference, not for a larger value, so the step from 4294967295 back to 0 still
    // counts as a change.
    return mStepsQueued.load(std::memory_order_acquire) != seen;
}

// Returns null without a container and for an unknown name. The name goes through Name first, so
// the lookup uses its full form.
AcquisitionSource* Acquisition::getSource(String const& name)
{
    if (container == nullptr) return nullptr;
    Name full(Name(name).getFullName());
    Object* child = container->getChildObject(full);
    if (child == nullptr) return nullptr;
    return static_cast<AcquisitionSource*>(child->editAsObject(AcquisitionSource::getClassDescriptor()));
}

AcquisitionSourceCreators& gAcquisitionSourceCreators()
{
    // Never destroyed: the creators live as long as the process and stay reachable through it.
    static AcquisitionSourceCreators* table = new AcquisitionSourceCreators();
    return *table;
}

namespace {

// Stores one creator under the descriptor of T. If the memory cannot be had, the type is left out
// of the table, and requests for a source of that type return null.
template <class T>
void addCreator(Acquisition* service)
{
    void* room = createNew(sizeof(AcquisitionSourceCreator<T>), 1, "AcquisitionSourceCreator", __FILE__, __LINE__);
    if (room == nullptr) return;
    AcquisitionSourceCreatorBase* creator = new (room) AcquisitionSourceCreator<T>(service);
    gAcquisitionSourceCreators().insertItem(DescriptorHelper<T>::getDescriptor(), creator);
}

template <class... T>
void addCreators(Acquisition* service)
{
    (addCreator<T>(service), ...);
}

template <class T>
void bindCreator(Acquisition* service)
{
    AcquisitionSourceCreatorBase** found = gAcquisitionSourceCreators().findValue(DescriptorHelper<T>::getDescriptor());
    if (found == nullptr) return;
    // The cast holds because addCreator stores the creator for T under this same descriptor.
    auto* creator = static_cast<AcquisitionSourceCreator<T>*>(*found);
    creator->mAcqService = service;
}

template <class... T>
void bindCreators(Acquisition* service)
{
    (bindCreator<T>(service), ...);
}

// One list serves both adding and binding, so the two cannot drift apart. An instance whose type
// has no entry in the table gets no source.
#define TAVO_ACQUISITION_TYPES                                                                              \
    double, float, long long, int, short, signed char, unsigned long long, unsigned int, unsigned short, \
        unsigned char, char, bool

AcquisitionSourceCreatorBase* findCreator(Instance const& instance)
{
    AcquisitionSourceCreatorBase** found = gAcquisitionSourceCreators().findValue(instance.getType());
    return found ? *found : nullptr;
}

}  // namespace

Acquisition* findAcquisitionService()
{
    // A refused start contacts no root (the log has said why).
    if (System::initialize() != STATUS_SUCCESS) return nullptr;
    Acquisition* service = nullptr;
    if (Service* found = AcquisitionRoot::getServiceInstance(String("DataAcquisition/DataAcquisition")))
        service = static_cast<Acquisition*>(found->editAsObject(Acquisition::getClassDescriptor()));
    // The first call fills the table even when the service was not found, so the creators may hold
    // null at first. A later call that finds the service binds it to them; one that does not
    // leaves the earlier binding in place.
    if (gAcquisitionSourceCreators().isEmpty()) addCreators<TAVO_ACQUISITION_TYPES>(service);
    else if (service != nullptr) bindCreators<TAVO_ACQUISITION_TYPES>(service);
    return service;
}

AcquisitionSource* createAcquisitionMemorySource(String const& name, Instance const& instance)
{
    AcquisitionSourceCreatorBase* creator = findCreator(instance);
    return creator ? creator->createMemorySource(name, instance) : nullptr;
}

// Only the type of the instance is used here, to choose the creator; the instance itself is not
// passed on, unlike for a memory source.
AcquisitionSource* createAcquisitionStreamSource(String const& name, Instance const& instance)
{
    AcquisitionSourceCreatorBase* creator = findCreator(instance);
    return creator ? creator->createStreamSource(name) : nullptr;
}

}  // namespace Tavo

// The other C functions cast this pointer straight back to Acquisition, so they must be given
// exactly what this one returned. It may be null.
extern "C" void* getAcquisitionService(void) { return Tavo::findAcquisitionService(); }

// Returns 0 for a queued step and -1 for a failed one or a null argument. The time is only read.
extern "C" int updateAcquisitionSources(void* acquisitionService, uint64_t* timeUs)
{
    if (acquisitionService == nullptr || timeUs == nullptr) return -1;
    return static_cast<Tavo::Acquisition*>(acquisitionService)->update(*timeUs) == STATUS_SUCCESS ? 0 : -1;
}

// A null service gives 0, the same answer as a service that has lost nothing.
extern "C" uint64_t acquisitionLostSteps(void* acquisitionService)
{
    return acquisitionService ? static_cast<Tavo::Acquisition*>(acquisitionService)->getLostValues() : 0;
}

// Passes on the three results of tryUpdate. A null argument gives -1 and not 1, so a caller that
// repeats on 1 does not loop on it.
extern "C" int tryUpdateAcquisitionSources(void* acquisitionService, uint64_t* timeUs)
{
    if (acquisitionService == nullptr || timeUs == nullptr) return -1;
    return static_cast<Tavo::Acquisition*>(acquisitionService)->tryUpdate(*timeUs);
}
