// Tavo::ConnectionFactory: turns two connection points and a modifier into a typed connection,
// and connections into one exchanger-to-exchanger connection. It finds the creator for (source
// value type, destination value type, modifier class), three binary searches over sorted vectors
// keyed by descriptor identity (never by name), and hands the request to it.
//
// One factory per process, in Globals under "GlobalConnectionFactory" (the first module that
// registers wins). This program registers its built-in conversion matrix there at start-up
// (TypedConnections.h). When nothing is registered at the first use, the creator library
// "libPreCompiledConnectionFactoryLib.so" is loaded from the module folder only (absolute,
// checked path: Posix::Lib); when it is absent or registers nothing, an empty factory serves and
// every creation fails with a logged message.
// Thread-safety: the maps are written while creators register (start-up), then only read; the
// entry points may run on any thread. Creation allocates; nothing here runs on the real-time path.
// Ownership: connections made belong to the caller; the factory, maps and creators live until exit.
#pragma once

#include "dil/connections/Connection.h"
#include "system/Global.h"
#include "system/List.h"
#include "system/ListMap.h"

class Descriptor;

namespace Tavo {

class ConnectionFactory {
public:
    class CreatorBase {
    public:
        virtual ~CreatorBase() {}
        virtual Connection* createConnection(ConnectionPoint const& source, ConnectionPoint const& destination,
                                             Modifiers::Modifier const& modifier, ConnectionGroup& group) = 0;
        virtual Connection* createConsolidatedConnections(List<ConnectionPoint> const& sources,
                                                          List<ConnectionPoint> const& destinations,
                                                          Modifiers::Modifier const& modifier,
                                                          ConnectionGroup& group) = 0;
        virtual ExchangerToExchangerConnection* createExchangerToExchangerConnection(Connection& first,
                                                                                     Connection& second) = 0;
        virtual ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
            List<ExchangerToExchangerConnection*> const& connections) = 0;
    };

    typedef ListMap<Descriptor const*, CreatorBase*> TypePairCreator;
    typedef ListMap<Descriptor const*, TypePairCreator*> TypeCreator;

    ConnectionFactory() {}
    // Frees the inner maps (never the creators, which the registration side owns). The
    // process-wide factory is never destroyed.
    virtual ~ConnectionFactory();
    ConnectionFactory(ConnectionFactory const&) = delete;
    ConnectionFactory& operator=(ConnectionFactory const&) = delete;

    // Fills the maps; the base does nothing.
    virtual void registerAllDataTypes() {}

    // The process-wide factory (tries the creator library once when none is registered).
    static ConnectionFactory& getFactory();
    // Lets the process-wide factory fill its maps; called while the exchange manager initialises.
    static void RegisterAllDataTypes();

    // The new connection, null (logged) when no creator fits or a descriptor is missing.
    static Connection* createConnection(ConnectionPoint const& source, ConnectionPoint const& destination,
                                        Modifiers::Modifier const& modifier, ConnectionGroup& group);
    // One connection doing source i to destination i for every i; both lists non-empty.
    static Connection* createConsolidatedConnections(List<ConnectionPoint> const& sources,
                                                     List<ConnectionPoint> const& destinations,
                                                     Modifiers::Modifier const& modifier, ConnectionGroup& group);
    // From an output connection (first) and an input connection (second) of the point's type.
    static ExchangerToExchangerConnection* createExchangerToExchangerConnection(ConnectionPoint const& point,
                                                                                Connection& first,
                                                                                Connection& second);
    static ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
        List<ExchangerToExchangerConnection*> const& connections);

    // The creator for the triple, null when any descriptor is null or none is registered.
    CreatorBase* getCreator(Descriptor const* source, Descriptor const* destination,
                            Descriptor const* modifierClass) const;
    // Find-or-create of the inner maps, for registration; null when memory runs out.
    TypeCreator* createTypeCreator(Descriptor const* source);
    TypePairCreator* createTypePairCreator(Descriptor const* source, Descriptor const* destination);

    int getSourceTypeCount() const { return mTypeCreators.getCount(); }

private:
    friend class ConnectionFactoryRegistrator;
    ListMap<Descriptor const*, TypeCreator*> mTypeCreators;
};

// For the registration side: fills a factory.
class ConnectionFactoryRegistrator {
public:
    explicit ConnectionFactoryRegistrator(ConnectionFactory& factory) : mFactory(factory) {}
    // Enters the creator for the triple; false when memory runs out. A present entry is kept.
    bool add(Descriptor const* source, Descriptor const* destination, Descriptor const* modifierClass,
             ConnectionFactory::CreatorBase* creator);

private:
    ConnectionFactory& mFactory;
};

// 0 when a factory is registered (after loading the creator library when needed), else -1 (logged).
Status initCustomConnectionFactory();
Global<ConnectionFactory>& gConnectionFactory();

}  // namespace Tavo
