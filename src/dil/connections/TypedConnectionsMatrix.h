// The rows of the built-in conversion matrix (TypedConnections.h), one per source value type.
// A row is instantiated in the translation unit of its type family (floating, 64-, 32-, 16-,
// 8-bit integers, Char), so that no unit carries the whole matrix; the factory's constructor
// enters the rows in the value types' order. Internal to the connections folder.
#pragma once

#include "dil/connections/TypedConnections.h"
#include "framework/descriptors/DescriptorHelper.h"

namespace Tavo {

template <class T>
Descriptor const* CopyExchangerToExchangerConnection<T>::getDataType() {
    return DescriptorHelper<T>::getDescriptor();
}

namespace TypedConnectionStuff {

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

// Enters (S, D, M) for every destination value type D and modifier M; false when memory ran out
// (the entries that could be made are kept).
template <class S>
bool registerMatrixRow(ConnectionFactoryRegistrator& registrator) {
    bool ok = true;
    Meta::ForEachTList<ValueTypes>::apply([&]<class D>() {
        Meta::ForEachTList<ModifierClasses>::apply([&]<class M>() {
            // Never freed: the factory lives until the process ends.
            auto* creator = new (std::nothrow) Creator<S, D, M>();
            ok = creator != nullptr &&
                 registrator.add(DescriptorHelper<S>::getDescriptor(), DescriptorHelper<D>::getDescriptor(),
                                 M::getClassDescriptor(), creator) &&
                 ok;
        });
    });
    return ok;
}

// Rows instantiated elsewhere (one unit per type family).
extern template bool registerMatrixRow<F64>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<F32>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<U64>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<I64>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<U32>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<I32>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<U16>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<I16>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<U8>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<I8>(ConnectionFactoryRegistrator&);
extern template bool registerMatrixRow<Char>(ConnectionFactoryRegistrator&);

// Enters, for every value type, its ranges (vectors of 2 to 4, the large array) with None.
bool registerRangeConnections(ConnectionFactoryRegistrator& registrator);

}  // namespace TypedConnectionStuff
}  // namespace Tavo
