/*
 * Streams encoded values into fields of objects, each stream known by a number. openConnection
 * checks the target field and registers a connection under the manager; pushFrame finds it by id
 * and decodes value after value until the frame is used up, either straight into the field's
 * storage or into a scratch value passed to the field's setter. fail() and close() only mark a
 * connection closed and raise mHasClosed; purgeLocked deletes it later, after a frame, before an
 * open or on request. These operations run under the root's lock and then the manager's.
 */
#include "framework/reflection/PushConnectionsManager.h"

#include <cstring>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/AutoName.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/Objects.h"
#include "system/Log.h"
#include "system/Stream.h"

// The payload of one push frame as a stream whose consumption is known exactly: a Reader gives
// back its page (whole or partly read) whenever it is detached, so after each value the manager
// sees how many bytes the decoder took. Bytes come from memory or, at most `size` of them, from
// another reader in pages of PAGE bytes, so the source is never read past the frame.
class PushPayloadStream : public StreamProvider {
public:
    // Also the size of the inline buffer. A frame of 10000 bytes is pulled from its source as
    // 4096, 4096 and 1808 bytes.
    static constexpr U32 PAGE = 4096;

    // The data is borrowed, not copied, and must outlive the stream.
    PushPayloadStream(void const* data, U32 size)
        : mData(static_cast<unsigned char const*>(data)), mSource(nullptr), mSize(size), mConsumed(0),
          mPulled(0), mBegin(0), mEnd(0), mLent(nullptr), mLentEnd(nullptr), mSourceEnded(false)
    {
    }
    PushPayloadStream(Reader* source, U32 size)
        : mData(nullptr), mSource(source), mSize(size), mConsumed(0), mPulled(0), mBegin(0), mEnd(0),
          mLent(nullptr), mLentEnd(nullptr), mSourceEnded(false)
    {
    }
    ~PushPayloadStream() override {}

    bool canSeek() const override { return false; }
    S64 getSize() const override { return static_cast<S64>(mSize); }

    // Returns true when no page is given: for a write request, while a page is still out, or once
    // the frame is used up. One page is lent at a time, so mLent is enough to recognize it on
    // return. The position asked for is ignored, as the bytes are handed out strictly in order.
    bool requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end, bool readOnly) override
    {
        page = current = end = nullptr;
        if (!readOnly || mLent != nullptr || mConsumed >= mSize) return true;
        if (mData != nullptr) {
            // From memory, the whole rest of the frame is lent at once. The const_cast only fits
            // the interface's pointer type; write requests were turned down above.
            mLent = const_cast<unsigned char*>(mData) + mConsumed;
            mLentEnd = const_cast<unsigned char*>(mData) + mSize;
        } else {
            // Refills only when the buffer is used up. If 100 bytes were read and the decoder took
            // 30, the next page is [30, 100) of the same buffer.
            if (mBegin == mEnd && !refill()) return true;
            mLent = mBuffer + mBegin;
            mLentEnd = mBuffer + mEnd;
        }
        page = current = mLent;
        end = mLentEnd;
        return false;
    }
    Status returnPage(unsigned char* page, bool) override { return returnPartialPage(page, mLentEnd, false); }
    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool) override
    {
        // Accepts only the page that is out, with an end inside it. This keeps mConsumed from
        // passing mSize, so getRemaining cannot wrap around.
        if (begin == nullptr || begin != mLent || end < begin || end > mLentEnd) return STATUS_FAILURE;
        U32 used = static_cast<U32>(end - begin);
        mConsumed += used;
        if (mData == nullptr) mBegin += used;
        mLent = mLentEnd = nullptr;
        return STATUS_SUCCESS;
    }

    U32 getConsumed() const { return mConsumed; }
    U32 getRemaining() const { return mSize - mConsumed; }
    bool hasSourceEnded() const { return mSourceEnded; }
    // Reads and drops what the source still holds of the frame.
    void drainSource()
    {
        // Leaves the source at the first byte after the frame, even when decoding stopped early.
        // Counts from mPulled, not mConsumed, because bytes in the buffer have already left the
        // source: with a size of 10000 and 4096 pulled, 5904 are skipped.
        if (mSource == nullptr || mPulled >= mSize) return;
        if (mSource->skip(mSize - mPulled) != STATUS_SUCCESS) mSourceEnded = true;
        mPulled = mSize;
    }

private:
    bool refill()
    {
        if (mSource == nullptr || mSourceEnded || mPulled >= mSize) return false;
        U32 want = mSize - mPulled;
        if (want > PAGE) want = PAGE;
        U32 got = static_cast<U32>(mSource->readBytes(mBuffer, want));
        mPulled += got;
        // A short read means the source has ended. The bytes that did arrive are still lent, and
        // the next refill gives up.
        if (got < want) mSourceEnded = true;
        mBegin = 0;
        mEnd = got;
        return got > 0;
    }

    unsigned char const* mData;
    Reader* mSource;
    U32 mSize;
    // Bytes the decoder has taken, summed from the pages returned; it does not move while a page
    // is out.
    U32 mConsumed;
    // Bytes taken from the source so far; [mBegin, mEnd) of the buffer is not consumed yet.
    U32 mPulled;
    U32 mBegin;
    U32 mEnd;
    // Start and end of the page now out; both are null when none is.
    unsigned char* mLent;
    unsigned char* mLentEnd;
    bool mSourceEnded;
    unsigned char mBuffer[PAGE];
};

namespace {

char const* const kOpenAllSignature =
    "Status PushConnectionsManager::openAllConnections(const List<Name> &, const List<String> &, List<String>, "
    "List<Name> *, List<unsigned int> *)";
char const* const kSourceFile = "PushConnectionsManager.cpp";

// A nested class's registry name: the enclosing class's name, "::", then the name given, which
// already holds the enclosing name.
constexpr char kConnectionName[] = "PushConnectionsManager::Connection";
constexpr char kDirectName[] = "PushConnectionsManager::ConnectionDirect";
constexpr char kSetName[] = "PushConnectionsManager::ConnectionSet";

}  // namespace

// The locks of every manager operation: the root's, then the manager's.
class PushManagerScope {
public:
    // The root is looked up once and kept, so the destructor releases the very lock taken here. A
    // manager without a root takes only its own.
    explicit PushManagerScope(PushConnectionsManager const& manager)
        : mRoot(manager.getRoot()), mManager(manager)
    {
        if (mRoot != nullptr) mRoot->lock.acquire();
        mManager.mLock.acquire();
    }
    ~PushManagerScope()
    {
        // Released in the reverse order of acquiring.
        mManager.mLock.release();
        if (mRoot != nullptr) mRoot->lock.release();
    }
    PushManagerScope(PushManagerScope const&) = delete;
    PushManagerScope& operator=(PushManagerScope const&) = delete;

private:
    Objects* mRoot;
    PushConnectionsManager const& mManager;
};

// --- Connection ---

bool PushConnectionsManager::Connection::registrator =
    PushConnectionsManager::Connection::getClassDescriptor() != nullptr;

// Starts closed, so push() on a connection made this way fails at once. Id 0 is not given out by a
// new manager, whose first id is 1.
PushConnectionsManager::Connection::Connection()
    : opened(false), mId(0), mTargetDescriptor(nullptr), mTracksHolder(false)
{
}

PushConnectionsManager::Connection::Connection(unsigned int id, Descriptor const* valueType)
    : opened(true), mId(id), mTargetDescriptor(valueType), mTracksHolder(false)
{
}

PushConnectionsManager::Connection::~Connection()
{
    opened.store(false, std::memory_order_release);
    if (PushConnectionsManager* manager = getManager()) {
        LockScope scope(manager->mLock);
        // An entry that holds a different connection is left alone. When purgeLocked does the
        // deleting, it has already removed the entry and nothing is found here.
        Link<Connection>* entry = manager->mConnections.findValue(mId);
        // Unregistering already emptied the entry's link when the root deleted this connection.
        if (entry != nullptr && (entry->get() == this || entry->get() == nullptr)) manager->mConnections.removeValue(mId);
    }
}

void PushConnectionsManager::Connection::trackHolder(Object const* holder)
{
    // mHolder becomes null when the holder goes away, so the flag is needed to tell a holder that
    // is gone from one that was never set.
    mHolder = holder;
    mTracksHolder = holder != nullptr;
}

Descriptor const* PushConnectionsManager::Connection::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* PushConnectionsManager::Connection::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Connection, PushConnectionsManager>(kConnectionName, &Object::getClassDescriptor,
                                                         [](GenericDescriptor<Connection, PushConnectionsManager>& d) {
                                                             d.addMethod("close", MethodBuilder::create(&Connection::close));
                                                             d.setCreatableFromOutside(false);
                                                         });
}

// The base has no target to write to; the direct and setter kinds override this.
Status PushConnectionsManager::Connection::pushData(Reader*) { return STATUS_FAILURE; }

PushConnectionsManager* PushConnectionsManager::Connection::getManager() const
{
    return dynamic_cast<PushConnectionsManager*>(getParent());
}

Status PushConnectionsManager::Connection::push(Reader* reader)
{
    if (!isOpened() || reader == nullptr) return STATUS_FAILURE;
    // Must come before pushData, which writes into the holder's storage or calls its setter. A
    // holder that is gone closes the connection, whereas a null reader above only fails the call.
    if (mTracksHolder && mHolder.get() == nullptr) return fail("the object that holds the field is gone");
    return pushData(reader);
}

Status PushConnectionsManager::Connection::close()
{
    PushConnectionsManager* manager = getManager();
    // Without a manager there is no table to purge and no shared lock to take, so marking the
    // connection is enough.
    if (manager == nullptr) {
        opened.store(false, std::memory_order_release);
        mHolder.detach();
        return STATUS_SUCCESS;
    }
    // Waits for a frame being written through this connection.
    PushManagerScope scope(*manager);
    // When fail() gets here from a push, the thread already holds both locks through pushFrame, so
    // both must allow a second acquire by the same thread.
    opened.store(false, std::memory_order_release);
    // Tells the next purgeLocked to look for closed entries; without it the connection would stay
    // in the table. It is not deleted here because pushFrameLocked still asks isOpened() after
    // push() returns.
    manager->mHasClosed.store(true, std::memory_order_release);
    mHolder.detach();
    return STATUS_SUCCESS;
}

Status PushConnectionsManager::Connection::fail(char const* reason)
{
    // Logs only while the connection is open, so a repeated failure adds no second line. The
    // result is a failure in every case, which lets callers write "return fail(...)".
    if (isOpened()) Log::error("Push connection %0 (id %1) closed: %2", getName().getFullName(), mId, reason);
    close();
    return STATUS_FAILURE;
}

namespace {
// One value decoded from the reader into the instance, checked: the type's verdict, and the
// reader must not have run out of data in the middle of it.
char const* decodeValue(Descriptor const* type, Reader* reader, Instance const& into)
{
    // A null result means the value was decoded; otherwise the text is the reason that fail()
    // logs.
    if (type == nullptr || into.isNull()) return "no target value";
    if (type->unbinarize(reader, into) != STATUS_SUCCESS) return "a value cannot be decoded";
    if (reader->isEnd()) return "a value runs past the end of its frame";
    return nullptr;
}
}  // namespace

// --- ConnectionDirect ---

bool PushConnectionsManager::ConnectionDirect::registrator =
    PushConnectionsManager::ConnectionDirect::getClassDescriptor() != nullptr;

PushConnectionsManager::ConnectionDirect::ConnectionDirect() {}

// Keeps the instance of the field's own storage as found at opening, so later frames write there
// without walking the path again. This relies on the holder check in push().
PushConnectionsManager::ConnectionDirect::ConnectionDirect(unsigned int id, FieldInstance const& target)
    : Connection(id, target.getInstance().getType()), mTarget(target.getInstance())
{
}

PushConnectionsManager::ConnectionDirect::~ConnectionDirect() {}

Descriptor const* PushConnectionsManager::ConnectionDirect::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* PushConnectionsManager::ConnectionDirect::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<ConnectionDirect, PushConnectionsManager>(
        kDirectName, &Connection::getClassDescriptor,
        [](GenericDescriptor<ConnectionDirect, PushConnectionsManager>& d) { d.setCreatableFromOutside(false); });
}

Status PushConnectionsManager::ConnectionDirect::pushData(Reader* reader)
{
    // Decodes straight into the live field, with no setter involved. A decoding failure closes the
    // connection, because the start of the next value is then unknown.
    if (char const* problem = decodeValue(mTargetDescriptor, reader, mTarget)) return fail(problem);
    return STATUS_SUCCESS;
}

// --- ConnectionSet ---

bool PushConnectionsManager::ConnectionSet::registrator =
    PushConnectionsManager::ConnectionSet::getClassDescriptor() != nullptr;

PushConnectionsManager::ConnectionSet::ConnectionSet() : mSetter(nullptr)
{
    std::memset(mNativeBuffer, 0, sizeof(mNativeBuffer));
}

// mTarget is the field's parent, not the field: the setter takes the owner and the new value.
PushConnectionsManager::ConnectionSet::ConnectionSet(unsigned int id, FieldInstance const& target)
    : Connection(id, target.getInstance().getType()),
      mTarget(target.getParent()),
      mSetter(target.getField() ? target.getField()->getSetCallback() : nullptr)
{
    std::memset(mNativeBuffer, 0, sizeof(mNativeBuffer));
    if (mTargetDescriptor == nullptr) return;
    // A value made by the type itself is preferred to the inline buffer, whose bytes are merely
    // zeroed. It belongs to this connection until the destructor deletes it.
    if (void* made = mTargetDescriptor->createInstance()) {
        mDummyInstance.set(made, mTargetDescriptor);
        return;
    }
    // The inline buffer only for a value that fits in it, so a decode never writes past it.
    MemSize size = mTargetDescriptor->getTypeSize();
    if (size > 0 && size <= NATIVE_BUFFER_SIZE) mDummyInstance.set(mNativeBuffer, mTargetDescriptor);
}

PushConnectionsManager::ConnectionSet::~ConnectionSet()
{
    // Only a value from createInstance is handed to deleteInstance; the inline buffer is part of
    // this object and goes with it.
    if (mDummyInstance.isNotNull() && mDummyInstance.getData() != mNativeBuffer && mTargetDescriptor != nullptr)
        mTargetDescriptor->deleteInstance(mDummyInstance.getData());
}

Descriptor const* PushConnectionsManager::ConnectionSet::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* PushConnectionsManager::ConnectionSet::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<ConnectionSet, PushConnectionsManager>(
        kSetName, &Connection::getClassDescriptor,
        [](GenericDescriptor<ConnectionSet, PushConnectionsManager>& d) { d.setCreatableFromOutside(false); });
}

Status PushConnectionsManager::ConnectionSet::pushData(Reader* reader)
{
    if (mSetter == nullptr) return fail("the field has no setter");
    // Decoding goes into the scratch value first, so the setter is not called with a value that
    // failed to decode.
    if (char const* problem = decodeValue(mTargetDescriptor, reader, mDummyInstance)) return fail(problem);
    // A setter's refusal is returned without fail(): the value was read whole, so the connection
    // stays open and the frame can go on with the next one.
    return mSetter->set(mTarget, mDummyInstance);
}

// --- PushConnectionsManager ---

bool PushConnectionsManager::registrator = PushConnectionsManager::getClassDescriptor() != nullptr;

PushConnectionsManager::PushConnectionsManager() : mNextId(0), mHasClosed(false) {}

PushConnectionsManager::~PushConnectionsManager()
{
    LockScope scope(mLock);
    mConnections.clear();
}

Descriptor const* PushConnectionsManager::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* PushConnectionsManager::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<PushConnectionsManager>(
        "PushConnectionsManager", &Object::getClassDescriptor, [](GenericDescriptor<PushConnectionsManager>& d) {
            d.addMethod("openConnection", MethodBuilder::create(&PushConnectionsManager::openConnection));
            d.addMethod("openAllConnections", MethodBuilder::create(&PushConnectionsManager::openAllConnections));
            // One per root, made by the root itself.
            d.setCreatableFromOutside(false);
        });
}

PushConnectionsManager* PushConnectionsManager::create(Objects* container)
{
    // Any object container of the tree will do: the manager is attached to its root, and a
    // container without a root gives null.
    Objects* root = container ? container->getRoot() : nullptr;
    if (root == nullptr) return nullptr;
    PushConnectionsManager* manager = new (std::nothrow) PushConnectionsManager();
    if (manager == nullptr) return nullptr;
    // The parent is set before the name, so that setName works on an object that already belongs
    // to the root.
    manager->parent = static_cast<Object const*>(root);
    if (manager->setName(Name(String("push_connections_manager"))) != STATUS_SUCCESS) {
        // A failed setName may leave the object partly registered, so it is withdrawn before the
        // delete.
        manager->unregisterFromRoot();
        delete manager;
        return nullptr;
    }
    return manager;
}

void PushConnectionsManager::uninitialize()
{
    PushManagerScope scope(*this);
    // Marks every connection closed and raises mHasClosed, since purgeLocked returns at once while
    // that flag is down; the purge then empties the whole table.
    for (auto& entry : mConnections)
        if (Connection* connection = entry.value.edit()) connection->opened.store(false, std::memory_order_release);
    mHasClosed.store(true, std::memory_order_release);
    purgeLocked();
}

void PushConnectionsManager::purgeClosedConnections()
{
    PushManagerScope scope(*this);
    purgeLocked();
}

// The caller holds a PushManagerScope. Connection pointers obtained earlier must not be used after
// this call.
void PushConnectionsManager::purgeLocked()
{
    // The flag is lowered before the scan, so a close() during the deletions below raises it again
    // and is picked up by the next purge.
    if (!mHasClosed.exchange(false, std::memory_order_acq_rel)) return;
    // Ids are gathered first, because removing entries during the loop would change the table
    // being walked. Entries whose link is already empty are gathered too.
    List<unsigned int> ids;
    for (auto const& entry : mConnections) {
        Connection const* connection = entry.value.get();
        if (connection == nullptr || !connection->isOpened()) ids.pushBackItem(entry.index);
    }
    Objects* root = getRoot();
    for (unsigned int id : ids) {
        // The pointer is read before the entry goes, as the link lives in the entry. The entry
        // goes before the object, so the connection's destructor finds nothing left to remove.
        Connection* connection = mConnections[id].edit();
        mConnections.removeValue(id);
        if (connection == nullptr) continue;
        if (root != nullptr) {
            root->deleteObject(connection);
        } else {
            // Without a root to do the deletion, the unload, unregistering and delete are done
            // here, in that order.
            connection->onUnload();
            connection->unregisterFromRoot();
            delete connection;
        }
    }
}

PushConnectionsManager::Connection* PushConnectionsManager::findLocked(unsigned int id) const
{
    // The caller holds the lock, and the result is good only while it does. Null for an unknown id
    // and for an entry whose link has been emptied.
    Link<Connection> const* link = mConnections.findValue(id);
    return link ? link->edit() : nullptr;
}

bool PushConnectionsManager::isOpen(unsigned int id) const
{
    LockScope scope(mLock);
    Connection const* connection = findLocked(id);
    return connection != nullptr && connection->isOpened();
}

int PushConnectionsManager::getConnectionCount() const
{
    LockScope scope(mLock);
    // Closed connections are counted until a purge removes them.
    return mConnections.getCount();
}

Status PushConnectionsManager::openConnection(Name const& targetName, String const& fieldName,
                                              Link<Descriptor> valueType, ObjectPtr* connection, unsigned int* id)
{
    PushManagerScope scope(*this);
    // Closed connections go now, whatever else happens to this request.
    purgeLocked();
    // The name output is cleared before the checks, so no stale link survives a failure; the id is
    // written only on success.
    if (connection != nullptr) *connection = ObjectPtr();
    if (id == nullptr) return STATUS_FAILURE;
    Object* target = getObject(targetName);
    if (target == nullptr) return STATUS_FAILURE;
    FieldInstance field(target);
    if (!field.moveToField(fieldName) || field.getField() == nullptr) return STATUS_FAILURE;
    // A name, a parent link or a link the process needs whole is never written from outside: a
    // stream of values into one could rename the root or unlink its services.
    if (field.structuralField != nullptr) return STATUS_FAILURE;
    // The very descriptor asked for: a value type is the contract of the bytes that follow.
    Descriptor const* type = field.getInstance().getType();
    if (type == nullptr || valueType.get() == nullptr || type != valueType.get()) return STATUS_FAILURE;
    // A setter decides the kind of connection: with one, values go through ConnectionSet even if
    // the field also has storage of its own.
    bool withSetter = field.getField()->hasSetter();
    // A direct write needs the field's own storage.
    if (!withSetter && (field.getField()->isVirtualField() || field.getInstance().isNull())) return STATUS_FAILURE;

    // mNextId moves only after success, so a failed opening uses up no number: with mNextId at 4,
    // a failure on 5 leaves 5 for the next request.
    unsigned int newId = mNextId + 1;
    Connection* made = nullptr;
    if (withSetter) {
        ConnectionSet* set = new (std::nothrow) ConnectionSet(newId, field);
        // A type with neither a value of its own nor a size that fits the inline buffer cannot
        // be decoded safely.
        if (set != nullptr && !set->hasScratch()) {
            // Nothing has been registered yet, with neither parent nor name set, so a plain delete
            // is enough.
            delete set;
            return STATUS_FAILURE;
        }
        made = set;
    } else {
        made = new (std::nothrow) ConnectionDirect(newId, field);
    }
    if (made == nullptr) return STATUS_FAILURE;
    made->trackHolder(field.getObject());
    // Set before the name and the table entry, because getManager() finds the manager through the
    // parent.
    made->parent = static_cast<Object const*>(this);
    if (made->setName(Name(AutoName::getTemporaryName())) != STATUS_SUCCESS ||
        mConnections.insertItem(newId, Link<Connection>(made)) == nullptr) {
        // Reached from either step: if setName failed, the insert never ran; if the insert failed,
        // the object already has its name. Both the entry and the object are therefore undone.
        mConnections.removeValue(newId);
        if (Objects* root = getRoot()) {
            root->deleteObject(made);
        } else {
            made->unregisterFromRoot();
            delete made;
        }
        return STATUS_FAILURE;
    }
    mNextId = newId;
    if (connection != nullptr) *connection = ObjectPtr(static_cast<Object const*>(made));
    *id = newId;
    return STATUS_SUCCESS;
}

Status PushConnectionsManager::openAllConnections(List<Name> const& targetNames, List<String> const& fieldNames,
                                                  List<String> descriptors, List<Name>* connectionNames,
                                                  List<unsigned int>* ids)
{
    int count = targetNames.getCount();
    // The list sizes and output pointers are checked before anything is opened, so a mismatch
    // leaves no connection behind.
    if (fieldNames.getCount() != count)
        return Log::report(STATUS_FAILURE, "fieldNames.getCount() == NbConnections", kOpenAllSignature, kSourceFile,
                           __LINE__,
                           String::format("no push connection was opened: %0 targets but %1 field names", count,
                                          fieldNames.getCount()));
    if (descriptors.getCount() != count)
        return Log::report(STATUS_FAILURE, "descriptors.getCount() == NbConnections", kOpenAllSignature, kSourceFile,
                           __LINE__,
                           String::format("no push connection was opened: %0 targets but %1 types", count,
                                          descriptors.getCount()));
    if (connectionNames == nullptr || ids == nullptr)
        return Log::report(STATUS_FAILURE, "No push connection was opened: nowhere to return their names and ids");
    connectionNames->reserve(connectionNames->getCount() > count ? connectionNames->getCount() : count);
    ids->reserve(ids->getCount() > count ? ids->getCount() : count);
    for (int i = 0; i < count; ++i) {
        // An empty type text skips the entry but still adds a blank name and id 0, which keeps the
        // results in step with the targets. On a new manager, three targets with the second type
        // empty give ids 1, 0, 2. The lists are appended to, so indexes match only if they came in
        // empty.
        if (descriptors[i].isEmpty()) {
            connectionNames->pushBackItem(Name());
            ids->pushBackItem(0u);
            continue;
        }
        ObjectPtr connection;
        unsigned int id = 0;
        Status status =
            openConnection(targetNames[i], fieldNames[i], Link<Descriptor>(Descriptors::get(descriptors[i])), &connection, &id);
        // The first failure ends the loop. Connections opened before it stay open, and their names
        // and ids are already in the lists.
        if (status != STATUS_SUCCESS)
            return Log::report(status,
                               "openConnection(targetNames[i], fieldNames[i], Descriptors::get(descriptors[i]), "
                               "&connection, &id)",
                               kOpenAllSignature, kSourceFile, __LINE__,
                               String::format("the push connection to %0 of %1 could not be opened", fieldNames[i],
                                              targetNames[i]));
        connectionNames->pushBackItem(connection.getName());
        ids->pushBackItem(id);
    }
    return STATUS_SUCCESS;
}

Status PushConnectionsManager::pushFrame(unsigned int id, void const* payload, U32 size)
{
    // A null payload is accepted only with size 0; such a frame writes nothing and succeeds if the
    // connection is open.
    if (payload == nullptr && size > 0) return STATUS_FAILURE;
    PushPayloadStream stream(payload, size);
    PushManagerScope scope(*this);
    Connection* connection = findLocked(id);
    // An unknown or closed id keeps this failure.
    Status result = STATUS_FAILURE;
    if (connection && connection->isOpened()) result = pushFrameLocked(connection, stream);
    // Run after the frame, so a connection that the frame closed is deleted now and the pointer
    // above is no longer valid.
    purgeLocked();
    return result;
}

Status PushConnectionsManager::pushFrame(unsigned int id, Reader* source, U32 size)
{
    if (source == nullptr) return STATUS_FAILURE;
    PushPayloadStream stream(source, size);
    Status result = STATUS_FAILURE;
    {
        PushManagerScope scope(*this);
        Connection* connection = findLocked(id);
        if (connection && connection->isOpened()) result = pushFrameLocked(connection, stream);
        purgeLocked();
    }
    // Done for unknown and closed ids as well, so the source ends up past the payload whatever
    // became of it. The locks are released first, so skipping the rest does not hold up other
    // threads.
    stream.drainSource();
    return result;
}

// The caller holds a PushManagerScope. An empty frame skips the loop and succeeds.
Status PushConnectionsManager::pushFrameLocked(Connection* connection, PushPayloadStream& stream)
{
    Status result = STATUS_SUCCESS;
    Reader reader;
    while (stream.getRemaining() > 0) {
        U32 before = stream.getConsumed();
        // The reader is attached anew for each value, so it starts at the byte after the last one.
        // A 12-byte frame of 4-byte values takes three rounds, with 4, 8 and 12 bytes consumed.
        reader.setStreamSource(&stream);
        Status pushed = connection->push(&reader);
        // Detaching hands the page back, which tells the stream how far the decoder got.
        reader.setStreamSource(nullptr);
        // A connection closed during the push drops the rest of the frame.
        if (!connection->isOpened()) return STATUS_FAILURE;
        // Without progress the loop would never end, so the connection is closed. The test only
        // works after the detach, because getConsumed() moves when the page comes back.
        if (stream.getConsumed() == before) return connection->fail("a value of the frame consumed no data");
        // Reached when the setter refused a value. The failure is remembered and the later values
        // are still pushed, so a failed result does not mean that nothing was written.
        if (pushed != STATUS_SUCCESS) result = STATUS_FAILURE;
    }
    return result;
}
