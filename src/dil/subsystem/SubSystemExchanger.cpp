/*
 * Connects data points of two exchange managers through a buffer that both sides can reach,
 * leaving the kind of buffer to derived classes. One side's exchanger calls methods of the other
 * side's Client by name, to ask for a point's type, check it and attach it to the buffer.
 * executeCreateConnection() drives this: it has the peer validate the point, takes room with
 * getBufferData(), sends the locator to the peer and then adds its own half of the connection.
 * mRemoteClient, set by connectToRemote(), must be valid before any of these calls. The time
 * limits that derived classes put on their waits are worked out here too.
 */
#include "dil/subsystem/SubSystemExchanger.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cmath>
#include <new>

#include "dil/connections/Connection.h"
#include "dil/connections/ConnectionFactory.h"
#include "dil/connections/Modifiers.h"
#include "dil/exchangers/ExchangerTemplates.h"
#include "dil/manager/SyncExchangerManager.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/InstanceText.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "system/Conversions.h"
#include "system/Excerpt.h"
#include "system/Log.h"

namespace Tavo {

Object const* managerObject(SyncExchangerManager* manager) { return static_cast<Object const*>(manager); }

// --- client ---

bool SubSystemExchanger::Client::registrator = SubSystemExchanger::Client::getClassDescriptor() != nullptr;

SubSystemExchanger::Client::Client() : mManager(nullptr), mExchanger(nullptr) {}

SubSystemExchanger::Client::~Client() {}

// The exchanger's calls find these methods by text, so a name changed here must change in the
// matching client.call() as well.
Descriptor const* SubSystemExchanger::Client::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Client>("SubSystemExchanger::Client", &Object::getClassDescriptor, [](GenericDescriptor<Client>& d) {
        d.addMethod("getDataPoint", MethodBuilder::create(&Client::getDataPoint));
        d.addMethod("validateDataPoint", MethodBuilder::create(&Client::validateDataPoint));
        d.addMethod("getSerializedExtraData", MethodBuilder::create(&Client::getSerializedExtraData));
        d.addMethod("registerDataPoint", MethodBuilder::create(&Client::registerDataPoint));
    });
}

// Until this has run, lookup() finds no point and registerDataPoint() fails. Neither pointer is
// owned: the destructor leaves both alone.
void SubSystemExchanger::Client::initialize(SyncExchangerManager* manager, SubSystemExchanger* exchanger) {
    mManager = manager;
    mExchanger = exchanger;
}

// The direction arrives as an int because it comes from a remote call. An unknown point shows as
// null instance data, which callers test before they use the type.
ConnectionPoint SubSystemExchanger::Client::lookup(String const& id, int direction) {
    // A client made through its descriptor has no manager and knows no point.
    if (mManager == nullptr) return ConnectionPoint();
    DataPointInfo info(id, String());
    return mManager->getConnectionPointInProcess(info, static_cast<InOrOut::Type>(direction));
}

DataPoint::QueryResult SubSystemExchanger::Client::getDataPointInProcess(String const& id, InOrOut::Type direction) {
    if (mManager == nullptr) return DataPoint::QueryResult();
    return mManager->getQueryResultInProcess(DataPointInfo(id, String()), direction);
}

// type and count are written only on success; on failure the caller keeps what it had.
Status SubSystemExchanger::Client::getDataPoint(String const& id, int direction, Link<Descriptor>* type, int* count) {
    ConnectionPoint point = lookup(id, direction);
    if (point.instance.getData() == nullptr || type == nullptr || count == nullptr) return STATUS_FAILURE;
    *type = const_cast<Descriptor*>(point.instance.getType());
    *count = point.numDataPoint;
    return STATUS_SUCCESS;
}

Status SubSystemExchanger::Client::validateDataPoint(String const& id, int direction) {
    ConnectionPoint point = lookup(id, direction);
    if (point.instance.getData() == nullptr) return STATUS_FAILURE;
    Descriptor const* type = point.instance.getType();
    // registerDataPoint() joins the point and the buffer with a plain Copy of one and the same
    // type, so that is the combination the factory must be able to create.
    if (ConnectionFactory::getFactory().getCreator(type, type, Modifiers::Copy::getClassDescriptor()) == nullptr)
        return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

// Succeeds without touching text when the point has no extra data or is not found. The caller
// reads an empty text as "no extra data", so the absence is not an error.
Status SubSystemExchanger::Client::getSerializedExtraData(String const& id, int direction, String* text) {
    ConnectionPoint point = lookup(id, direction);
    if (text != nullptr && point.instanceExtraData) {
        DataPoint::ExtraData* extra = point.instanceExtraData.get();
        instanceToString(Instance(extra, extra->getDescriptor()), *text);
    }
    return STATUS_SUCCESS;
}

// Builds the peer's half of a link, on the process that owns the point. The direction is the one
// seen from this side: an input is copied from the buffer to the point, an output from the point
// to the buffer.
Status SubSystemExchanger::Client::registerDataPoint(String const& id, int direction, List<String> const& locator) {
    if (mExchanger == nullptr || mManager == nullptr) return STATUS_FAILURE;
    ConnectionPoint point = lookup(id, direction);
    if (point.instance.getData() == nullptr || point.instance.getType() == nullptr) return STATUS_FAILURE;
    // A count of 0 or less is taken as one element, so a 4-byte type still asks for 4 bytes.
    U64 bytes = static_cast<U64>(point.instance.getType()->getTypeSize()) *
                static_cast<U64>(point.numDataPoint > 0 ? point.numDataPoint : 1);
    // The size is passed on as a U32. Without this check 536870912 elements of 8 bytes, 4294967296
    // in total, would be cut to 0 and pass a room check.
    if (bytes > 0xffffffffull) return STATUS_FAILURE;
    void* room = getExchangedDataPoint(locator, static_cast<U32>(bytes));
    if (room == nullptr) return STATUS_FAILURE;
    ConnectionPoint buffer(point, room);
    Modifiers::Copy copy;
    Connection* connection = nullptr;
    if (direction == InOrOut::INPUT)
        connection = mExchanger->mInputGroup.addConnectionFromTo(buffer, point, copy);
    else
        connection = mExchanger->mOutputGroup.addConnectionFromTo(point, buffer, copy);
    if (connection == nullptr) return STATUS_FAILURE;
    if (mManager->addConnection(connection, static_cast<InOrOut::Type>(direction), point) != STATUS_SUCCESS) {
        delete connection;  // refused: never listed
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// The base class has no buffer, so registerDataPoint() fails unless a derived client overrides
// this.
void* SubSystemExchanger::Client::getExchangedDataPoint(List<String> const&, U32) { return nullptr; }

// --- exchanger ---

SubSystemExchanger::SubSystemExchanger(ExchangerId const& anId)
    : SyncExchanger(anId), mInputGroup(this, -1), mOutputGroup(this, -1), mClient(nullptr) {}

// The client is taken out of the object tree before it is deleted, so the tree is not left with a
// pointer to freed memory.
SubSystemExchanger::~SubSystemExchanger() {
    if (mClient != nullptr) {
        mClient->unregisterFromRoot();
        delete mClient;
        mClient = nullptr;
    }
    mRemoteClient = ObjectPtr();
}

// The run bound starts from the debug or normal default, may be replaced by TAVO_LINK_TIMEOUT, and
// is then raised to kBoundMinSteps steps if it is shorter. The first bound is the larger of its
// own default and the run bound, so the first wait is never given less time than later ones.
SubSystemExchanger::WaitBounds SubSystemExchanger::waitBounds(SyncExchangerManager const* manager) {
    char const* debug = getenv("TAVO_DEBUG");
    bool const debugging = debug != nullptr && strcmp(debug, "ON") == 0;
    double ms = debugging ? kDebugBoundMs : kRunBoundMs;
    // The links' bound: what the executive refuses (and says) falls back to the default here too.
    // Decimal notation, the whole text, as the links read it ("0x10" is no 16 s).
    if (char const* text = getenv("TAVO_LINK_TIMEOUT")) {
        double seconds = 0.0;
        // "2.5" gives 2500 ms and "3600" is the largest value taken. "0", "3601" or text with
        // anything after the number leaves the default in place.
        if (stringToValueExact(String(text), seconds) && seconds > 0.0 && seconds <= 3600.0) ms = seconds * 1000.0;
    }
    // The division by 1e6 turns the step time into milliseconds: 10000000 becomes 10. Without a
    // manager the step counts as 0 and sets no lower limit.
    double stepMs = manager != nullptr ? manager->getSimulationState().stepTime / 1e6 : 0.0;
    if (ms < kBoundMinSteps * stepMs) ms = kBoundMinSteps * stepMs;
    WaitBounds bounds;
    // The cap comes before the cast because a double too large for an int has no defined
    // conversion. Adding 0.5 rounds to the nearest millisecond, so 1500.6 becomes 1501.
    bounds.runMs = ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms + 0.5);
    int const first = debugging ? kDebugBoundMs : kFirstBoundMs;
    bounds.firstMs = first > bounds.runMs ? first : bounds.runMs;
    return bounds;
}

// The first call with *sinceMs at 0 stamps the start, so each wait must begin with its own zeroed
// variable. With a stamp of 5000 and a bound of 2000 the result turns true at 7000. The monotonic
// clock keeps a change of the system time from ending or stretching a wait.
bool SubSystemExchanger::pastBound(I64* sinceMs, int boundMs) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    I64 const now = static_cast<I64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    if (*sinceMs == 0) *sinceMs = now;
    return now - *sinceMs >= boundMs;
}

// An id of ["a", "b", "c"] gives "b/c". With the third part missing or empty it gives "b", and
// with fewer than two parts an empty text.
String SubSystemExchanger::linkPeer() const {
    if (id.getCount() < 2) return String();
    if (id.getCount() < 3 || id[2].isEmpty()) return id[1];
    return id[1] + String("/") + id[2];
}

// Asks the peer for the point's type and count, then for its extra data; a failure in either gives
// an empty result. The direction is mirrored for the first call because what is an input here is
// an output there.
DataPoint::QueryResult SubSystemExchanger::getDataPoint(String const& pointId, InOrOut::Type direction) {
    if (!hasValidRemoteClient()) return DataPoint::QueryResult();
    Link<Descriptor> type;
    int count = 1;
    ObjectRef client(mRemoteClient);
    if (client.call(String("getDataPoint"), pointId, static_cast<int>(mirror(direction)), &type, &count) !=
        STATUS_SUCCESS)
        return DataPoint::QueryResult();
    Tavo::SharedPtr<DataPoint::ExtraData> extra;
    if (getRemoteExtraData(pointId, direction, extra) != STATUS_SUCCESS) return DataPoint::QueryResult();
    Descriptor const* resolved = type.get();
    if (resolved == nullptr) return DataPoint::QueryResult();
    // The exchanger's own address only makes the instance non-null; no value lies there.
    // executeCreateConnection() puts the address of the buffer room in its place.
    return DataPoint::QueryResult(Instance(this, resolved), nullptr, extra, count);
}

Status SubSystemExchanger::getRemoteExtraData(String id, InOrOut::Type direction,
                                              Tavo::SharedPtr<DataPoint::ExtraData>& extra) {
    if (!hasValidRemoteClient()) return STATUS_FAILURE;
    String text;
    ObjectRef client(mRemoteClient);
    if (client.call(String("getSerializedExtraData"), id, static_cast<int>(direction), &text) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    // No text means that the point has no extra data: this is a success and extra stays as it came
    // in.
    if (text.isEmpty()) return STATUS_SUCCESS;
    stringToInstance<DataPoint::ExtraData>(text, extra);
    // A text that does not read back would leave the point as if it had no extra data (a bit
    // range would then stand for the whole word): the peer's point is refused instead.
    if (!extra) {
        Log::error("I/O Manager: %0: the extra data the peer gives for point '%1' cannot be read: '%2'",
                   getUniqueID(getId()), excerptOf(id), excerptOf(text));
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// Both halves must be possible: the peer checks that it can copy its point, then the local factory
// must know a connection for the two types with this modifier.
Status SubSystemExchanger::validateRemoteDataPoint(ConnectionPoint const& first, String const& remoteId,
                                                   ConnectionPoint const& second, InOrOut::Type remoteDirection,
                                                   Modifiers::Modifier const& modifier) {
    if (!hasValidRemoteClient()) return STATUS_FAILURE;
    ObjectRef client(mRemoteClient);
    if (client.call(String("validateDataPoint"), remoteId, static_cast<int>(remoteDirection)) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    if (ConnectionFactory::getFactory().getCreator(first.instance.getType(), second.instance.getType(),
                                                   modifier.getDescriptor()) == nullptr)
        return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

// remoteDirection is the direction as the peer sees it, so the caller has to mirror its own before
// calling.
Status SubSystemExchanger::registerRemoteDataPoint(String id, InOrOut::Type remoteDirection,
                                                   List<String> const& locator) {
    if (!hasValidRemoteClient()) return STATUS_FAILURE;
    ObjectRef client(mRemoteClient);
    List<String> copy(locator);
    if (client.call(String("registerDataPoint"), id, static_cast<int>(remoteDirection), copy) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

// For an input here the peer gets OUTPUT: it copies its point into the room, and this side copies
// the room into the local point. The modifier is applied on this side only, since the peer's half
// is a plain Copy.
Connection* SubSystemExchanger::executeCreateConnection(ConnectionPoint const& point, DataPointInfo const& info,
                                                        DataPoint::QueryResult const& result, InOrOut::Type direction,
                                                        Modifiers::Modifier const& modifier) {
    InOrOut::Type remoteDirection = mirror(direction);
    ConnectionPoint remote(info, result);
    if (validateRemoteDataPoint(point, info.mId, remote, remoteDirection, modifier) != STATUS_SUCCESS)
        return nullptr;
    Instance room;
    List<String> locator;
    // Room is taken only after validation, because the shared-memory pages do not take back single
    // pieces; a refused point would use up space.
    if (getBufferData(remote.instance.getType(), remote.numDataPoint, room, locator) != STATUS_SUCCESS) return nullptr;
    // The local half is added only after the peer has accepted the locator, so a refusal leaves no
    // local connection to a buffer that nobody serves.
    if (registerRemoteDataPoint(info.mId, remoteDirection, locator) != STATUS_SUCCESS) return nullptr;
    ConnectionPoint buffer(remote, room.getData());
    return addConnection(point, buffer, direction, modifier);
}

// The order of the ends decides which way data flows: second, the buffer, is the source for an
// input and the target for an output.
Connection* SubSystemExchanger::addConnection(ConnectionPoint const& first, ConnectionPoint const& second,
                                              InOrOut::Type direction, Modifiers::Modifier const& modifier) {
    if (first.instance.getData() == nullptr || second.instance.getData() == nullptr) return nullptr;
    if (direction == InOrOut::INPUT) return mInputGroup.addConnectionFromTo(second, first, modifier);
    return mOutputGroup.addConnectionFromTo(first, second, modifier);
}

// The request holds five texts: the first three parts of localId, a new Guid and the thread mode's
// name. The Guid is chosen here so that this side knows in advance under which name to look for
// the peer's client.
Status SubSystemExchanger::connectToRemote(SyncExchangerManager* manager, ObjectRef const& peerManager,
                                           List<String> const& localId) {
    if (manager == nullptr || localId.getCount() < 3) return STATUS_FAILURE;
    Guid guid = Guid::getNew();
    List<String> request;
    for (int i = 0; i < 3; ++i) request.pushBackItem(localId[i]);
    request.pushBackItem(guid.toString());
    request.pushBackItem(threadModeName(manager->getThreadMode().mMode));
    List<String> sent(request);
    if (peerManager.call(String("requestSyncExchanger"), sent) != STATUS_SUCCESS) return STATUS_FAILURE;
    // The client is expected directly below the peer manager: for a manager "Peer/Manager" and
    // Guid G the path is "Peer/Manager/G". mRemoteClient is set only once that object is found.
    String path = peerManager.getName().getFullName() + String("/") + guid.toString();
    ObjectPtr client = ObjectPtrsManager::getPointer(Name(path), ObjectPtrsManager::Protocol::ALL);
    if (!client) return STATUS_FAILURE;
    mRemoteClient = client;
    return STATUS_SUCCESS;
}

// These words are sent to the peer in the "requestSyncExchanger" call, so both processes must use
// the same spelling.
String threadModeName(ThreadModes mode) {
    switch (mode.data) {
        case ThreadModes::NON_BOLT:
            return String("NON_BOLT");
        case ThreadModes::BOLT:
            return String("BOLT");
        default:
            return String("UNKNOWN");
    }
}

}  // namespace Tavo
