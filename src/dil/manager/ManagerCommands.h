// The commands a producer builds for the manager's draining thread: a list change (the complete
// new content of one connection list, swapped in as three words), the raise of an event (its
// payload made from text beforehand), the start of an exchanger. execute() neither allocates nor
// frees; everything is built by the producer, and destroyed by a producer after execution.
// Thread-safety: built and destroyed under the manager's commands lock, executed by the drainer.
#pragma once

#include <new>

#include "dil/exchangers/ExchangerTemplates.h"
#include "dil/exchangers/SyncExchanger.h"
#include "dil/manager/SyncExchangerManager.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Instance.h"

namespace Tavo {

// Replaces a live list by a prepared one. countChange is applied to the connection's group when
// the swap runs; destroyOnCleanup deletes the connection once the command has executed (it has then
// left the live list for good).
class SyncExchangerConnectionEventCommand : public SyncExchangerCommand {
public:
    SyncExchangerConnectionEventCommand(ConnectionList& target, Connection* connection, int countChange,
                                        bool destroyOnCleanup)
        : mTarget(target), mConnection(connection), mCountChange(countChange), mDestroy(destroyOnCleanup),
          mExecuted(false) {}
    ~SyncExchangerConnectionEventCommand() override {
        if (mExecuted && mDestroy) delete mConnection;
    }
    // The new content, filled by the producer before queueing.
    ConnectionList& content() { return mList; }
    void execute() override {
        mTarget.swap(mList);
        if (mConnection != nullptr) mConnection->getGroup().mConnectionsCount += mCountChange;
        mExecuted = true;
    }

private:
    ConnectionList mList;
    ConnectionList& mTarget;
    Connection* mConnection;
    int mCountChange;
    bool mDestroy;
    bool mExecuted;
};

class SyncExchangerRaiseEventCommand : public SyncExchangerCommand {
public:
    // Null when memory runs out. With a payload type the payload is a new value of it set from the
    // text (a text that does not convert leaves the new value as created).
    static SyncExchangerRaiseEventCommand* fromText(List<EventCallback> const& callbacks, Descriptor const* type,
                                                    String const& text) {
        void* payload = nullptr;
        if (type != nullptr) {
            payload = type->createInstance();
            if (payload == nullptr) return nullptr;
            Descriptor const* stringType = Descriptors::get(String("String"));
            if (stringType != nullptr) type->set(Instance(payload, type), Instance(&text, stringType));
        }
        SyncExchangerRaiseEventCommand* made = new (std::nothrow) SyncExchangerRaiseEventCommand(callbacks, type, payload);
        if (made == nullptr && payload != nullptr) type->deleteInstance(payload);
        return made;
    }
    ~SyncExchangerRaiseEventCommand() override {
        if (mPayload != nullptr) mType->deleteInstance(mPayload);
    }
    void execute() override {
        for (int i = 0; i < mCallbacks.getCount(); ++i) mCallbacks[i](mPayload);
    }
    void* payload() const { return mPayload; }

private:
    SyncExchangerRaiseEventCommand(List<EventCallback> const& callbacks, Descriptor const* type, void* payload)
        : mCallbacks(callbacks), mType(type), mPayload(payload) {}
    List<EventCallback> const& mCallbacks;
    Descriptor const* mType;
    void* mPayload;
};

class SyncExchangerStartEvent : public SyncExchangerCommand {
public:
    explicit SyncExchangerStartEvent(SyncExchanger& exchanger) : mExchanger(exchanger) {}
    void execute() override { mExchanger.start(); }

private:
    SyncExchanger& mExchanger;
};

}  // namespace Tavo
