// The range connections of the matrix: several elements of one value type, element by element.
#include "dil/connections/TypedConnectionsMatrix.h"

#include "dil/datapoints/BaseLargeArrayDescriptor.h"
#include "dil/datapoints/VectorDescriptor.h"
#include "framework/reflection/Descriptors.h"

namespace Tavo {
namespace TypedConnectionStuff {

namespace {

// A range of several elements of one value type as connection points reshape it: a vector of
// 2 to 4 elements (count 1, N elements per value) or a large array (N 1, count = elements). The
// elements are copied one by one through the same load and store as the scalar connections.
template <class T, int N>
class RangeConnection : public Connection {
public:
    RangeConnection(ConnectionPoint const& source, ConnectionPoint const& destination, ConnectionGroup& group)
        : Connection(group), mFrom(source), mTo(destination),
          mSource(static_cast<unsigned char const*>(source.instance.getData())),
          mDestination(static_cast<unsigned char*>(destination.instance.getData())),
          mCount(TypedConnectionStuff::valueCount(source, destination) * N) {}

    ConnectionPoint rebuildDataPointFrom() override { return mFrom; }
    ConnectionPoint rebuildDataPointTo() override { return mTo; }
    SharedPtr<Modifiers::Modifier> rebuildModifier() override {
        return SharedPtr<Modifiers::Modifier>(new (std::nothrow) Modifiers::None());
    }
    void doTransfer() override {
        for (int i = 0; i < mCount; ++i)
            Conversion::store<T>(mDestination + i * sizeof(T), Conversion::load<T>(mSource + i * sizeof(T)));
    }

private:
    ConnectionPoint mFrom;
    ConnectionPoint mTo;
    unsigned char const* mSource;
    unsigned char* mDestination;
    int mCount;
};

// (range of T, same range of T, None): one point to one point only.
template <class T, int N>
class RangeCreator : public ConnectionFactory::CreatorBase {
public:
    Connection* createConnection(ConnectionPoint const& source, ConnectionPoint const& destination,
                                 Modifiers::Modifier const&, ConnectionGroup& group) override {
        if (source.instance.getData() == nullptr || destination.instance.getData() == nullptr) return nullptr;
        return makeConnection<RangeConnection<T, N>>(source, destination, group);
    }
    Connection* createConsolidatedConnections(List<ConnectionPoint> const&, List<ConnectionPoint> const&,
                                              Modifiers::Modifier const&, ConnectionGroup&) override {
        return nullptr;
    }
    ExchangerToExchangerConnection* createExchangerToExchangerConnection(Connection&, Connection&) override {
        return nullptr;
    }
    ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
        List<ExchangerToExchangerConnection*> const&) override {
        return nullptr;
    }
};

struct ForRanges {
    ConnectionFactoryRegistrator& registrator;
    bool& ok;
    template <class T, int N>
    void add(String const& typeName) {
        Descriptor const* type = Descriptors::get(typeName);
        // Never freed: the factory lives until the process ends.
        auto* creator = type ? new (std::nothrow) RangeCreator<T, N>() : nullptr;
        ok = creator != nullptr && registrator.add(type, type, Modifiers::None::getClassDescriptor(), creator) && ok;
    }
    template <class T>
    void operator()() {
        Descriptor const* item = DescriptorHelper<T>::getDescriptor();
        registerArrayTypes(item);
        add<T, 2>(VectorDescriptor::getName(item, 2));
        add<T, 3>(VectorDescriptor::getName(item, 3));
        add<T, 4>(VectorDescriptor::getName(item, 4));
        add<T, 1>(LargeArrayDescriptor::getName(item));
    }
};

}  // namespace

bool registerRangeConnections(ConnectionFactoryRegistrator& registrator) {
    bool ok = true;
    Meta::ForEachTList<ValueTypes>::apply(ForRanges{registrator, ok});
    return ok;
}

}  // namespace TypedConnectionStuff
}  // namespace Tavo
