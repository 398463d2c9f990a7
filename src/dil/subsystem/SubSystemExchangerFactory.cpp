/*
 * Turns an exchanger id into an exchanger that is paired with its peer and ready for use. A create
 * call decodes the id, resolves the peer manager, settles both thread modes, lets a virtual hook
 * build the variant, and then runs connect or activate on it, depending on whether the id carried
 * a Guid. The subsystem factory leaves the choice to a selector that the peer's handle calls back,
 * while the two slave factories ignore the handle and go by the modes alone. Registration enters
 * one static instance of each factory under its type name.
 */
#include "dil/subsystem/SubSystemExchangerFactory.h"

#include <new>

#include "dil/manager/SyncExchangerManager.h"
#include "dil/subsystem/LocalMemoryExchangers.h"
#include "dil/subsystem/LoopbackExchanger.h"
#include "dil/subsystem/SharedMemoryExchangers.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"

namespace Tavo {

namespace {

// One row of a variant table: local NON_BOLT/BOLT x remote NON_BOLT/BOLT; anything else none.
template <template <class> class Wrap, class NN, class NB, class BN, class BB>
SyncExchanger* pick(List<String> const& id, ThreadModes local, ThreadModes remote) {
    // The first letter of a variant parameter is the local mode and the second the remote one:
    // local BOLT with remote NON_BOLT gives BN.
    bool localBolt = local.data == ThreadModes::BOLT;
    bool remoteBolt = remote.data == ThreadModes::BOLT;
    // UNKNOWN on either side has to stop here, because the tests below only ask for BOLT and would
    // take it for NON_BOLT.
    if ((!localBolt && local.data != ThreadModes::NON_BOLT) || (!remoteBolt && remote.data != ThreadModes::NON_BOLT))
        return nullptr;
    if (!localBolt && !remoteBolt) return new (std::nothrow) Wrap<NN>(id);
    if (!localBolt) return new (std::nothrow) Wrap<NB>(id);
    if (!remoteBolt) return new (std::nothrow) Wrap<BN>(id);
    return new (std::nothrow) Wrap<BB>(id);
}

ThreadModes modeFromName(String const& text) {
    if (text == "NON_BOLT") return ThreadModes::NON_BOLT;
    if (text == "BOLT") return ThreadModes::BOLT;
    return ThreadModes::UNKNOWN;
}

}  // namespace

Status decodeExchangerId(List<String> const& id, String& type, String& target, String& subsystem, Guid& guid,
                         ThreadModes& mode) {
    // A four-item id passes like a three-item one: item 3 is ignored, guid and mode keep the
    // caller's values, and create then takes the connect path. The outputs count only on success,
    // since the first three are already written when a malformed Guid is refused.
    if (id.getCount() < 3) return STATUS_FAILURE;
    type = id[0];
    target = id[1];
    subsystem = id[2];
    if (id.getCount() > 4) {
        // The Guid names an object under the manager: only the Guid form may do that.
        if (!Guid::isValidText(id[3])) return STATUS_FAILURE;
        guid = Guid(id[3]);
        mode = modeFromName(id[4]);
    }
    return STATUS_SUCCESS;
}

String remoteManagerPath(String const& target, String const& subsystem) {
    if (subsystem.isEmpty()) return target + String("/resources/root/") + SyncExchangerManager::BASE_NAME;
    return target + String("/resources/root/") + subsystem + String("/") + SyncExchangerManager::BASE_NAME;
}

ObjectPtr getRemoteManagerPtr(String const& target, String const& subsystem) {
    return ObjectPtrsManager::getPointer(Name(remoteManagerPath(target, subsystem)), ObjectPtrsManager::Protocol::ALL);
}

String simcoreNameOf(SyncExchangerManager* manager) {
    if (manager == nullptr) return String();
    String full = manager->getName().getFullName();
    String suffix = String("/") + SyncExchangerManager::BASE_NAME;
    // The suffix includes the slash, so a manager named by the base name alone is too short to
    // match and gives an empty name.
    if (full.getCount() < suffix.getCount() || full.mid(full.getCount() - suffix.getCount(), suffix.getCount()) != suffix)
        return String();
    // For a full name ending in "/resources/root/coreA/sync_exchanger_manager", the rest ends in
    // "/root/coreA" and the last element is "coreA". Without a subsystem the rest ends in "/root",
    // which gives the empty name. If no slash is left, slash stays -1 and the whole rest is the
    // last element.
    String rest = full.mid(0, full.getCount() - suffix.getCount());
    int slash = -1;
    for (int i = rest.getCount() - 1; i >= 0; --i)
        if (rest[i] == '/') {
            slash = i;
            break;
        }
    String last = rest.mid(slash + 1, rest.getCount() - slash - 1);
    if (last == "root") return String();
    return last;
}

// Uses the layout that decodeExchangerId reads, with this manager as the target, so a peer that
// decodes it is led back here.
List<String> buildLocalExchangerId(SyncExchangerManager* manager, String const& type) {
    List<String> id;
    id.pushBackItem(type);
    id.pushBackItem(manager != nullptr ? manager->getName().getOwnerName() : String());
    id.pushBackItem(simcoreNameOf(manager));
    return id;
}

SyncExchanger* SubSystemExchangerFactory::create(SyncExchangerManager* manager, List<String> const& id) {
    if (manager == nullptr) return nullptr;
    String type, target, subsystem;
    Guid guid;
    ThreadModes remoteMode(ThreadModes::UNKNOWN);
    if (decodeExchangerId(id, type, target, subsystem, guid, remoteMode) != STATUS_SUCCESS) return nullptr;
    ObjectPtr peer = getRemoteManagerPtr(target, subsystem);
    if (!peer) return nullptr;
    ObjectRef peerRef(peer);
    // A mirror normally skips this blocking call, because its id carries the mode. An initiator,
    // or an id whose mode name was not recognised, has to ask the peer.
    if (remoteMode.data == ThreadModes::UNKNOWN) {
        if (peerRef.call(String("getCurrentThreadMode"), &remoteMode) != STATUS_SUCCESS) return nullptr;
    }
    ThreadModes localMode = manager->getThreadMode().mMode;
    SyncExchanger* made = createExchangerBaseOnCommunicationInterface(id, peer, localMode, remoteMode);
    // The hook returns the general base type, but connect and activate exist only from
    // SubSystemExchanger on. A null result of the hook also ends up here, where deleting null does
    // nothing.
    SubSystemExchanger* exchanger = dynamic_cast<SubSystemExchanger*>(made);
    if (exchanger == nullptr) {
        delete made;
        return nullptr;
    }
    // A null Guid marks the initiator, a set one the mirror. Until this call succeeds the
    // exchanger belongs to this function, hence the delete on failure.
    Status status = guid.isNull() ? exchanger->connect(manager, peerRef, buildLocalExchangerId(manager, type))
                                  : exchanger->activate(manager, guid);
    if (status != STATUS_SUCCESS) {
        delete exchanger;
        return nullptr;
    }
    return exchanger;
}

SyncExchanger* SubSystemExchangerFactory::createExchangerBaseOnCommunicationInterface(List<String> const& id,
                                                                                      ObjectPtr peer,
                                                                                      ThreadModes localMode,
                                                                                      ThreadModes remoteMode) {
    InterfaceSelector::Context context;
    context.id = id;
    context.peer = peer;
    context.localMode = localMode;
    context.remoteMode = remoteMode;
    // The selector writes its choice into the context on this stack frame, so it is of use only
    // during this call. The result stays null when the handle has no interface, is an HTTP one, or
    // the modes fit no variant.
    InterfaceSelector selector(&context);
    if (peer.ptrInterface) peer.ptrInterface->selectInterface(&selector);
    return context.result;
}

void InterfaceSelector::onLocal() {
    mContext->result = pick<LocalMemoryExchanger, LocalMemoryExchangerNonBoltToNonBolt, LocalMemoryExchangerNonBoltToBolt,
                            LocalMemoryExchangerBoltToNonBolt, LocalMemoryExchangerBoltToBolt>(
        mContext->id, mContext->localMode, mContext->remoteMode);
}

void InterfaceSelector::onSharedMemory() {
    mContext->result = pick<SharedMemoryExchanger, SharedMemoryExchangerNonBoltToNonBolt, SharedMemoryExchangerNonBoltToBolt,
                            SharedMemoryExchangerBoltToNonBolt, SharedMemoryExchangerBoltToBolt>(
        mContext->id, mContext->localMode, mContext->remoteMode);
}

// The peer handle is left unnamed because it plays no part: slave pairs get the local-memory
// variants even where the handle would have selected shared memory.
SyncExchanger* SlaveExchangerFactory::createExchangerBaseOnCommunicationInterface(List<String> const& id, ObjectPtr,
                                                                                  ThreadModes localMode,
                                                                                  ThreadModes remoteMode) {
    return pick<SlaveExchanger, LocalMemoryExchangerNonBoltToNonBolt, LocalMemoryExchangerNonBoltToBolt,
                LocalMemoryExchangerBoltToNonBolt, LocalMemoryExchangerBoltToBolt>(id, localMode, remoteMode);
}

SyncExchanger* SlaveAsyncExchangerFactory::createExchangerBaseOnCommunicationInterface(List<String> const& id,
                                                                                       ObjectPtr,
                                                                                       ThreadModes localMode,
                                                                                       ThreadModes remoteMode) {
    return pick<SlaveExchanger, LocalMemoryExchangerNonBoltToNonBoltAsync, LocalMemoryExchangerNonBoltToBoltAsync,
                LocalMemoryExchangerBoltToNonBoltAsync, LocalMemoryExchangerBoltToBoltAsync>(id, localMode,
                                                                                            remoteMode);
}

bool registerSubsystemExchangers() {
    static SubSystemExchangerFactory subsystem;
    static SlaveExchangerFactory slave;
    static SlaveAsyncExchangerFactory slaveAsync;
    static SyncExchangerFactory<LoopbackExchanger> loopback;
    // The single & evaluates all four registrations even if one fails, where && would stop at the
    // first failure. The static result makes this happen once, and the factories are static
    // because the registry is given their addresses.
    static bool const done = SyncExchangerManager::registerFactory(String("subsystem"), &subsystem) &
                             SyncExchangerManager::registerFactory(String("slave"), &slave) &
                             SyncExchangerManager::registerFactory(String("slave_async"), &slaveAsync) &
                             SyncExchangerManager::registerFactory(String("self"), &loopback);
    return done;
}

}  // namespace Tavo

// Set at start-up once the entries are made (0 then, as the registry is built on first use).
int SubSystemExchangerFactory_Registration = Tavo::registerSubsystemExchangers() ? 0 : -1;
// Initialisers within one source file run in order of definition, so these three copy a value that
// is already set; they must stay below it.
int SlaveExchangerFactory_Registration = SubSystemExchangerFactory_Registration;
int SlaveAsyncExchangerFactory_Registration = SubSystemExchangerFactory_Registration;
int LoopbackExchanger_Registration = SubSystemExchangerFactory_Registration;
