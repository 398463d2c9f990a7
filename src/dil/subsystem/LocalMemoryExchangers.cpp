/*
 * Links two exchangers of one process through a shared pair state and hands out buffers inside it.
 * On the initiating side, connect reaches the peer, makes and publishes the state, then calls
 * "link" with its token and key; the mirror's ExchangerClient passes them to linkToMaster, which
 * looks the state up. After that, getBufferData reserves a room and writes its address as text,
 * and the peer's getExchangedDataPoint turns the text back into a pointer by searching the
 * reserved rooms.
 */
#include "dil/subsystem/LocalMemoryExchangers.h"

#include <cstdlib>
#include <map>
#include <new>
#include <random>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "system/Conversions.h"

namespace Tavo {

namespace {

// Entries hold plain pointers that keep no state alive, so an entry has to go before the initiator
// drops its reference. The lock guards all the other members, the key generator included.
struct PairRegistry {
    struct Entry {
        LocalPairState* state;
        U32 key;
    };
    std::mutex lock;
    std::map<U32, Entry> entries;
    // Zero is kept out of the tokens because mToken == 0 marks a state that is not published.
    U32 next = 1;
    std::mt19937 keys{std::random_device{}()};
};

PairRegistry& registry() {
    static PairRegistry* r = new PairRegistry();  // outlives every exchanger
    return *r;
}

// Strict unsigned decimal: digits only, no sign, no blanks, no overflow.
bool parseAddress(String const& text, U64& out) {
    // The largest U64, 18446744073709551615, has 20 digits; longer text is refused even when the
    // excess is leading zeros.
    if (text.isEmpty() || text.getCount() > 20) return false;
    U64 value = 0;
    for (int i = 0; i < text.getCount(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        U64 digit = static_cast<U64>(c - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently. At value
        // 1844674407370955161 the bound is that same number for digit 5, which passes, and one
        // less for digit 6, which fails.
        if (value > (~0ull - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

// --- pair state ---

LocalPairState::LocalPairState() : mToken(0) {}

LocalPairState::~LocalPairState() {}

void* LocalPairState::reserve(Descriptor const* type, int count) {
    if (type == nullptr || count <= 0) return nullptr;
    // Widened before multiplying so that a large count does not wrap in 32 bits and slip under the
    // page limit. Type size 8 and count 3 give a room recorded with 24 bytes.
    U64 bytes = static_cast<U64>(type->getTypeSize()) * static_cast<U64>(count);
    if (bytes == 0 || bytes > ExchangedData::PAGE_SIZE) return nullptr;
    std::lock_guard<std::mutex> guard(mRoomsLock);
    void* room = mData.addData(type, count);
    if (room == nullptr) return nullptr;
    mRooms.pushBackItem(Room{static_cast<unsigned char*>(room), static_cast<U32>(bytes)});
    return room;
}

void* LocalPairState::findRoom(U64 address, U32 bytes) {
    std::lock_guard<std::mutex> guard(mRoomsLock);
    for (int i = 0; i < mRooms.getCount(); ++i) {
        Room const& room = mRooms[i];
        // An address inside a room does not match: with one 24-byte room at 4096, 24 bytes at 4096
        // are found, while 25 bytes there or 8 bytes at 4104 give null.
        if (reinterpret_cast<U64>(room.address) == address && bytes <= room.bytes) return room.address;
    }
    return nullptr;
}

void LocalPairState::publish(U32& token, U32& key) {
    PairRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A repeated call keeps the entry and returns the same token and key.
    if (mToken == 0) {
        mToken = r.next++;
        if (r.next == 0) r.next = 1;
        U32 k = static_cast<U32>(r.keys());
        r.entries[mToken] = PairRegistry::Entry{this, k == 0 ? 1u : k};
    }
    token = mToken;
    key = r.entries[mToken].key;
}

SharedPtr<LocalPairState> LocalPairState::find(U32 token, U32 key) {
    PairRegistry& r = registry();
    // Held until the returned pointer has taken its reference. withdraw needs the same lock, so
    // the initiator cannot remove the entry and release the state between the lookup and that
    // reference.
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.entries.find(token);
    if (it == r.entries.end() || it->second.key != key) return SharedPtr<LocalPairState>();
    // Withdrawn by the initiator before its last reference goes, so the state is alive here.
    return SharedPtr<LocalPairState>(it->second.state);
}

void LocalPairState::withdraw() {
    PairRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (mToken != 0) r.entries.erase(mToken);
    mToken = 0;
}

// --- client ---

bool BaseLocalMemoryExchanger::ExchangerClient::registrator =
    BaseLocalMemoryExchanger::ExchangerClient::getClassDescriptor() != nullptr;

Descriptor const* BaseLocalMemoryExchanger::ExchangerClient::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ExchangerClient>("BaseLocalMemoryExchanger::ExchangerClient",
                                      &SubSystemExchanger::Client::getClassDescriptor,
                                      [](GenericDescriptor<ExchangerClient>& d) {
                                          // connect calls this method by the string "link", so the
                                          // two names must stay equal.
                                          d.addMethod("link", MethodBuilder::create(&ExchangerClient::link));
                                      });
}

Status BaseLocalMemoryExchanger::ExchangerClient::link(List<unsigned int> const& linkData) {
    BaseLocalMemoryExchanger* exchanger = dynamic_cast<BaseLocalMemoryExchanger*>(mExchanger);
    if (exchanger == nullptr) return STATUS_FAILURE;
    return exchanger->linkToMaster(linkData);
}

void* BaseLocalMemoryExchanger::ExchangerClient::getExchangedDataPoint(List<String> const& locator, U32 bytes) {
    BaseLocalMemoryExchanger* exchanger = dynamic_cast<BaseLocalMemoryExchanger*>(mExchanger);
    if (exchanger == nullptr || exchanger->mPair.get() == nullptr || locator.getCount() < 1) return nullptr;
    U64 address = 0;
    if (!parseAddress(locator[0], address)) return nullptr;
    return exchanger->mPair->findRoom(address, bytes);
}

// --- exchanger ---

BaseLocalMemoryExchanger::BaseLocalMemoryExchanger(ExchangerId const& anId)
    : SubSystemExchanger(anId),
      mOwnSync(nullptr),
      mPeerSync(nullptr),
      mIsInitiator(false),
      mLinkLost(0),
      mNoPair(1),
      mStoppedHere(0),
      mToken(0),
      mKey(0) {}

BaseLocalMemoryExchanger::~BaseLocalMemoryExchanger() {
    if (mPair) {
        // The peer's waits end; its pointers stay valid while it holds the state.
        mPair->aborted.exchange(1);
        // Has to precede mPair.release(): the registry's pointer holds no reference, so a later
        // find could otherwise reach a destroyed state.
        if (mIsInitiator) mPair->withdraw();
    }
    mOwnSync = nullptr;
    mPeerSync = nullptr;
    mPair.release();
}

void BaseLocalMemoryExchanger::abort() {
    // Set before the pair's flag, so that when that flag ends a wait of this side, linkLostReason
    // already returns null.
    mStoppedHere.exchange(1);
    if (mPair) mPair->aborted.exchange(1);
}

// mLinkLost is set by a wait that gives up, so after the peer stops, the reason appears with this
// side's next failed wait and not at once.
char const* BaseLocalMemoryExchanger::linkLostReason() const {
    if (mStoppedHere.get() != 0 || !isLinkLost()) return nullptr;
    return mPair ? "the peer's side of the link was stopped or destroyed" : "the link was never made";
}

Status BaseLocalMemoryExchanger::connect(SyncExchangerManager* manager, ObjectRef const& peerManager,
                                         List<String> const& localId) {
    if (connectToRemote(manager, peerManager, localId) != STATUS_SUCCESS) return STATUS_FAILURE;
    if (initializeExchanger() != STATUS_SUCCESS) return STATUS_FAILURE;
    List<unsigned int> linkData;
    getLinkData(linkData);
    ObjectRef client(mRemoteClient);
    // The pair must be published by now, since the peer looks it up while handling "link". An
    // exchanger connects once: with mPair set, another attempt fails in initializeExchanger.
    if (client.call(String("link"), linkData) != STATUS_SUCCESS) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

Status BaseLocalMemoryExchanger::activate(SyncExchangerManager* manager, Guid const& clientGuid) {
    return createClient<ExchangerClient>(manager, clientGuid);
}

Status BaseLocalMemoryExchanger::initializeExchanger() {
    if (mPair) return STATUS_FAILURE;
    LocalPairState* state = new (std::nothrow) LocalPairState();
    if (state == nullptr) return STATUS_FAILURE;
    mPair = state;
    mIsInitiator = true;
    mOwnSync = &mPair->blockA;
    mPeerSync = &mPair->blockB;
    // Done before publish, because a mirror can find the state and wait on its flags as soon as
    // the entry exists.
    initialFlags();
    mPair->publish(mToken, mKey);
    return STATUS_SUCCESS;
}

void BaseLocalMemoryExchanger::getLinkData(List<unsigned int>& linkData) {
    linkData.clear();
    linkData.pushBackItem(mToken);
    linkData.pushBackItem(mKey);
}

Status BaseLocalMemoryExchanger::linkToMaster(List<unsigned int> const& linkData) {
    if (mPair || linkData.getCount() != 2) return STATUS_FAILURE;
    SharedPtr<LocalPairState> state = LocalPairState::find(linkData[0], linkData[1]);
    if (!state) return STATUS_FAILURE;
    mPair = state;
    // Crossed against initializeExchanger: what the initiator sets in blockA as its own, the
    // mirror awaits as its peer's. initialFlags is not run again, as the shared blocks already
    // carry the initiator's flags.
    mOwnSync = &mPair->blockB;
    mPeerSync = &mPair->blockA;
    return STATUS_SUCCESS;
}

Status BaseLocalMemoryExchanger::getBufferData(Descriptor const* type, int count, Instance& localRoom,
                                               List<String>& locator) {
    if (!mPair) return STATUS_FAILURE;
    // Each successful call takes a new room; on failure localRoom and locator keep their old
    // contents.
    void* room = mPair->reserve(type, count);
    if (room == nullptr) return STATUS_FAILURE;
    String text;
    unsigned long long address = static_cast<unsigned long long>(reinterpret_cast<U64>(room));
    valueToString(address, text);
    locator.clear();
    locator.pushBackItem(text);
    localRoom = Instance(room, type);
    return STATUS_SUCCESS;
}

Status BaseLocalMemoryExchanger::getRemoteExtraData(String id, InOrOut::Type direction,
                                                    Tavo::SharedPtr<DataPoint::ExtraData>& extra) {
    // Needs a peer client that is reachable as a local object. Success means that the client was
    // asked; whether it knows the point is not checked here.
    Object const* local = mRemoteClient.getLocalReference();
    if (local == nullptr) return STATUS_FAILURE;
    Object* object = const_cast<Object*>(local)->editAsObject(SubSystemExchanger::Client::getClassDescriptor());
    if (object == nullptr) return STATUS_FAILURE;
    DataPoint::QueryResult result = static_cast<SubSystemExchanger::Client*>(object)->getDataPointInProcess(id, direction);
    extra = result.instanceExtraData;
    return STATUS_SUCCESS;
}

DataPoint::QueryResult BaseLocalMemoryExchanger::getDataQueryInExchangedData(String const&, Instance const& value,
                                                                            InOrOut::Type) {
    return DataPoint::QueryResult(value, 1);
}

}  // namespace Tavo
