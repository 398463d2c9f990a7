/*
 * Packs the current values of a sink's sources into one block and reports where each value lies.
 * The owner fills the per-type tables and mConnectionCount; AssignConnectionToCore then spreads
 * the sources over the cores, OnConnectionsDone fixes the offsets, GetConsolidatedConnectionsInfos
 * reports them, and TransferData or PerCoreTransfer copies the values. These steps walk the value
 * types in one shared order, which is what makes reported offsets and written bytes agree.
 * mpCurrentWritePtr must point at the block before a transfer, otherwise nothing is copied.
 */
#include "dil/connections/GenericTypeHandlerBase.h"

#include <algorithm>
#include <cstring>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/Log.h"

namespace {
// Indexed by the position of the value type in SupportedTypes, so the entries must stay in that
// order. %0 is the running connection number, %1 the source id and %2 the destination id.
char const* const kDumpLines[GenericTypeHandlerBase::SupportedTypesCount] = {
        "Connection %0   DataType: F64   Src: '%1'   Dest: '%2'", "Connection %0   DataType: U64   Src: '%1'   Dest: '%2'",
        "Connection %0   DataType: I64   Src: '%1'   Dest: '%2'", "Connection %0   DataType: F32   Src: '%1'   Dest: '%2'",
        "Connection %0   DataType: U32   Src: '%1'   Dest: '%2'", "Connection %0   DataType: I32   Src: '%1'   Dest: '%2'",
        "Connection %0   DataType: U16   Src: '%1'   Dest: '%2'", "Connection %0   DataType: I16   Src: '%1'   Dest: '%2'",
        "Connection %0   DataType: U8    Src: '%1'   Dest: '%2'", "Connection %0   DataType: I8    Src: '%1'   Dest: '%2'",
        "Connection %0   DataType: Char    Src: '%1'   Dest: '%2'"};
}  // namespace

String const GenericTypeHandlerBase::mSupportedTypesDesc[GenericTypeHandlerBase::SupportedTypesCount] = {
    String("F64"), String("U64"), String("I64"), String("F32"), String("U32"), String("I32"),
    String("U16"), String("I16"), String("U8"),  String("I8"),  String("Char")};

// Initializing these flags builds the descriptors at program start. Their order does not matter,
// because ConnectionInfo asks for the SourceType descriptor through its function, which makes it
// on demand.
bool GenericTypeHandlerBase::SourceType::registrator = GenericTypeHandlerBase::SourceType::getClassDescriptor() != nullptr;
bool GenericTypeHandlerBase::ConnectionInfo::registrator =
    GenericTypeHandlerBase::ConnectionInfo::getClassDescriptor() != nullptr;

// The descriptor made below is that of the bare enumeration, yet it describes SourceType fields;
// this holds only while the struct contains nothing but the enumeration value.
static_assert(sizeof(GenericTypeHandlerBase::SourceType) == sizeof(GenericTypeHandlerBase::SourceType::Type),
              "a SourceType is its enumeration");

Descriptor const* GenericTypeHandlerBase::SourceType::getClassDescriptor() {
    // The release store pairs with the acquire load, so a thread that sees the pointer also sees
    // the finished descriptor behind it. Threads that arrive before the first store each do the
    // lookup themselves.
    static std::atomic<Descriptor const*> cached{nullptr};
    Descriptor const* found = cached.load(std::memory_order_acquire);
    if (found) return found;
    found = Descriptors::get(String("GenericTypeHandlerBase::SourceType"));
    if (found == nullptr)
        found = GenericEnumDescriptor<Type>::getInstance("GenericTypeHandlerBase::SourceType", TypeDeclaration);
    cached.store(found, std::memory_order_release);
    return found;
}

Descriptor const* GenericTypeHandlerBase::ConnectionInfo::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ConnectionInfo>("GenericTypeHandlerBase::ConnectionInfo", nullptr,
                                     [](GenericDescriptor<ConnectionInfo>& d) {
                                         d.addField("mSrcID", &ConnectionInfo::mSrcID);
                                         d.addField("mDestID", &ConnectionInfo::mDestID);
                                         d.addField("mContext", &ConnectionInfo::mContext);
                                         // The qualified call reaches the base overload that takes
                                         // a descriptor and an offset, so the field is described
                                         // by the enumeration descriptor obtained above.
                                         d.Descriptor::addField("mSrcType", SourceType::getClassDescriptor(),
                                                                TavoMemberOffset(&ConnectionInfo::mSrcType));
                                         d.addField("mOffsetInBytes", &ConnectionInfo::mOffsetInBytes);
                                         d.addField("mSrcSizeInBytes", &ConnectionInfo::mSrcSizeInBytes);
                                         d.addField("mAssignedCore", &ConnectionInfo::mAssignedCore);
                                     });
}

GenericTypeHandlerBase::GenericTypeHandlerBase(String const& name, Descriptor const* superclass)
    : Descriptor(name, superclass), mpCurrentWritePtr(nullptr), mConnectionCount(0), mDuplicateConnectionCount(0),
      mMultiCoreEnabled(false), mPostConnectionsTasksDone(false) {
    int index = 0;
    // Numbers the tables in type-list order, which therefore has to match the enumeration: the
    // first table gets 0 (_F64), the eighth 7 (_I16), the last 10 (_Char).
    Meta::ForEachTList<SupportedTypes>::apply([&]<class T>() { table<T>().mType = SourceType(index++); });
}

GenericTypeHandlerBase::~GenericTypeHandlerBase() {}

// Expects a core that is already clamped to 0 or more, since it indexes mPerCoreList. The first
// pass only searches, so a table without the connection is left untouched and the caller can try
// the next type. The second pass handles every record of the connection, as one connection may
// have several sources in the table.
template <class T>
bool GenericTypeHandlerBase::AssignConnectionToCoreInternal(int core, Tavo::Connection* connection) {
    TypedActiveConnection<T>& t = table<T>();
    bool held = false;
    for (ConnectionInfoInternal const& r : t.mInfoList)
        if (r.mpAssociatedConnection == connection) held = true;
    if (!held) return false;
    while (t.mPerCoreList.getCount() < core + 1) t.mPerCoreList.pushBackItem(CoreTransferInfo<T>());
    for (ConnectionInfoInternal& r : t.mInfoList) {
        if (r.mpAssociatedConnection != connection) continue;
        r.mAssignedCore = core;
        // A duplicate record gets the core number but no source entry: it shares the bytes of its
        // original, and a second entry would take up room in the region for the same value.
        if (r.mDuplicateIndex == -1) t.mPerCoreList[core].mSrcPtrList.pushBackItem(static_cast<T const*>(r.mpSrc));
    }
    // Only a SinkConnection has a core field; for other connections the core is recorded in the
    // group id alone.
    if (auto* sink = dynamic_cast<Tavo::SinkConnection*>(connection)) sink->mCore = core;
    connection->getGroup().mGroupId = core;
    return true;
}

// Assigns the connection in table T; the loop stops at the first table that holds it.
struct GenericTypeHandlerBase::Functor_DoAssignConnectionToCore {
    GenericTypeHandlerBase& handler;
    int core;
    Tavo::Connection* connection;
    template <class T>
    bool operator()() {
        return handler.AssignConnectionToCoreInternal<T>(core, connection);
    }
};

// Gives core `core`'s run of type T its place in the block, behind the runs laid out before it.
struct GenericTypeHandlerBase::Functor_OptimizePerCoreList {
    GenericTypeHandlerBase& handler;
    int core;
    // A reference to the one counter of the whole layout pass, so each run starts where the
    // previous one ended, across types and cores alike.
    U32& offset;
    template <class T>
    void operator()() {
        TypedActiveConnection<T>& t = handler.table<T>();
        // A core may be active through another type and have no entry or no sources here; such a
        // type takes no bytes.
        if (core < 0 || core >= t.mPerCoreList.getCount() || t.mPerCoreList[core].mSrcPtrList.isEmpty()) return;
        t.mPerCoreList[core].mBaseOffset = offset;
        offset += static_cast<U32>(t.mPerCoreList[core].mSrcPtrList.getCount()) * sizeof(T);
    }
};

// Carries the byte position and the record index by reference from one type to the next, so the
// records of all tables form one gapless sequence in the list.
struct GenericTypeHandlerBase::Functor_InsertConnectionInfos {
    GenericTypeHandlerBase const& handler;
    U32& running;
    U32& index;
    ConnectionInfoList& list;
    template <class T>
    void operator()() {
        handler.InsertConnectionInfos(handler.table<T>(), running, index, list);
    }
};

// Copies core `core`'s sources of type T into their run of the block.
struct GenericTypeHandlerBase::Functor_DoPerCoreTransfer {
    GenericTypeHandlerBase const& handler;
    int core;
    unsigned char* block;
    template <class T>
    void operator()() {
        TypedActiveConnection<T> const& t = handler.table<T>();
        if (core < 0 || core >= t.mPerCoreList.getCount()) return;
        CoreTransferInfo<T> const& entry = t.mPerCoreList[core];
        // Positions are counted from the block's start and the shared write pointer is not moved;
        // this keeps the regions of different cores independent of each other.
        unsigned char* at = block + entry.mBaseOffset;
        for (T const* source : entry.mSrcPtrList) {
            // Copied bytewise because runs follow each other without padding: behind a region of
            // 18 bytes the next core's F64 run starts at offset 18, which is not aligned for an
            // F64.
            std::memcpy(at, source, sizeof(T));
            at += sizeof(T);
        }
    }
};

// A negative core counts as 0, and with multi-core off every core becomes 0. The core is made
// active only after a table accepted the connection, and before the new layout, which visits
// active cores only.
bool GenericTypeHandlerBase::AssignConnectionToCore(Tavo::Connection* connection, int core) {
    if (connection == nullptr) return false;
    int c = effectiveCore(core < 0 ? 0 : core);
    bool assigned =
        Meta::ForEachTList<SupportedTypes>::applyUntil(Functor_DoAssignConnectionToCore{*this, c, connection});
    if (!assigned) return false;
    AddActiveCore(c);
    // A layout already published would leave the new sources outside their regions.
    if (mPostConnectionsTasksDone && mMultiCoreEnabled) layOut();
    return true;
}

// Keeps the list sorted and free of repeats. The order decides the order of the regions in the
// block; a core listed twice would be laid out twice, which would move its runs and leave a hole.
void GenericTypeHandlerBase::AddActiveCore(int core) {
    for (ActiveCoreInfo const& a : mActiveCoreList)
        if (a.mCoreNumber == core) return;
    mActiveCoreList.pushBackItem(ActiveCoreInfo(core));
    std::sort(mActiveCoreList.begin(), mActiveCoreList.end());
}

// Appends empty lists up to the requested core, so even the two getters below, which call this,
// can enlarge mOutputConnections.
GenericTypeHandlerBase::ConnectionList& GenericTypeHandlerBase::GetOutputConnectionList(int core) {
    int c = effectiveCore(core < 0 ? 0 : core);
    while (mOutputConnections.getCount() < c + 1) mOutputConnections.pushBackItem(ConnectionList());
    return mOutputConnections[c];
}

Tavo::Connection* GenericTypeHandlerBase::GetExposedOutputConnection(int core) {
    ConnectionList& list = GetOutputConnectionList(core);
    return list.getCount() >= 1 ? list[0] : nullptr;
}

Tavo::Connection* GenericTypeHandlerBase::GetCandidateExposedOutputConnection(int core) {
    ConnectionList& list = GetOutputConnectionList(core);
    return list.getCount() >= 2 ? list[1] : nullptr;
}

// Starts from offset 0 each time, so it can be repeated after any assignment. With two F64 and one
// U16 on core 0 and one F32 on core 1, the F64 run gets offset 0, the U16 run 16 and the F32 run
// 18, and the block ends at 22.
void GenericTypeHandlerBase::layOut() {
    U32 offset = 0;
    for (ActiveCoreInfo const& active : mActiveCoreList)
        Meta::ForEachTList<SupportedTypes>::apply(Functor_OptimizePerCoreList{*this, active.mCoreNumber, offset});
}

// Takes effect once; assignments made afterwards renew the layout themselves.
void GenericTypeHandlerBase::OnConnectionsDone() {
    if (mPostConnectionsTasksDone) return;
    if (mMultiCoreEnabled) layOut();
    mPostConnectionsTasksDone = true;
}

// Fills the list from position index onwards with the records of one table. mDuplicateIndex is a
// position in this consolidated list, not in the table, and the original must come before its
// duplicate, because its offset is read back from the list entry already written.
template <class T>
void GenericTypeHandlerBase::InsertConnectionInfos(TypedActiveConnection<T> const& t, U32& running, U32& index,
                                                   ConnectionInfoList& list) const {
    for (ConnectionInfoInternal const& r : t.mInfoList) {
        // The list was sized from mConnectionCount; surplus table records are dropped here instead
        // of being written past its end.
        if (index >= static_cast<U32>(list.getCount())) return;
        ConnectionInfo& out = list[static_cast<int>(index)];
        out.mSrcID = r.mSrcID;
        out.mDestID = r.mDestID;
        out.mContext = r.mContext;
        out.mSrcType = r.mSrcType;
        out.mSrcSizeInBytes = r.mSrcSizeInBytes;
        out.mDuplicateIndex = r.mDuplicateIndex;
        out.mAssignedCore = r.mAssignedCore;
        if (r.mDuplicateIndex < 0) {
            U32 offset = running;
            // With multi-core off the block is what TransferData writes: the running packing.
            if (mMultiCoreEnabled && r.mAssignedCore != -1 && r.mAssignedCore < t.mPerCoreList.getCount()) {
                CoreTransferInfo<T> const& core = t.mPerCoreList[r.mAssignedCore];
                int k = core.mSrcPtrList.findIndexOf(static_cast<T const*>(r.mpSrc));
                // The place inside the core's run follows from the source's position in the
                // pointer list: with base offset 16 and k = 2, an F32 lies at 16 + 2 * 4 = 24.
                if (k >= 0) offset = core.mBaseOffset + static_cast<U32>(k) * sizeof(T);
            }
            out.mOffsetInBytes = offset;
            // Only originals advance the packing, as duplicates occupy no bytes of their own.
            running += r.mSrcSizeInBytes;
        } else if (r.mDuplicateIndex < list.getCount()) {
            out.mOffsetInBytes = list[r.mDuplicateIndex].mOffsetInBytes;
        } else {
            Log::info("GenericTypeHandlerBase:  Invalid duplicate index encountered.  Connection info will be ignored.");
        }
        // Counts duplicates and rejected records too, so later records keep the positions that
        // mDuplicateIndex refers to.
        ++index;
    }
}

// Also marks the connections as done, so a later OnConnectionsDone does nothing. Entries already
// in the list are reused and overwritten.
void GenericTypeHandlerBase::GetConsolidatedConnectionsInfos(ConnectionInfoList& list) {
    if (mConnectionCount <= 0) return;
    if (!mPostConnectionsTasksDone) {
        if (mMultiCoreEnabled) layOut();
        mPostConnectionsTasksDone = true;
    }
    while (list.getCount() > mConnectionCount) list.removeItemAt(list.getCount() - 1);
    while (list.getCount() < mConnectionCount) list.pushBackItem(ConnectionInfo());
    U32 running = 0, index = 0;
    Meta::ForEachTList<SupportedTypes>::apply(Functor_InsertConnectionInfos{*this, running, index, list});
}

// Duplicates are left out because they point into bytes already counted: two F64 originals and one
// duplicate of the first give 16, not 24.
U32 GenericTypeHandlerBase::GetSizeInBytesFromConnectionInfoList(ConnectionInfoList const& list) {
    U32 size = 0;
    for (ConnectionInfo const& r : list)
        if (r.mDuplicateIndex == -1) size += r.mSrcSizeInBytes;
    return size;
}

// Appends to the target without clearing it. The copied mDuplicateIndex values still refer to
// positions in the source list, not in the target.
void GenericTypeHandlerBase::GetConnectionsInfoForCore(int core, ConnectionInfoList const& source,
                                                       ConnectionInfoList& target) {
    for (ConnectionInfo const& r : source)
        if (r.mAssignedCore == core) target.pushBackItem(r);
}

// With multi-core off, a call for any core copies all sources and moves the write pointer;
// otherwise only the given core's region is written and the pointer stays at the block's start.
void GenericTypeHandlerBase::PerCoreTransfer(int core) {
    if (mpCurrentWritePtr == nullptr) return;
    if (!mMultiCoreEnabled) {
        TransferData();
        return;
    }
    Meta::ForEachTList<SupportedTypes>::apply(
        Functor_DoPerCoreTransfer{*this, core, static_cast<unsigned char*>(mpCurrentWritePtr)});
}

void GenericTypeHandlerBase::TransferData() {
    if (mpCurrentWritePtr == nullptr) return;
    unsigned char* at = static_cast<unsigned char*>(mpCurrentWritePtr);
    Meta::ForEachTList<SupportedTypes>::apply([&]<class T>() {
        // The global list must hold the originals in the order of the table's records, since the
        // reported offsets assume that packing.
        for (T const* source : table<T>().mSrcPtrGlobalList) {
            std::memcpy(at, source, sizeof(T));
            at += sizeof(T);
        }
    });
    // Leaves the pointer just behind the last byte written; it has to be set back before the same
    // block can be filled again.
    mpCurrentWritePtr = at;
}

void GenericTypeHandlerBase::DumpActiveConnectionsInfos() const {
    Log::info("GenericTypeHandlerBase:  Dumping active connections informations:\n");
    Log::info("=================================================================\n");
    int n = 0, type = 0;
    Meta::ForEachTList<SupportedTypes>::apply([&]<class T>() {
        for (ConnectionInfoInternal const& r : table<T>().mInfoList) {
            Log::info(kDumpLines[type], n, r.mSrcID, r.mDestID);
            Log::info("     Assigned To Core: %0\n", r.mAssignedCore);
            ++n;
        }
        // Advances for empty tables as well, which keeps the format line matched to the type,
        // while n numbers the connections across all types.
        ++type;
    });
}
