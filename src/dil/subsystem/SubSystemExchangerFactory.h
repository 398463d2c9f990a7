// The factories of the subsystem exchangers, entered in the exchange manager's registry:
//  - "subsystem": a local-memory exchanger towards a peer manager of this process, a shared-memory
//    one towards a peer reached through the shared-memory object transport; none over HTTP;
//  - "slave" / "slave_async": a local-memory exchanger between a manager and the manager of one
//    of its slave threads, synchronous or asynchronous, whatever the handle's kind;
//  - "self": the loopback exchanger.
// Each decodes the id, finds the peer manager, learns its thread mode (a mirror's id carries it),
// picks the variant from (local mode, peer mode) and connects the initiator or activates the
// mirror. Every failure gives null and logs nothing; the manager reports the missing exchanger.
// Thread-safety: stateless; create runs on the caller's thread and blocks on remote calls.
#pragma once

#include "dil/exchangers/ExchangerTemplates.h"
#include "dil/exchangers/ThreadModes.h"
#include "framework/reflection/ObjectPtr.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/String.h"

class SyncExchangerManager;

namespace Tavo {

class SyncExchanger;

// Items 0..2 into type, target, subsystem; with more than four items also the Guid (item 3,
// upper-cased, refused unless it has the Guid form) and the requester's mode (item 4 by enumerator
// name; anything else UNKNOWN). -1 for fewer than three items or a malformed Guid item.
Status decodeExchangerId(List<String> const& id, String& type, String& target, String& subsystem, Guid& guid,
                         ThreadModes& mode);
// "<target>/resources/root[/<subsystem>]/sync_exchanger_manager", resolved over every protocol
// but shared memory.
String remoteManagerPath(String const& target, String const& subsystem);
ObjectPtr getRemoteManagerPtr(String const& target, String const& subsystem);
// The manager's simulation core name as its object name gives it: the element before the base
// name, when that is not "root" (empty for a manager named by the base name alone).
String simcoreNameOf(SyncExchangerManager* manager);
// [type, owner of the manager's name, its simulation core name].
List<String> buildLocalExchangerId(SyncExchangerManager* manager, String const& type);

class SubSystemExchangerFactory : public SyncExchangerAbstractFactory {
public:
    ~SubSystemExchangerFactory() override {}
    SyncExchanger* create(SyncExchangerManager* manager, List<String> const& id) override;
    // The new, unconnected exchanger for the handle's kind and the two modes; null when none fits.
    virtual SyncExchanger* createExchangerBaseOnCommunicationInterface(List<String> const& id, ObjectPtr peer,
                                                                       ThreadModes localMode, ThreadModes remoteMode);
};

class SlaveExchangerFactory : public SubSystemExchangerFactory {
public:
    SyncExchanger* createExchangerBaseOnCommunicationInterface(List<String> const& id, ObjectPtr peer,
                                                               ThreadModes localMode, ThreadModes remoteMode) override;
};

class SlaveAsyncExchangerFactory : public SubSystemExchangerFactory {
public:
    SyncExchanger* createExchangerBaseOnCommunicationInterface(List<String> const& id, ObjectPtr peer,
                                                               ThreadModes localMode, ThreadModes remoteMode) override;
};

// Picks the variant by the kind of handle the peer manager has.
class InterfaceSelector : public ObjectPtr::SelectorInterface {
public:
    struct Context {
        List<String> id;
        ObjectPtr peer;
        SyncExchanger* result = nullptr;
        ThreadModes localMode;
        ThreadModes remoteMode;
    };
    explicit InterfaceSelector(Context* context) : mContext(context) {}
    void onLocal() override;
    void onSharedMemory() override;
    void onHttp() override {}
    ~InterfaceSelector() override {}

private:
    Context* mContext;
};

// Enters "subsystem", "slave", "slave_async" and "self" in the exchange manager's factory
// registry (once; later calls change nothing). True when every entry is made. The exchange
// manager's start-up calls it; a program that links this library without the manager's
// start-up code calls it itself.
bool registerSubsystemExchangers();

}  // namespace Tavo

// 0 once start-up made the registry entries (-1 when it could not).
extern int SubSystemExchangerFactory_Registration;
extern int SlaveExchangerFactory_Registration;
extern int SlaveAsyncExchangerFactory_Registration;
extern int LoopbackExchanger_Registration;
