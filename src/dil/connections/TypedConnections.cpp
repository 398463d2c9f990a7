#include "dil/connections/TypedConnections.h"

#include "dil/datapoints/BaseLargeArrayDescriptor.h"
#include "dil/datapoints/VectorDescriptor.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptors.h"
#include "system/Globals.h"
#include "system/Log.h"

namespace Tavo {

template <class T>
Descriptor const* CopyExchangerToExchangerConnection<T>::getDataType() {
    return DescriptorHelper<T>::getDescriptor();
}

namespace {

typedef Meta::TList<Modifiers::None, Modifiers::Copy, Modifiers::Scale, Modifiers::Saturation, Modifiers::Threshold>
    ModifierClasses;

template <class S, class D, class M>
class Creator : public ConnectionFactory::CreatorBase {
public:
    Connection* createConnection(ConnectionPoint const& source, ConnectionPoint const& destination,
                                 Modifiers::Modifier const& modifier, ConnectionGroup& group) override {
        return makeConnection<TypedConnection<S, D, M>>(source, destination, modifier, group);
    }
    Connection* createConsolidatedConnections(List<ConnectionPoint> const& sources,
                                              List<ConnectionPoint> const& destinations,
                                              Modifiers::Modifier const& modifier, ConnectionGroup& group) override {
        if (sources.isEmpty() || destinations.isEmpty()) return nullptr;
        return makeConnection<ConsolidatedConnection<S, D, M>>(sources, destinations, modifier, group);
    }
    // Exchanger-to-exchanger connections exist for (T, T, Copy) only.
    ExchangerToExchangerConnection* createExchangerToExchangerConnection(Connection& first,
                                                                         Connection& second) override {
        if constexpr (std::is_same_v<S, D> && std::is_same_v<M, Modifiers::Copy>) {
            ConnectionPoint from = second.rebuildDataPointFrom();
            ConnectionPoint to = first.rebuildDataPointTo();
            auto* made = makeConnection<CopyExchangerToExchangerConnection<S>>(first.getGroup(), second.getGroup());
            if (made == nullptr) return nullptr;
            if (!made->addLeg(from.instance.getData(), to.instance.getData(),
                              TypedConnectionStuff::valueCount(from, to))) {
                delete made;
                return nullptr;
            }
            return made;
        } else {
            (void)first;
            (void)second;
            return nullptr;
        }
    }
    ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
        List<ExchangerToExchangerConnection*> const& connections) override {
        if constexpr (std::is_same_v<S, D> && std::is_same_v<M, Modifiers::Copy>) {
            typedef CopyExchangerToExchangerConnection<S> Copying;
            if (connections.isEmpty() || connections[0] == nullptr) return nullptr;
            auto* made = makeConnection<Copying>(connections[0]->getSenderGroup(), connections[0]->getReceiverGroup());
            if (made == nullptr) return nullptr;
            for (ExchangerToExchangerConnection* c : connections) {
                Copying* typed = dynamic_cast<Copying*>(c);
                if (typed == nullptr || !made->appendLegs(typed->getLegs())) {
                    delete made;
                    return nullptr;
                }
            }
            return made;
        } else {
            (void)connections;
            return nullptr;
        }
    }
};

struct ForDestinationAndModifier {
    ConnectionFactoryRegistrator& registrator;
    bool& ok;
    template <class S, class D>
    struct PerModifier {
        ConnectionFactoryRegistrator& registrator;
        bool& ok;
        template <class M>
        void operator()() {
            // Never freed: the factory lives until the process ends.
            auto* creator = new (std::nothrow) Creator<S, D, M>();
            ok = creator != nullptr &&
                 registrator.add(DescriptorHelper<S>::getDescriptor(), DescriptorHelper<D>::getDescriptor(),
                                 M::getClassDescriptor(), creator) &&
                 ok;
        }
    };
    template <class S>
    struct PerDestination {
        ConnectionFactoryRegistrator& registrator;
        bool& ok;
        template <class D>
        void operator()() {
            Meta::ForEachTList<ModifierClasses>::apply(PerModifier<S, D>{registrator, ok});
        }
    };
    template <class S>
    void operator()() {
        Meta::ForEachTList<ValueTypes>::apply(PerDestination<S>{registrator, ok});
    }
};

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

BuiltInConnectionFactory::BuiltInConnectionFactory() {
    ConnectionFactoryRegistrator registrator(*this);
    bool ok = true;
    Meta::ForEachTList<ValueTypes>::apply(ForDestinationAndModifier{registrator, ok});
    Meta::ForEachTList<ValueTypes>::apply(ForRanges{registrator, ok});
    if (!ok) Log::error("ConnectionFactory: the built-in conversion matrix is incomplete (out of memory)");
}

bool BuiltInConnectionFactory::install() {
    if (Globals::get("GlobalConnectionFactory") != nullptr) return true;
    BuiltInConnectionFactory* made = new (std::nothrow) BuiltInConnectionFactory();
    if (made == nullptr) return false;
    void* registered = Globals::set("GlobalConnectionFactory", made);
    if (registered != made) delete made;
    return registered != nullptr;
}

bool BuiltInConnectionFactory::registrator = BuiltInConnectionFactory::install();

// Here, beside the matrix, so that every program that readies its factory links the matrix.
void ConnectionFactory::RegisterAllDataTypes() { getFactory().registerAllDataTypes(); }

}  // namespace Tavo
