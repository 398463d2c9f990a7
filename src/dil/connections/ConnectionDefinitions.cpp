#include "dil/connections/ConnectionDefinitions.h"

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/PathDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/reflection/ClassDescriptor.h"
#include "system/File.h"
#include "system/Log.h"

bool ConnectionDefinition::registrator = ConnectionDefinition::getClassDescriptor() != nullptr;
// The list is the file's top object: decoders look it up by name.
bool SyncExchangerConnections::registrator =
    SyncExchangerConnections::getClassDescriptor() != nullptr &&
    DescriptorHelper<SyncExchangerConnectionsList>::getDescriptor() != nullptr &&
    DescriptorHelper<List<ConnectionDefinition> >::getDescriptor() != nullptr;

ConnectionDefinition::ConnectionDefinition(ConnectionDefinition const& other)
    : dataInProcess(other.dataInProcess), dataInExchanger(other.dataInExchanger), modifier(other.modifier.release()) {}

SyncExchangerConnections::SyncExchangerConnections(SyncExchangerConnections const& other)
    : id(other.id), configFile(other.configFile), inputs(other.inputs), outputs(other.outputs) {}

SyncExchangerConnections& SyncExchangerConnections::operator=(SyncExchangerConnections const& other) {
    if (this == &other) return *this;
    inputs.clear();
    outputs.clear();
    id = other.id;
    configFile = other.configFile;
    for (ConnectionDefinition const& d : other.inputs) inputs.pushBackItem(d);
    for (ConnectionDefinition const& d : other.outputs) outputs.pushBackItem(d);
    return *this;
}

Descriptor const* ConnectionDefinition::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ConnectionDefinition>("ConnectionDefinition", nullptr, [](GenericDescriptor<ConnectionDefinition>& d) {
        d.addField("dataInProcess", &ConnectionDefinition::dataInProcess);
        d.addField("dataInExchanger", &ConnectionDefinition::dataInExchanger);
        d.Descriptor::addField("modifier", Tavo::Modifiers::getModifierPtrDescriptor(),
                               TavoMemberOffset(&ConnectionDefinition::modifier));
    });
}

Descriptor const* SyncExchangerConnections::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<SyncExchangerConnections>(
        "SyncExchangerConnections", nullptr, [](GenericDescriptor<SyncExchangerConnections>& d) {
            d.addField("id", &SyncExchangerConnections::id);
            d.addField("configFile", &SyncExchangerConnections::configFile);
            d.addField("inputs", &SyncExchangerConnections::inputs);
            d.addField("outputs", &SyncExchangerConnections::outputs);
        });
}

SyncExchangerConnectionsList* loadConnectionsFile(Path const& path, String const& format) {
    SyncExchangerConnectionsList* list = InstanceLoader<SyncExchangerConnectionsList>::loadFromFile(path, format);
    if (list == nullptr && FileSystem::fileExists(path))
        Log::error("Connections file %0 (%1) holds no list of exchanger connections that can be read", path, format);
    return list;
}
