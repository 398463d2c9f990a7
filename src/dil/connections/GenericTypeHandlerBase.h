// GenericTypeHandlerBase: the value behind a sink data point that takes sources of any of the
// eleven value types. Per value type it keeps a table of the sources of the sink's connections
// (address and a ConnectionInfo record); from these it assigns connections to cores, lays the
// source values out in one contiguous block (one region per active core in ascending order,
// inside it one run per value type in the fixed order, 8-byte types first, no gaps), copies the
// current values into the block (all at once, TransferData, or one core's region, PerCoreTransfer)
// and reports the layout as ConnectionInfo records. It also keeps per core the sink's
// connections; the first of core 0 is the one the exchange manager lists.
//
// Layout rules where the text leaves them open: an assignment after the layout was computed lays
// the block out again (so no source is ever written outside its region); with multi-core off the
// reported offsets are those TransferData writes (types back to back); at most mConnectionCount
// records are reported.
// Thread-safety: none. Assignments and the layout must not overlap the transfers; once laid out,
// PerCoreTransfer calls for different cores write disjoint regions and may run at once;
// TransferData moves the write position and runs alone. The transfers allocate nothing, take no
// lock, make no virtual call and never log.
// Ownership: the owner (the exchanger of the sink point) fills the tables and owns the block.
#pragma once

#include "dil/connections/Connection.h"
#include "dil/connections/ValueConversion.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/GenericEnumDescriptor.h"
#include "system/List.h"
#include "system/String.h"

namespace Tavo {
// A connection into a typed value handler: it carries the core it was assigned to.
class SinkConnection : public Connection {
public:
    explicit SinkConnection(ConnectionGroup& group) : Connection(group), mCore(-1) {}
    I32 mCore;
};
}  // namespace Tavo

class GenericTypeHandlerBase : public Descriptor {
public:
    struct SourceType {
        TAVO_ENUM(Type, _F64, _U64, _I64, _F32, _U32, _I32, _U16, _I16, _U8, _I8, _Char);
        SourceType() : data(_F64) {}
        SourceType(Type type) : data(type) {}
        SourceType(int type) : data(static_cast<Type>(type)) {}
        Type getAsEnum() const { return data; }
        static Descriptor const* getClassDescriptor();
        Descriptor const* getDescriptor() const { return getClassDescriptor(); }
        static bool registrator;
        Type data;
    };

    static constexpr int SupportedTypesCount = 11;
    typedef Tavo::ValueTypes SupportedTypes;
    static String const mSupportedTypesDesc[SupportedTypesCount];

    struct ConnectionInfo {
        String mSrcID = String("Invalid");
        String mDestID = String("Invalid");
        String mContext;
        SourceType mSrcType;
        U32 mOffsetInBytes = 0;
        U32 mSrcSizeInBytes = 0;
        Integer mDuplicateIndex = -1;
        Integer mAssignedCore = -1;
        static Descriptor const* getClassDescriptor();
        Descriptor const* getDescriptor() const { return getClassDescriptor(); }
        static bool registrator;
    };
    typedef List<ConnectionInfo> ConnectionInfoList;

    struct ConnectionInfoInternal : ConnectionInfo {
        ConnectionInfoInternal() : mpSrc(nullptr), mpAssociatedConnection(nullptr), mIndexInTypeGlobalList(-1) {}
        explicit ConnectionInfoInternal(void const* source)
            : mpSrc(source), mpAssociatedConnection(nullptr), mIndexInTypeGlobalList(-1) {}
        ConnectionInfoInternal(void const* source, ConnectionInfo const& info, int index,
                               Tavo::Connection const* connection)
            : ConnectionInfo(info), mpSrc(source), mpAssociatedConnection(connection), mIndexInTypeGlobalList(index) {}
        void const* mpSrc;
        Tavo::Connection const* mpAssociatedConnection;
        Integer mIndexInTypeGlobalList;
    };
    typedef List<ConnectionInfoInternal> ConnectionInfoInternalList;

    struct ActiveCoreInfo {
        ActiveCoreInfo() : mCoreNumber(0) {}
        ActiveCoreInfo(int core) : mCoreNumber(core) {}
        bool operator<(ActiveCoreInfo const& o) const { return mCoreNumber < o.mCoreNumber; }
        bool operator==(ActiveCoreInfo const& o) const { return mCoreNumber == o.mCoreNumber; }
        Integer mCoreNumber;
    };

    template <class T>
    struct CoreTransferInfo {
        List<T const*> mSrcPtrList;
        U32 mBaseOffset = 0;
        bool operator==(CoreTransferInfo const& o) const {
            return mBaseOffset == o.mBaseOffset && mSrcPtrList == o.mSrcPtrList;
        }
    };

    template <class T>
    struct TypedActiveConnection {
        List<T const*> mSrcPtrGlobalList;
        ConnectionInfoInternalList mInfoList;
        List<CoreTransferInfo<T> > mPerCoreList;
        SourceType mType;
    };

    typedef List<Tavo::Connection*> ConnectionList;

    explicit GenericTypeHandlerBase(String const& name, Descriptor const* superclass = nullptr);
    ~GenericTypeHandlerBase() override;

    // Assigns the connection's records in the first table (fixed type order) that holds it to the
    // effective core (core 0 with multi-core off); false, nothing changed, when none holds it.
    bool AssignConnectionToCore(Tavo::Connection* connection, int core);
    void AddActiveCore(int core);
    // The core's list of the sink's connections (grown on demand), its first and second entries.
    ConnectionList& GetOutputConnectionList(int core);
    Tavo::Connection* GetExposedOutputConnection(int core);
    Tavo::Connection* GetCandidateExposedOutputConnection(int core);
    void OnConnectionsDone();
    // Resizes the list to mConnectionCount records (nothing when that is 0) and fills them from
    // the tables in type order; lays the block out first when that has not been done.
    void GetConsolidatedConnectionsInfos(ConnectionInfoList& list);
    static U32 GetSizeInBytesFromConnectionInfoList(ConnectionInfoList const& list);
    static void GetConnectionsInfoForCore(int core, ConnectionInfoList const& source, ConnectionInfoList& target);
    void PerCoreTransfer(int core);
    void TransferData();
    void DumpActiveConnectionsInfos() const;

    // The table of value type T.
    template <class T>
    TypedActiveConnection<T>& table();
    template <class T>
    TypedActiveConnection<T> const& table() const {
        return const_cast<GenericTypeHandlerBase*>(this)->table<T>();
    }

    List<ConnectionList> mOutputConnections;
    TypedActiveConnection<F64> mF64ActiveConnectionList;
    TypedActiveConnection<U64> mU64ActiveConnectionList;
    TypedActiveConnection<I64> mI64ActiveConnectionList;
    TypedActiveConnection<F32> mF32ActiveConnectionList;
    TypedActiveConnection<U32> mU32ActiveConnectionList;
    TypedActiveConnection<I32> mI32ActiveConnectionList;
    TypedActiveConnection<U16> mU16ActiveConnectionList;
    TypedActiveConnection<I16> mI16ActiveConnectionList;
    TypedActiveConnection<U8> mU8ActiveConnectionList;
    TypedActiveConnection<I8> mI8ActiveConnectionList;
    TypedActiveConnection<Char> mCharActiveConnectionList;
    void* mpCurrentWritePtr;
    Integer mConnectionCount;
    Integer mDuplicateConnectionCount;
    List<ActiveCoreInfo> mActiveCoreList;
    bool mMultiCoreEnabled;
    bool mPostConnectionsTasksDone;

private:
    // The per-type steps of the loops over the value types, each run in the fixed type order.
    struct Functor_DoAssignConnectionToCore;
    struct Functor_OptimizePerCoreList;
    struct Functor_InsertConnectionInfos;
    struct Functor_DoPerCoreTransfer;

    int effectiveCore(int core) const { return mMultiCoreEnabled ? core : 0; }
    template <class T>
    bool AssignConnectionToCoreInternal(int core, Tavo::Connection* connection);
    template <class T>
    void InsertConnectionInfos(TypedActiveConnection<T> const& table, U32& running, U32& index,
                               ConnectionInfoList& list) const;
    void layOut();
};

template <class T>
GenericTypeHandlerBase::TypedActiveConnection<T>& GenericTypeHandlerBase::table() {
    if constexpr (std::is_same_v<T, F64>) return mF64ActiveConnectionList;
    else if constexpr (std::is_same_v<T, U64>) return mU64ActiveConnectionList;
    else if constexpr (std::is_same_v<T, I64>) return mI64ActiveConnectionList;
    else if constexpr (std::is_same_v<T, F32>) return mF32ActiveConnectionList;
    else if constexpr (std::is_same_v<T, U32>) return mU32ActiveConnectionList;
    else if constexpr (std::is_same_v<T, I32>) return mI32ActiveConnectionList;
    else if constexpr (std::is_same_v<T, U16>) return mU16ActiveConnectionList;
    else if constexpr (std::is_same_v<T, I16>) return mI16ActiveConnectionList;
    else if constexpr (std::is_same_v<T, U8>) return mU8ActiveConnectionList;
    else if constexpr (std::is_same_v<T, I8>) return mI8ActiveConnectionList;
    else {
        static_assert(std::is_same_v<T, Char>, "not a value type");
        return mCharActiveConnectionList;
    }
}
