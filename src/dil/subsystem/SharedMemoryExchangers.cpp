/*
 * Carries the values of two exchange managers between processes through shared memory, with a
 * handshake that tells each side when a buffer is full or free again. The initiator prepares its
 * page and handshake objects in connect(), has the peer make its client, then calls "link" on it
 * so that the mirror opens the same objects by Guid. Buffer room comes from ExchangedData and
 * travels as a [page Guid, offset] locator, which the mirror's client turns back into an address.
 * While stepping, a wait that sees no signal asks mustGiveUp() whether the peer can still answer,
 * and the first reason for giving up is kept as the link's end.
 */
#include "dil/subsystem/SharedMemoryExchangers.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "system/Conversions.h"
#include "system/Log.h"
#include "system/Posix.h"

namespace Tavo {

using namespace ShmExchangerLayout;

namespace {

// Strict decimal offset: digits only, at most the page size.
bool parseOffset(String const& text, U32& out) {
    // Five digits reach at most 99999, so the U32 sum below cannot wrap. "4096" is accepted and
    // "4097" is not; out is left alone on refusal.
    if (text.isEmpty() || text.getCount() > 5) return false;
    U32 value = 0;
    for (int i = 0; i < text.getCount(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<U32>(c - '0');
    }
    // An offset equal to the page size passes here, but the caller's sum check then leaves room
    // for zero bytes only.
    if (value > PAGE_SIZE) return false;
    out = value;
    return true;
}

std::string keyOf(Guid const& guid) { return std::string(guid.toString().getBegin(), guid.toString().getEnd()); }

}  // namespace

// The System library has no liveness test of another process yet; signal 0 tests without sending.
// A process that ended and is not reaped yet still answers it: its state in /proc tells (read with
// plain calls, no allocation).
bool processExists(I32 pid) {
    // For kill(), 0 and negative ids mean process groups, so they must not reach it.
    if (pid <= 0) return false;
    // EPERM means that the process is there but belongs to another user, so it counts as existing.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    char path[40];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // When /proc gives no answer, the successful signal test stands and the process counts as
    // alive.
    if (fd < 0) return true;
    char stat[256];
    ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return true;
    stat[n] = 0;
    // The line reads "pid (name) state ...", and the name may itself hold a ')'. Searching from
    // the end finds the closing one: for "12 (a) b) Z 1" the state is Z, a zombie, and the result
    // is false.
    char const* end = strrchr(stat, ')');
    return end == nullptr || end[1] != ' ' || end[2] != 'Z';
}

// --- pages ---

Status BaseSharedMemoryExchanger::ExchangedData::initialize() {
    mCurrentIndex = 0;
    return createNewPage() != nullptr ? STATUS_SUCCESS : STATUS_FAILURE;
}

// The new page goes to the end of the list, which is the one place getPage() hands out room from.
// The fill index is reset only after creation succeeds, so a failure leaves the current page
// usable at its old position.
SharedMemoryPosix* BaseSharedMemoryExchanger::ExchangedData::createNewPage() {
    SharedMemoryPosix page;
    page.createName(Guid::getNew());
    // A page that cannot be created is never listed, so no room is given out in it.
    if (page.doCreate(PAGE_SIZE) != STATUS_SUCCESS) return nullptr;
    mPages.pushBackItem(page);
    mCurrentIndex = 0;
    return &mPages[mPages.getCount() - 1];
}

SharedMemoryPosix* BaseSharedMemoryExchanger::ExchangedData::getPage(U32 size) {
    if (size > PAGE_SIZE) return nullptr;
    // With 4000 bytes used, a size of 96 ends exactly at 4096 and stays in this page, while 97
    // opens a new one. The rest of the old page is then not used again.
    if (mPages.getCount() > 0 && mCurrentIndex + size <= PAGE_SIZE) return &mPages[mPages.getCount() - 1];
    return createNewPage();
}

Status BaseSharedMemoryExchanger::ExchangedData::addData(Descriptor const* type, SharedData& out, int count) {
    if (type == nullptr || count < 0) return STATUS_FAILURE;
    // The product is taken in 64 bits, so that a large count cannot wrap to a small size and pass
    // the page check.
    U64 size = static_cast<U64>(type->getTypeSize()) * static_cast<U64>(count);
    if (size > PAGE_SIZE) return STATUS_FAILURE;
    SharedMemoryPosix* page = getPage(static_cast<U32>(size));
    if (page == nullptr) return STATUS_FAILURE;
    out.guid = page->getGuid();
    // mCurrentIndex must be read after getPage(), which sets it to 0 when it opens a page. With 16
    // bytes used, three 8-byte elements get offset 16 and move the index to 40.
    out.offset = mCurrentIndex;
    out.address = static_cast<unsigned char*>(page->getMemoryPtr()) + mCurrentIndex;
    mCurrentIndex += static_cast<U32>(size);
    return STATUS_SUCCESS;
}

// Addresses given out by addData() point into these mappings, so nothing may use them after this
// call. A later addData() finds the list empty and starts a new page.
void BaseSharedMemoryExchanger::ExchangedData::close() {
    for (int i = 0; i < mPages.getCount(); ++i) mPages[i].close();
    mPages.clear();
    mCurrentIndex = 0;
}

// --- client ---

bool BaseSharedMemoryExchanger::ExchangerClient::registrator =
    BaseSharedMemoryExchanger::ExchangerClient::getClassDescriptor() != nullptr;

// The registered name must stay equal to the one connect() calls on the remote client, since the
// method is found by that text.
Descriptor const* BaseSharedMemoryExchanger::ExchangerClient::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ExchangerClient>("BaseSharedMemoryExchanger::ExchangerClient",
                                      &SubSystemExchanger::Client::getClassDescriptor,
                                      [](GenericDescriptor<ExchangerClient>& d) {
                                          d.addMethod("link", MethodBuilder::create(&ExchangerClient::link));
                                      });
}

// The connections made by registerDataPoint() copy to or from these mappings, so they must not run
// once the client is gone.
BaseSharedMemoryExchanger::ExchangerClient::~ExchangerClient() {
    for (auto& entry : mOpenPages) entry.second.close();
    mOpenPages.clear();
}

// A null mExchanger, or one of another kind, makes the cast null and the call fail.
Status BaseSharedMemoryExchanger::ExchangerClient::link(List<Guid> const& linkData) {
    BaseSharedMemoryExchanger* exchanger = dynamic_cast<BaseSharedMemoryExchanger*>(mExchanger);
    if (exchanger == nullptr) return STATUS_FAILURE;
    return exchanger->linkToMaster(linkData);
}

void* BaseSharedMemoryExchanger::ExchangerClient::getExchangedDataPoint(List<String> const& locator, U32 bytes) {
    if (locator.getCount() != 2 || !Guid::isValidText(locator[0])) return nullptr;
    U32 offset = 0;
    // bytes is limited before it is added to the offset, so the sum cannot wrap. Offset 4000 with
    // 96 bytes is accepted, with 97 refused.
    if (!parseOffset(locator[1], offset) || bytes > PAGE_SIZE || offset + bytes > PAGE_SIZE) return nullptr;
    Guid guid(locator[0]);
    std::string key = keyOf(guid);
    auto found = mOpenPages.find(key);
    // Points that share a page find the mapping made for the first of them, keyed by the Guid's
    // text.
    if (found == mOpenPages.end()) {
        SharedMemoryPosix page;
        page.createName(guid);
        if (page.doOpen(PAGE_SIZE) != STATUS_SUCCESS) return nullptr;
        found = mOpenPages.emplace(key, page).first;
    }
    // The mapping is as large as the page: the checks above keep the room inside it.
    if (found->second.getSize() < PAGE_SIZE) return nullptr;
    return static_cast<unsigned char*>(found->second.getMemoryPtr()) + offset;
}

// --- exchanger ---

BaseSharedMemoryExchanger::BaseSharedMemoryExchanger(ExchangerId const& anId)
    : SubSystemExchanger(anId),
      mOwnBlock(nullptr),
      mPeerBlock(nullptr),
      mAbort(0),
      mLinkLost(0),
      mPeerDeathSaid(0),
      mManager(nullptr),
      mWaitsDone(false) {}

// The closed mark is written before the segment is unmapped, so a peer still waiting ends with
// PEER_CLOSED.
BaseSharedMemoryExchanger::~BaseSharedMemoryExchanger() {
    closeSync();
    mExchangedData.close();
}

Status BaseSharedMemoryExchanger::prepareInitiator() {
    // Pages already present are kept, so room handed out earlier stays valid.
    if (mExchangedData.getPageCount() == 0 && mExchangedData.initialize() != STATUS_SUCCESS) return STATUS_FAILURE;
    return initializeExchanger();
}

Status BaseSharedMemoryExchanger::connect(SyncExchangerManager* manager, ObjectRef const& peerManager,
                                          List<String> const& localId) {
    // The handshake objects exist, with their first values, before the mirror opens them.
    mManager = manager;
    if (prepareInitiator() != STATUS_SUCCESS) return STATUS_FAILURE;
    // This call sets mRemoteClient, the object that "link" is called on below, so it must come
    // first.
    if (connectToRemote(manager, peerManager, localId) != STATUS_SUCCESS) return STATUS_FAILURE;
    List<Guid> linkData;
    getLinkData(linkData);
    ObjectRef client(mRemoteClient);
    if (client.call(String("link"), linkData) != STATUS_SUCCESS) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

// On the mirror only the client is made here; the sync segment is opened later, when the initiator
// calls "link". The manager is kept because start() takes the step time from it.
Status BaseSharedMemoryExchanger::activate(SyncExchangerManager* manager, Guid const& clientGuid) {
    mManager = manager;
    return createClient<ExchangerClient>(manager, clientGuid);
}


// The locator is appended to, not cleared, and the peer accepts exactly two entries, so it must
// come in empty. The offset is written as decimal text for parseOffset() to read.
Status BaseSharedMemoryExchanger::getBufferData(Descriptor const* type, int count, Instance& localRoom,
                                                List<String>& locator) {
    ExchangedData::SharedData data;
    if (mExchangedData.addData(type, data, count) != STATUS_SUCCESS) return STATUS_FAILURE;
    String offset;
    valueToString(data.offset, offset);
    locator.pushBackItem(data.guid.toString());
    locator.pushBackItem(offset);
    localRoom = Instance(data.address, type);
    return STATUS_SUCCESS;
}

Status BaseSharedMemoryExchanger::createSync() {
    if (mSyncMemory.isOpen()) return STATUS_FAILURE;
    mSyncMemory.createName(Guid::getNew());
    if (mSyncMemory.doCreate(SYNC_SIZE) != STATUS_SUCCESS) return STATUS_FAILURE;
    unsigned char* base = static_cast<unsigned char*>(mSyncMemory.getMemoryPtr());
    // openSync() assigns the blocks the other way round, so what one side calls its own block is
    // the other's peer block.
    mOwnBlock = base + BLOCK_A;
    mPeerBlock = base + BLOCK_B;
    exchange(word(mOwnBlock, OWNER_PID), static_cast<I32>(Posix::getProcessId()));
    return STATUS_SUCCESS;
}

Status BaseSharedMemoryExchanger::openSync(Guid const& guid) {
    if (mSyncMemory.isOpen() || !Guid::isValidText(guid.toString())) return STATUS_FAILURE;
    mSyncMemory.createName(guid);
    if (mSyncMemory.doOpen(SYNC_SIZE) != STATUS_SUCCESS) return STATUS_FAILURE;
    unsigned char* base = static_cast<unsigned char*>(mSyncMemory.getMemoryPtr());
    mOwnBlock = base + BLOCK_B;
    mPeerBlock = base + BLOCK_A;
    // Until this write the initiator reads the id as 0 and takes the mirror as not linked yet, not
    // as dead.
    exchange(word(mOwnBlock, OWNER_PID), static_cast<I32>(Posix::getProcessId()));
    return STATUS_SUCCESS;
}

// The mark has to be written while the segment is still mapped. Clearing the pointers makes a
// second call skip the write.
void BaseSharedMemoryExchanger::closeSync() {
    if (mOwnBlock != nullptr) exchange(word(mOwnBlock, OWNER_CLOSED), 1);
    mOwnBlock = nullptr;
    mPeerBlock = nullptr;
    mSyncMemory.close();
}

// Unlike closeSync(), this leaves the segment mapped, because the stepping thread may still be
// reading a flag in it. That thread's wait ends at its next mustGiveUp().
void BaseSharedMemoryExchanger::abort() {
    mAbort.exchange(1);
    if (mOwnBlock != nullptr) exchange(word(mOwnBlock, OWNER_CLOSED), 1);
}

// The checks run from cheap to costly, and a stop on this side outranks whatever the peer did.
// sinceMs belongs to one wait: it starts at 0 and is stamped on the first call that gets as far as
// the bound, so the bound counts from there.
ShmLinkEnd BaseSharedMemoryExchanger::mustGiveUp(bool checkProcess, I64* sinceMs) {
    if (mAbort.get() != 0) return ShmLinkEnd::STOPPED_HERE;
    if (mPeerBlock == nullptr) return ShmLinkEnd::NEVER_MADE;
    if (load(word(mPeerBlock, OWNER_CLOSED)) != 0) return ShmLinkEnd::PEER_CLOSED;
    // A peer held off (stopped, hung, or a process of another id in its place) never frees this
    // side: its wait ends after its bound as a lost link, like the links' waits on a silent peer.
    bool const past = pastBound(sinceMs, mWaitsDone ? mBounds.runMs : mBounds.firstMs);
    // Past the bound the process is looked at whatever the poll count: on a loaded core the bound
    // can pass before a spinning wait's next look, and a dead peer is not a silent one.
    if (!past && !checkProcess) return ShmLinkEnd::HOLDS;
    // The peer writes its id when it maps the segment: none yet means it has not linked.
    I32 pid = load(word(mPeerBlock, OWNER_PID));
    // A dead process is reported as PEER_GONE even when the bound has passed. An id of 0 or a
    // living process gives HOLDS within the bound and PEER_SILENT after it.
    if (pid == 0 || processExists(pid)) return past ? ShmLinkEnd::PEER_SILENT : ShmLinkEnd::HOLDS;
    // Gone without closing its side: from now on every step here runs on the last values it
    // sent, so that is said once, where the user reads the run's errors.
    if (mPeerDeathSaid.exchange(1) == 0)
        Log::error("I/O Manager: %0: the peer process %1 ended without closing the link; its values are no longer "
                   "received (the last ones stay)",
                   getUniqueID(getId()), pid);
    return ShmLinkEnd::PEER_GONE;
}

char const* BaseSharedMemoryExchanger::linkLostReason() const {
    // Once abort() has run the answer is null even if a loss was recorded before, so the reason
    // has to be read before stopping.
    if (mAbort.get() != 0) return nullptr;
    switch (linkEnd()) {
    case ShmLinkEnd::PEER_CLOSED: return "the peer closed its side of the link";
    case ShmLinkEnd::PEER_GONE: return "the peer process ended without closing the link";
    case ShmLinkEnd::NEVER_MADE: return "the link was never made";
    case ShmLinkEnd::PEER_SILENT: return "the peer stayed silent for the link's bound";
    case ShmLinkEnd::WRITTEN_OVER: return "its flags in the shared segment were written over";
    default: return nullptr;
    }
}

// --- events ---

SharedMemoryExchangerNonBoltToNonBolt::~SharedMemoryExchangerNonBoltToNonBolt() { deleteEvents(); }

// Resetting both structs also clears the pointers, so a second call deletes nothing and
// linkToMaster() may be tried again.
void SharedMemoryExchangerNonBoltToNonBolt::deleteEvents() {
    delete mRemoteSync.mDataReady;
    delete mRemoteSync.mDataAvailable;
    delete mLocalSync.mDataReady;
    delete mLocalSync.mDataAvailable;
    mRemoteSync = Sync();
    mLocalSync = Sync();
}

// On failure the events already made stay in local and remote, and the caller must release them
// with deleteEvents(). Both processes build the names from Guid and suffix, so the suffixes must
// be the same on each side.
Status SharedMemoryExchangerNonBoltToNonBolt::setupEvents(Sync& local, Sync& remote, bool create) {
    if (!Guid::isValidText(local.mGuid.toString()) || !Guid::isValidText(remote.mGuid.toString())) return STATUS_FAILURE;
    local.mDataReady = new (std::nothrow) NamedEventPosix(local.mGuid.toString() + String("__dataReady"), create);
    local.mDataAvailable = new (std::nothrow) NamedEventPosix(local.mGuid.toString() + String("__dataAvailable"), create);
    remote.mDataReady = new (std::nothrow) NamedEventPosix(remote.mGuid.toString() + String("__dataReady"), create);
    remote.mDataAvailable = new (std::nothrow) NamedEventPosix(remote.mGuid.toString() + String("__dataAvailable"), create);
    NamedEventPosix* all[] = {local.mDataReady, local.mDataAvailable, remote.mDataReady, remote.mDataAvailable};
    for (NamedEventPosix* e : all)
        if (e == nullptr || !e->isValid()) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

Status SharedMemoryExchangerNonBoltToNonBolt::initializeExchanger() {
    if (createSync() != STATUS_SUCCESS) return STATUS_FAILURE;
    mLocalSync.mGuid = Guid::getNew();
    mRemoteSync.mGuid = Guid::getNew();
    if (setupEvents(mLocalSync, mRemoteSync, true) != STATUS_SUCCESS) {
        deleteEvents();
        return STATUS_FAILURE;
    }
    // Both buffers start out free, so the first waitUntilSendDone() on either side passes although
    // nothing has been received yet.
    mLocalSync.mDataAvailable->setSignal();
    mRemoteSync.mDataAvailable->setSignal();
    return STATUS_SUCCESS;
}

// linkToMaster() reads these three entries by position, so the order must change in both places
// together.
void SharedMemoryExchangerNonBoltToNonBolt::getLinkData(List<Guid>& linkData) {
    linkData.clear();
    linkData.pushBackItem(mLocalSync.mGuid);
    linkData.pushBackItem(mRemoteSync.mGuid);
    linkData.pushBackItem(mSyncMemory.getGuid());
}

Status SharedMemoryExchangerNonBoltToNonBolt::linkToMaster(List<Guid> const& linkData) {
    // A non-null event means that this side is already set up; a second link would overwrite the
    // pointers.
    if (linkData.getCount() != 3 || mLocalSync.mDataReady != nullptr) return STATUS_FAILURE;
    // What the initiator receives, the mirror sends.
    mLocalSync.mGuid = linkData[1];
    mRemoteSync.mGuid = linkData[0];
    // The segment is opened last, so the mirror's process id appears to the initiator only once
    // all four events are open.
    if (setupEvents(mLocalSync, mRemoteSync, false) != STATUS_SUCCESS || openSync(linkData[2]) != STATUS_SUCCESS) {
        deleteEvents();
        closeSync();
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// Waits in slices of EVENT_SLICE_MS so that a stop or a dead peer is noticed between them. It
// returns normally on a lost link too, and the step goes on with the last values. Only a real
// signal calls waitDone(), so the first-wait bound applies until one wait has succeeded.
void SharedMemoryExchangerNonBoltToNonBolt::await(NamedEventPosix* event) {
    if (event == nullptr) return lost(ShmLinkEnd::NEVER_MADE);
    I64 since = 0;
    while (event->waitForSignal(EVENT_SLICE_MS) != 0) {
        ShmLinkEnd why = mustGiveUp(true, &since);
        if (why != ShmLinkEnd::HOLDS) return lost(why);
    }
    waitDone();
}

}  // namespace Tavo
