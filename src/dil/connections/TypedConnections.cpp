#include "dil/connections/TypedConnections.h"

#include "framework/descriptors/DescriptorHelper.h"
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

}  // namespace

BuiltInConnectionFactory::BuiltInConnectionFactory() {
    ConnectionFactoryRegistrator registrator(*this);
    bool ok = true;
    Meta::ForEachTList<ValueTypes>::apply(ForDestinationAndModifier{registrator, ok});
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
