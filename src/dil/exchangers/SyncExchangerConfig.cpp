#include "dil/exchangers/SyncExchangerConfig.h"

#include "dil/exchangers/ExchangerEnum.h"
#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Instance.h"
#include "framework/reflection/MethodCaller.h"
#include "system/Log.h"

bool SyncExchangerFileToTransferStep::registrator = SyncExchangerFileToTransferStep::getClassDescriptor() != nullptr;
bool SyncExchangerFileToTransfer::registrator = SyncExchangerFileToTransfer::getClassDescriptor() != nullptr;

Descriptor const* SyncExchangerFileToTransferStep::getClassDescriptor() {
    return ExchangerEnumDescriptor<SyncExchangerFileToTransferStep>::getInstance("SyncExchangerFileToTransferStep",
                                                                                 TypeDeclaration);
}

Descriptor const* SyncExchangerFileToTransfer::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<SyncExchangerFileToTransfer>(
        "SyncExchangerFileToTransfer", &Object::getClassDescriptor,
        [](GenericDescriptor<SyncExchangerFileToTransfer>& d) {
            d.addField("mFilePath", &SyncExchangerFileToTransfer::mFilePath).transient = true;
            d.addField("mStep", &SyncExchangerFileToTransfer::mStep).transient = true;
        });
}

namespace {
// The source name that this unit's failed-check reports carry.
char const* const kConfigSource = "ComponentCommon/DIL/SyncExchangerLib/SyncExchangerConfig";
}  // namespace

namespace Tavo {

bool SyncExchangerConfig::registrator = SyncExchangerConfig::getClassDescriptor() != nullptr;

SyncExchangerConfig::SyncExchangerConfig() : syncExchangerMonitoring(false), isValid(false) {}

SyncExchangerConfig::SyncExchangerConfig(SyncExchangerConfig const& other)
    : Object(other),
      configFile(other.configFile),
      syncExchangerMonitoring(other.syncExchangerMonitoring),
      mPropertyModifierFieldChanged(other.mPropertyModifierFieldChanged),
      isValid(other.isValid) {}

SyncExchangerConfig& SyncExchangerConfig::operator=(SyncExchangerConfig const& other) {
    if (this == &other) return *this;
    Object::operator=(other);
    mPropertyModifierFieldChanged = other.mPropertyModifierFieldChanged;
    configFile = other.configFile;
    syncExchangerMonitoring = other.syncExchangerMonitoring;
    isValid = other.isValid;
    return *this;
}

SyncExchangerConfig::~SyncExchangerConfig() {}

Descriptor const* SyncExchangerConfig::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<SyncExchangerConfig>(
        "Tavo::SyncExchangerConfig", &Object::getClassDescriptor, [](GenericDescriptor<SyncExchangerConfig>& d) {
            d.addField("isValid", &SyncExchangerConfig::isValid).transient = true;
            d.addField("syncExchangerMonitoring", &SyncExchangerConfig::syncExchangerMonitoring).transient = true;
            d.addMethod("getHelpPath", MethodBuilder::create(&SyncExchangerConfig::getHelpPath));
            d.addMethod("getErrorList", MethodBuilder::create(&SyncExchangerConfig::getErrorList));
        });
}

Status SyncExchangerConfig::validate(List<String>*) const { return STATUS_SUCCESS; }

void SyncExchangerConfig::getFilesToTransfer(List<SyncExchangerFileToTransfer>&) const {}

void SyncExchangerConfig::getEnvironmentVariable(ListMap<String, String>&) const {}

Status SyncExchangerConfig::getHelpPath(String* helpPath) {
    if (helpPath == nullptr)
        return Log::report(STATUS_FAILURE, "helpPath", "Status Tavo::SyncExchangerConfig::getHelpPath(String *)",
                           kConfigSource, 26);
    *helpPath = "no_help";
    return STATUS_SUCCESS;
}

Status SyncExchangerConfig::getErrorList(List<String>* errors) {
    if (errors == nullptr)
        return Log::report(STATUS_FAILURE, "errors",
                           "Status Tavo::SyncExchangerConfig::getErrorList(List<String> *)", kConfigSource, 32);
    // Callers learn of problems from the list; a failing validate is still logged.
    if (validate(errors) != STATUS_SUCCESS) Log::debug("%0: validation reported errors", getName());
    return STATUS_SUCCESS;
}

void SyncExchangerConfig::propertyModifierChanged(Instance const& instance, Field const&) {
    Descriptor const* type = instance.getType();
    if (type == nullptr || !type->isADescriptor(getClassDescriptor())) return;
    if (instance.getData() == nullptr) return;
    // The instance's data is the most derived object; its class derives from this one.
    Object* object = static_cast<Object*>(instance.getData());
    SyncExchangerConfig* config = dynamic_cast<SyncExchangerConfig*>(object);
    if (config == nullptr) return;
    if (config->mPropertyModifierFieldChanged.isValid()) (void)config->mPropertyModifierFieldChanged();
}

bool SyncExchangerConfig::isDynamicPropertyTreeChanger() const {
    Descriptor const* own = getDescriptor();
    return own != nullptr && own->hasFieldWithChangeCallback();
}

void SyncExchangerConfig::setPropertyTreeFieldChangedCallback(Delegate<Status()> const& callback) {
    mPropertyModifierFieldChanged = callback;
}

}  // namespace Tavo
