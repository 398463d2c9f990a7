#include "infrastructure/services/Services.h"

#include "framework/formats/ObjectLoader.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/Posix.h"

namespace {
char const* const kSource = "ComponentCommon/Infrastructure/Services";
}

bool Services::registrator = Services::getClassDescriptor() != nullptr;

Services::Services() { transient = true; }

Descriptor const* Services::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* Services::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Services>("Services", &Object::getClassDescriptor, [](GenericDescriptor<Services>& d) {
        // The loaded plug-ins: not written from outside (OutsideWrites.h).
        d.addField("plugins", &Services::plugins).structural = true;
        d.addField("mainService", &Services::mainService);
    });
}

Path Services::getBaseFolder() const { return Path::getModulePath() + "Services"; }

Path Services::getPreviousListPath() const { return Path::getModulePath() + "services.tavo"; }

Status Services::initialize(bool noAutorun)
{
    Path module = Path::getModulePath();
    // Never the current folder: plug-in code comes only from the configured installation.
    if (module.isEmpty() || !module.isAbsolute())
        return Log::report(STATUS_FAILURE, String::format("No services are loaded: the program's folder \"%0\" is not "
                                                          "an absolute path",
                                                          module));
    baseFolder = getBaseFolder();
    previousListPath = getPreviousListPath();
    Log::debug("Loading services from \"%0\"", baseFolder);
    if (identifyPlugins() == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "identifyPlugins()", "Status Services::initialize(bool)", kSource, 128,
                           String::format("the services in %0 could not be listed", baseFolder));
    if (!noAutorun) startAutorun();
    return STATUS_SUCCESS;
}

Status Services::preload()
{
    if (initialize(true) == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "initialize(true)", "Status Services::preload()", kSource, 24,
                           "no service is preloaded");
    for (Link<Plugin> const& link : plugins) {
        Plugin* plugin = link.edit();
        if (plugin == nullptr) continue;
        if (plugin->preload() == STATUS_FAILURE)
            return Log::report(STATUS_FAILURE, "plugin->preload()", "Status Services::preload()", kSource, 28,
                               String::format("the plug-in %0 could not be preloaded", plugin->getPluginName()));
    }
    return STATUS_SUCCESS;
}

Status Services::uninitialize()
{
    for (Link<Plugin> const& link : plugins) {
        Plugin* plug = link.edit();
        if (plug == nullptr) continue;
        if (isKeptAtShutdown(plug)) continue;
        if (plug->unload() == STATUS_FAILURE)
            return Log::report(STATUS_FAILURE, "plug->unload()", "Status Services::uninitialize()", kSource, 147,
                               String::format("the services are not all stopped: the plug-in %0 did not unload",
                                              plug->getPluginName()));
    }
    return STATUS_SUCCESS;
}

bool Services::isKeptAtShutdown(Plugin const* record)
{
    String const& name = record->getPluginName();
    return name.contains(String("LogRT")) || name.contains(String("DataAcquisition"));
}

Status Services::stopRemaining()
{
    // Two passes: everything but the logger, then the logger, which may log the others' stops.
    for (int pass = 0; pass < 2; ++pass) {
        for (Link<Plugin> const& link : plugins) {
            Plugin* plug = link.edit();
            if (plug == nullptr || !isKeptAtShutdown(plug)) continue;
            if (plug->getPluginName().contains(String("LogRT")) != (pass == 1)) continue;
            if (plug->unload() == STATUS_FAILURE)
                return Log::report(STATUS_FAILURE, String::format("The services are not all stopped: the plug-in %0 did "
                                                                  "not unload",
                                                                  plug->getPluginName()));
        }
    }
    return STATUS_SUCCESS;
}

Status Services::startAutorun()
{
    for (Link<Plugin> const& link : plugins)
        if (Plugin* plugin = link.edit()) plugin->startAutorun();
    return STATUS_SUCCESS;
}

Service* Services::getService(String const& name)
{
    List<String> parts;
    name.splitString('/', parts);
    String first = parts.getCount() > 0 ? parts[0] : String();
    Name key(String::format("%0/%1", getName().getFullName(), first));
    int i = plugins.findIndexOf(key);
    if (i < 0) {
        Log::debug("Service %0 not found", name);
        return nullptr;
    }
    Plugin* record = plugins.getBegin()[i].edit();
    if (record == nullptr || record->loadLib() == STATUS_FAILURE) return nullptr;
    if (parts.getCount() < 2) return nullptr;
    ServiceInfo* info = record->getServiceInfo(parts[1]);
    if (info == nullptr) return nullptr;
    bool first_get = info->onGet();
    if (info->getInstance() == nullptr) info->initializeInstance(false);
    if (first_get) Log::debug("Service %0 found", name);
    return info->getInstance();
}

Status Services::identifyPlugins()
{
    String extension = Posix::getLibExtension();
    for (Tavo::Folder::Iterator it(baseFolder, Tavo::Folder::Iterator::FILES); it.isOk() && !it.isEnd(); it.next()) {
        Path path = it.getPath();
        if (!it.isFile() || !path.endsWith(extension)) continue;
        String pluginName;
        getPluginName(path, pluginName);
        insertLink(createPlugin(pluginName, path));
    }
    return STATUS_SUCCESS;
}

void Services::insertLink(Plugin* record)
{
    if (record == nullptr) return;
    if (plugins.findIndexOf(record->getName()) >= 0) return;
    plugins.insertItem(Link<Plugin>(record));
}

Plugin* Services::createPlugin(String const& pluginName, Path const& libraryFile)
{
    Plugin* record = new (std::nothrow) Plugin();
    if (record == nullptr) return nullptr;
    record->parent = this;
    record->setName(Name(pluginName));
    record->setLibPath(libraryFile);
    if (record->getInfos() == STATUS_FAILURE) {
        // Its record stays (a failed load is not tried again), out of every lookup.
        Log::warning("Plug-in \"%0\" (%1) is not used: it could not be loaded or could not describe its services",
                     pluginName, libraryFile);
        return nullptr;
    }
    Log::debug("  Plugin \"%0\": services informations retrieved", pluginName);
    return record;
}

Status Services::appendService(Path const& libraryFile)
{
    if (!libraryFile.endsWith(Posix::getLibExtension())) return STATUS_FAILURE;
    String pluginName;
    getPluginName(libraryFile, pluginName);
    insertLink(createPlugin(pluginName, libraryFile));
    return STATUS_SUCCESS;
}

Status Services::removeService(String const& text)
{
    if (text.contains(String("LogRT"))) {
        Log::error("Cannot remove logger");
        return STATUS_FAILURE;
    }
    Plugin* plug = nullptr;
    for (Link<Plugin> const& link : plugins) {
        Plugin* candidate = link.edit();
        if (candidate != nullptr && candidate->getPluginName().contains(text)) {
            plug = candidate;
            break;
        }
    }
    if (plug == nullptr) {
        Log::error("Did not find %0 service", text);
        return STATUS_FAILURE;
    }
    if (plug->unload() == STATUS_FAILURE)
        return Log::report(STATUS_FAILURE, "plug->unload()", "Status Services::removeService(const String &)", kSource,
                           65, String::format("the service %0 was not removed: its plug-in did not unload", text));
    Log::debug("Removing %0 service", text);
    return plugins.removeItem(plug->getName()) ? STATUS_SUCCESS : STATUS_FAILURE;
}

Services* Services::getPreviousList()
{
    if (!FileSystem::fileExists(previousListPath)) return new (std::nothrow) Services();
    Objects scratch;
    Context context(&scratch);
    Object const* loaded = ObjectLoader::loadWithDecoder(previousListPath, &context);
    if (loaded == nullptr) return nullptr;
    Object* top = loaded->edit();
    if (top->getAsObject(getClassDescriptor()) == nullptr) {
        top->unregisterFromRoot();
        delete top;
        return nullptr;
    }
    return static_cast<Services*>(top);
}

bool Services::isUpToDate(Plugin* record) const
{
    if (record == nullptr) return false;
    DateTime now;
    if (FileSystem::getModificationTime(record->getLibPath(), now) == STATUS_FAILURE) return false;
    return now == record->libFileTime;
}

void Services::updatePlugin(Plugin* record, Path const& libraryFile)
{
    if (record == nullptr) return;
    record->libPath = libraryFile;
    record->updateInfos();
}

void Services::getPluginName(Path const& libraryFile, String& name)
{
    String base = libraryFile.getFilenameWithoutExtension();
    name = base.getCount() > 3 ? base.mid(3) : String();
}

Status Services::createUnder(Objects* root, Services*& made)
{
    made = new (std::nothrow) Services();
    if (made == nullptr) return STATUS_FAILURE;
    made->parent = root;
    made->setName(Name("services"));
    return made->initialize(false);
}
