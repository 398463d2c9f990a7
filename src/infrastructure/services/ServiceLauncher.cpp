#include "infrastructure/services/ServiceLauncher.h"

#include "framework/formats/ObjectLoader.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "infrastructure/execution/MainExecution.h"
#include "infrastructure/services/ServiceHost.h"
#include "infrastructure/services/Services.h"
#include "system/Log.h"
#include "system/Thread.h"

bool ServiceLauncherSettings::registrator = ServiceLauncherSettings::getClassDescriptor() != nullptr;

Descriptor const* ServiceLauncherSettings::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* ServiceLauncherSettings::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<ServiceLauncherSettings>("ServiceLauncherSettings", &Object::getClassDescriptor,
                                              [](GenericDescriptor<ServiceLauncherSettings>& d) {
                                                  d.addField("serviceToRun", &ServiceLauncherSettings::serviceToRun);
                                                  d.addField("dataPath", &ServiceLauncherSettings::dataPath);
                                              });
}

Status ServiceLauncher::launch(ServiceHost* root, Path const& settingsFile)
{
    String serviceToRun;
    Path dataPath;
    bool read = false;
    {
        Objects scratch;
        Context context(&scratch);
        Object const* loaded = ObjectLoader::loadWithDecoder(settingsFile, &context);
        if (loaded != nullptr) {
            Object* top = loaded->edit();
            if (top->getAsObject(ServiceLauncherSettings::getClassDescriptor()) != nullptr) {
                ServiceLauncherSettings const* settings = static_cast<ServiceLauncherSettings const*>(top);
                serviceToRun = settings->serviceToRun;
                dataPath = settings->dataPath;
                read = true;
            }
            // The loaded object is the caller's: nothing keeps it beyond the values read.
            top->unregisterFromRoot();
            delete top;
        }
    }
    if (!read) {
        Log::debug("Unable to read '%0'", settingsFile);
        return STATUS_FAILURE;
    }
    if (serviceToRun.isEmpty()) {
        Log::debug("nothing to start");
        return STATUS_FAILURE;
    }
    if (dataPath.isEmpty()) {
        Log::debug("no data path");
        return STATUS_FAILURE;
    }
    return launch(root, dataPath, serviceToRun);
}

Status ServiceLauncher::launch(ServiceHost* root, Path const& dataFolder, String const& serviceName)
{
    if (root == nullptr) {
        Log::debug("no root");
        return STATUS_FAILURE;
    }
    Path::setDataPath(dataFolder);
    Service* service = root->getServiceInstance(serviceName);
    Object* asMain = service ? service->editAsObject(Tavo::MainExecution::getClassDescriptor()) : nullptr;
    Tavo::MainExecution* mainExec = asMain ? dynamic_cast<Tavo::MainExecution*>(asMain) : nullptr;
    if (mainExec == nullptr) {
        Log::debug("unable to start");
        return STATUS_FAILURE;
    }
    Services* services = root->getServices();
    if (services) services->mainService = mainExec;
    while (mainExec->getRunning()) {
        if (mainExec->update() == STATUS_FAILURE) {
            // The check's own line carries nothing more; what it means for the launch follows on its own.
            Log::report(STATUS_FAILURE, "mainExec->update()",
                        "Status ServiceLauncher::launch(Root *, const Path &, const String &)",
                        "ComponentCommon/Infrastructure/ServiceLauncher", 40);
            return Log::report(STATUS_FAILURE, "The main service's update failed: the launcher stops");
        }
        Thread::sleep(100);
    }
    mainExec->uninitialize();
    if (services) services->mainService = nullptr;
    return STATUS_SUCCESS;
}
