#include "dil/connections/ConnectionFactory.h"

#include "system/File.h"
#include "system/Globals.h"
#include "system/Log.h"
#include "system/Memory.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/Stringizer.h"

namespace Tavo {

namespace {
char const* const kFactoryKey = "GlobalConnectionFactory";

Path creatorLibraryPath() {
    String name = String("lib") + "PreCompiledConnectionFactoryLib" + ".so";
    String module = Path::getModulePath();
    if (module.isEmpty()) return Path(name);
    if (!module.endsWith("/")) module += "/";
    return Path(module + name);
}

// The creator library is looked for once per process, even when it fails.
bool& libraryTried() {
    static bool tried = false;
    return tried;
}
}  // namespace

Global<ConnectionFactory>& gConnectionFactory() {
    static Global<ConnectionFactory> holder(kFactoryKey);
    return holder;
}

Status initCustomConnectionFactory() {
    if (Globals::get(kFactoryKey) != nullptr) return STATUS_SUCCESS;
    if (libraryTried()) return STATUS_FAILURE;
    libraryTried() = true;
    Path path = creatorLibraryPath();
    if (!FileSystem::fileExists(path)) {
        Log::error("ConnectionFactory::initCustomConnectionFactory - library file not found -> %0", path);
        return STATUS_FAILURE;
    }
    // Only absolute paths inside the module folder load; a bare or relative name is refused there.
    Posix::Lib library;
    if (library.load(path) != STATUS_SUCCESS) {
        Log::error("ConnectionFactory::initCustomConnectionFactory - Unable to load library -> %0", path);
        return STATUS_FAILURE;
    }
    if (Globals::get(kFactoryKey) != nullptr) return STATUS_SUCCESS;
    return Log::report(STATUS_FAILURE, "initCustomConnectionFactory()", "Status initCustomConnectionFactory()",
                       "ConnectionFactory", 52,
                       String::format("the connection library %0 loaded but registered no connection factory", path));
}

ConnectionFactory::~ConnectionFactory() {
    for (auto& byDestination : mTypeCreators) {
        if (byDestination.value == nullptr) continue;
        for (auto& byModifier : *byDestination.value) delete byModifier.value;
        delete byDestination.value;
    }
}

ConnectionFactory& ConnectionFactory::getFactory() {
    if (initCustomConnectionFactory() != STATUS_SUCCESS)
        (void)Log::report(STATUS_FAILURE, "initCustomConnectionFactory", "ConnectionFactory& ConnectionFactory::getFactory()",
                          "ConnectionFactory", 66,
                          "the precompiled connection library is not available: this process uses an empty "
                          "connection factory");
    // The registered factory, or a new empty one registered under the key.
    ConnectionFactory* factory = gConnectionFactory().get();
    if (factory == nullptr) {
        // Only when no memory is left: an empty factory of last resort, never freed.
        static ConnectionFactory lastResort;
        return lastResort;
    }
    return *factory;
}

ConnectionFactory::CreatorBase* ConnectionFactory::getCreator(Descriptor const* source, Descriptor const* destination,
                                                              Descriptor const* modifierClass) const {
    if (source == nullptr || destination == nullptr || modifierClass == nullptr) {
        Log::debug("ConnectionFactory::getCreator - Bad descriptor type");
        return nullptr;
    }
    char const* const missing = "ConnectionFactory::getCreator - DataPoint with %0 type";
    TypeCreator* const* byDestination = mTypeCreators.findValue(source);
    if (byDestination == nullptr || *byDestination == nullptr) {
        Log::debug(missing, source->getClassName());
        return nullptr;
    }
    TypePairCreator* const* byModifier = (*byDestination)->findValue(destination);
    if (byModifier == nullptr || *byModifier == nullptr) {
        Log::debug(missing, destination->getClassName());
        return nullptr;
    }
    CreatorBase* const* creator = (*byModifier)->findValue(modifierClass);
    if (creator == nullptr || *creator == nullptr) {
        Log::debug(missing, modifierClass->getClassName());
        return nullptr;
    }
    return *creator;
}

ConnectionFactory::TypeCreator* ConnectionFactory::createTypeCreator(Descriptor const* source) {
    if (TypeCreator** found = mTypeCreators.findValue(source)) return *found;
    void* place = createNew(sizeof(TypeCreator), 1, "ConnectionFactory Type Creator", __FILE__, __LINE__);
    if (place == nullptr) return nullptr;
    TypeCreator* made = ::new (place) TypeCreator();
    if (mTypeCreators.insertItem(source, made) == nullptr) {
        made->~TypeCreator();
        ::operator delete(place);
        return nullptr;
    }
    return made;
}

ConnectionFactory::TypePairCreator* ConnectionFactory::createTypePairCreator(Descriptor const* source,
                                                                            Descriptor const* destination) {
    TypeCreator* byDestination = createTypeCreator(source);
    if (byDestination == nullptr) return nullptr;
    if (TypePairCreator** found = byDestination->findValue(destination)) return *found;
    void* place = createNew(sizeof(TypePairCreator), 1, "ConnectionFactory Type Pair Creator", __FILE__, __LINE__);
    if (place == nullptr) return nullptr;
    TypePairCreator* made = ::new (place) TypePairCreator();
    if (byDestination->insertItem(destination, made) == nullptr) {
        made->~TypePairCreator();
        ::operator delete(place);
        return nullptr;
    }
    return made;
}

bool ConnectionFactoryRegistrator::add(Descriptor const* source, Descriptor const* destination,
                                       Descriptor const* modifierClass, ConnectionFactory::CreatorBase* creator) {
    ConnectionFactory::TypePairCreator* byModifier = mFactory.createTypePairCreator(source, destination);
    return byModifier != nullptr && byModifier->insertItem(modifierClass, creator) != nullptr;
}

Connection* ConnectionFactory::createConnection(ConnectionPoint const& source, ConnectionPoint const& destination,
                                                Modifiers::Modifier const& modifier, ConnectionGroup& group) {
    ConnectionFactory& factory = getFactory();
    Descriptor const* from = source.instance.getType();
    Descriptor const* to = destination.instance.getType();
    Descriptor const* how = modifier.getDescriptor();
    if (CreatorBase* creator = factory.getCreator(from, to, how))
        return creator->createConnection(source, destination, modifier, group);
    if (from && to && how)
        Log::error("Cannot create connection for %0 to %1 using %2", from->getClassName(), to->getClassName(),
                       how->getClassName());
    else
        Log::error("Cannot create connection with null descriptors");
    return nullptr;
}

Connection* ConnectionFactory::createConsolidatedConnections(List<ConnectionPoint> const& sources,
                                                             List<ConnectionPoint> const& destinations,
                                                             Modifiers::Modifier const& modifier,
                                                             ConnectionGroup& group) {
    ConnectionFactory& factory = getFactory();
    if (sources.isEmpty() || destinations.isEmpty()) return nullptr;
    Descriptor const* from = sources[0].instance.getType();
    Descriptor const* to = destinations[0].instance.getType();
    Descriptor const* how = modifier.getDescriptor();
    if (CreatorBase* creator = factory.getCreator(from, to, how))
        return creator->createConsolidatedConnections(sources, destinations, modifier, group);
    if (from && to && how)
        Log::error("Cannot create consolidated connection for %0 to %1 using %2", from->getClassName(),
                       to->getClassName(), how->getClassName());
    return nullptr;
}

ExchangerToExchangerConnection* ConnectionFactory::createExchangerToExchangerConnection(ConnectionPoint const& point,
                                                                                        Connection& first,
                                                                                        Connection& second) {
    ConnectionFactory& factory = getFactory();
    Descriptor const* type = point.instance.getType();
    if (CreatorBase* creator = factory.getCreator(type, type, Modifiers::Copy::getClassDescriptor()))
        return creator->createExchangerToExchangerConnection(first, second);
    Log::error("Cannot create exchanger to exchanger connection for %0",
                   type ? type->getClassName() : String("(no type)"));
    return nullptr;
}

ExchangerToExchangerConnection* ConnectionFactory::createConsolidatedExchangerToExchangerConnections(
    List<ExchangerToExchangerConnection*> const& connections) {
    ConnectionFactory& factory = getFactory();
    if (connections.isEmpty() || connections[0] == nullptr) return nullptr;
    Descriptor const* type = connections[0]->getDataType();
    if (CreatorBase* creator = factory.getCreator(type, type, Modifiers::Copy::getClassDescriptor()))
        return creator->createConsolidatedExchangerToExchangerConnections(connections);
    Log::error("Cannot create exchanger to exchanger connection for %0",
                   type ? type->getClassName() : String("(no type)"));
    return nullptr;
}

}  // namespace Tavo
