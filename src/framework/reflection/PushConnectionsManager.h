// PushConnectionsManager: the receiving side of push connections. Every process root owns one,
// the object "push_connections_manager" directly under the root. A sender calls its reflected
// method "openConnection" by name to bind a new connection to one field of one object; the
// manager answers with the connection object (a child of the manager, named "_<n>_") and a 32-bit
// id, never reused during the manager's life. The transport readers then hand each push frame to
// the manager by id (pushFrame), and the connection decodes the frame's values one by one into
// the field: straight into its storage (ConnectionDirect, a field without setter) or through the
// field's setter (ConnectionSet).
//
// Frames from the wire are untrusted: every decode is checked and must advance, so a truncated or
// invalid frame ends that connection with an error and never makes a reader spin; ConnectionSet
// decodes into a scratch value of its own (created by the type, or an 80-byte inline buffer only
// for types that fit in it). Closed connections are deleted at the next manager operation
// (openConnection, any frame, purgeClosedConnections, uninitialize).
//
// Thread-safety: mLock (re-entrant) guards the table, the id counter and every push: the table
// lookup and the write into the field happen under it, so a connection is never purged, closed or
// deleted while a frame is being written through it, and pushes into one connection never
// overlap. Every operation of the manager also holds the root's lock, taken first (root, then
// manager), as the console's "set", "create" and "delete" hold it: a target object or a
// connection deleted by a command is never written into half-way, and a setter that takes the
// root's lock cannot deadlock. Readers never look the table up themselves: they call pushFrame.
// Writers of the same fields on other threads (the real-time thread) are not serialised by these
// locks.
// Ownership: the connections are children of the manager registered in the root; the manager
// deletes closed ones; the rest go with the root's objects. The manager's destructor empties its
// table without deleting connections.
#pragma once

#include <atomic>
#include <cstddef>

#include "framework/reflection/Instance.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/Lock.h"
#include "system/Name.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;
class FieldInstance;
class ObjectPtr;
class Objects;
class PushPayloadStream;
class Reader;
class Setter;

class PushConnectionsManager : public Object {
public:
    typedef PushConnectionsManager SelfType;
    typedef Empty OuterType;

    // One connection: open from creation by the manager until close (or until a frame through it
    // is malformed).
    class Connection : public Object {
    public:
        typedef Connection SelfType;
        typedef PushConnectionsManager OuterType;

        // Closed, id 0, no value type (what the reflection needs).
        Connection();
        Connection(unsigned int id, Descriptor const* valueType);
        // Leaves the manager's table first, under its lock.
        ~Connection() override;

        Descriptor const* getDescriptor() const override;
        static Descriptor const* getClassDescriptor();

        // Decodes one value from the reader into the target; the base refuses (-1).
        virtual Status pushData(Reader* reader);

        // One value: -1 for a closed connection; otherwise pushData. A decode that fails or runs
        // past the reader's data ends the connection (-1, reported).
        Status push(Reader* reader);
        // Ends the connection (reflected "close"); 0. Safe on any thread: waits for a frame
        // being written through it.
        Status close();

        bool isOpened() const { return opened.load(std::memory_order_acquire); }
        unsigned int getId() const { return mId; }
        Descriptor const* getTargetDescriptor() const { return mTargetDescriptor; }

        std::atomic<bool> opened;
        unsigned int mId;
        Descriptor const* mTargetDescriptor;
        Link<Object> mHolder;
        bool mTracksHolder;

        // Ends the connection after a bad value, with the reason in the log; -1.
        Status fail(char const* reason);
        // Follows the object that holds the target field: once it is gone the connection ends.
        void trackHolder(Object const* holder);

        static bool registrator;

    protected:
        PushConnectionsManager* getManager() const;
    };

    // Decodes each value in place into the field's storage.
    class ConnectionDirect : public Connection {
    public:
        typedef ConnectionDirect SelfType;
        typedef PushConnectionsManager OuterType;

        ConnectionDirect();
        // The field's value (data and descriptor) from a field instance positioned on the field.
        ConnectionDirect(unsigned int id, FieldInstance const& target);
        ~ConnectionDirect() override;

        Descriptor const* getDescriptor() const override;
        static Descriptor const* getClassDescriptor();
        // -1 (connection ended) when the value cannot be decoded.
        Status pushData(Reader* reader) override;

        Instance mTarget;

        static bool registrator;
    };

    // Decodes each value into a scratch value, then hands it to the field's setter.
    class ConnectionSet : public Connection {
    public:
        typedef ConnectionSet SelfType;
        typedef PushConnectionsManager OuterType;

        static constexpr std::size_t NATIVE_BUFFER_SIZE = 80;

        ConnectionSet();
        // The instance holding the field and its setter; the scratch value from the value type's
        // createInstance, else the inline buffer when the type's size fits in it, else none (the
        // connection is then unusable, see hasScratch).
        ConnectionSet(unsigned int id, FieldInstance const& target);
        ~ConnectionSet() override;

        Descriptor const* getDescriptor() const override;
        static Descriptor const* getClassDescriptor();
        // -1 (connection ended) when the value cannot be decoded; otherwise the setter's verdict.
        Status pushData(Reader* reader) override;
        bool hasScratch() const { return mDummyInstance.isNotNull(); }

        Instance mTarget;
        Setter const* mSetter;
        Instance mDummyInstance;
        alignas(std::max_align_t) unsigned char mNativeBuffer[NATIVE_BUFFER_SIZE];

        static bool registrator;
    };

    PushConnectionsManager();
    // Empties the table's links; the connection objects are not deleted here.
    ~PushConnectionsManager() override;

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // A new manager under the container's root, named "push_connections_manager" (registered);
    // null when the container has no root or the name cannot be registered. The caller keeps it
    // in a Link and deletes it through the root.
    static PushConnectionsManager* create(Objects* container);
    Status initialize() { return STATUS_SUCCESS; }
    // Closes every connection and deletes them: no frame reaches a field afterwards.
    void uninitialize();

    // Binds a new connection to the field at the path of the named object, when the field's type
    // is the very descriptor the link holds. 0 with the connection and its id; -1 otherwise (the
    // connection emptied, the id unchanged, nothing logged).
    Status openConnection(Name const& targetName, String const& fieldName, Link<Descriptor> valueType,
                          ObjectPtr* connection, unsigned int* id);
    // One connection per target name; the out lists are appended to. An empty type name gives an
    // empty name and id 0. -1 (reported) when the lists differ in length (nothing opened) or at
    // the first index that fails (earlier connections stay open).
    Status openAllConnections(List<Name> const& targetNames, List<String> const& fieldNames, List<String> descriptors,
                              List<Name>* connectionNames, List<unsigned int>* ids);

    // --- the transport readers' entry points ---
    // Writes every value of one data frame into the connection of that id, under the manager's
    // lock. -1 when no open connection has the id (the reader closes its channel), and when the
    // frame is malformed: a value that fails to decode, runs past the frame or consumes nothing
    // ends the connection (reported). A value refused by a setter is skipped: -1 at the end,
    // connection kept.
    Status pushFrame(unsigned int id, void const* payload, U32 size);
    // The same, with the frame's payload read from the stream; all `size` bytes are consumed
    // from it whatever happens, so the stream stays framed (unless the stream itself ends).
    Status pushFrame(unsigned int id, Reader* source, U32 size);
    // Deletes every closed connection now.
    void purgeClosedConnections();
    // Whether an open connection has the id.
    bool isOpen(unsigned int id) const;
    int getConnectionCount() const;

    mutable Lock mLock;
    unsigned int mNextId;
    ListMap<unsigned int, Link<PushConnectionsManager::Connection>, LessThan<unsigned int>> mConnections;

    static bool registrator;

private:
    friend class Connection;
    friend class PushManagerScope;
    // Set by a connection that closed; the next manager operation purges.
    std::atomic<bool> mHasClosed;
    void purgeLocked();
    Connection* findLocked(unsigned int id) const;
    Status pushFrameLocked(Connection* connection, PushPayloadStream& payload);
};
