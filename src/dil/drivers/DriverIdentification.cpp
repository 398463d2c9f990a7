/*
 * Finds, loads and questions driver libraries through a shared registry of identifiers keyed by
 * driver name. Loading a library is expected to add its entry, so code that needs a driver loads
 * it and then looks the name up again. Local queries go through findLoading, which loads on demand
 * until loadAllDrivers has completed a scan; the listing methods only read what is registered. The
 * identifier then supplies the configuration class or fills a property tree, which is returned as
 * JSON. The remote variants first turn text, or a named object of another process, into a local
 * configuration.
 */
#include "dil/drivers/DriverIdentification.h"

#include "dil/exchangers/SyncExchangerConfig.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Memento.h"
#include "framework/reflection/NotificationCenter.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/TypedArgument.h"
#include "dil/exchangers/RemoteCopy.h"
#include "system/File.h"
#include "system/Guid.h"
#include "system/Log.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/StringStream.h"

namespace Driver {

// These initialisers run during static initialisation, so both descriptors are created without
// waiting for a first user. The caches are function-local statics made on the first call, so this
// doesn't depend on the order in which other files are initialised.
bool DriverIdentifierBase::registrator = DriverIdentifierBase::getClassDescriptor() != nullptr;
bool DriverIdentification::registrator = DriverIdentification::getClassDescriptor() != nullptr;

Descriptor const* DriverIdentifierBase::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<DriverIdentifierBase>("::Driver::DriverIdentifierBase", nullptr);
}

Descriptor const* DriverIdentification::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<DriverIdentification>("::Driver::DriverIdentification", &Object::getClassDescriptor);
}

DriverIdentification::DriverIdentification() : mAllDriversLoaded(false) {}

DriverIdentification::~DriverIdentification() {}

namespace {

// A name may only name a file of the Drivers folder.
bool isAcceptableName(String const& name) {
    if (name.isEmpty() || name.contains(String("/"))) {
        Log::error("Invalid driver name (%0)", name);
        return false;
    }
    return true;
}

Path driversFolder() { return Path::getModulePath() + "Drivers"; }

// With the extension .so, the name Foo gives Drivers/libFoo.so under the module folder;
// loadAllDrivers undoes this mapping to get names from files.
Path libraryPath(String const& name) {
    String file("lib");
    file += name;
    file += Posix::getLibExtension();
    return driversFolder() + file;
}

// A library that loads but never registers its name is loaded at most this many times more.
constexpr int MAX_REGISTRATION_RETRIES = 1;

}  // namespace

// Success means that the library was loaded, not that it registered the name; findLoading does its
// own lookup afterwards. Nothing here checks for an existing registration, so callers that want to
// skip a load look first.
Status DriverIdentification::loadDriver(String const& name) {
    if (!isAcceptableName(name)) return STATUS_FAILURE;
    Path path = libraryPath(name);
    if (!FileSystem::fileExists(path)) {
        Log::error("No library found at %0", path);
        return STATUS_FAILURE;
    }
    Posix::Lib library;
    if (library.load(path) != STATUS_SUCCESS) {
        // The loader's reason is otherwise logged only at the detail level.
        Log::error("Failed to load driver %0: %1", name, library.getError());
        return STATUS_FAILURE;
    }
    if (DriverRegistry* registry = driverRegistry()) {
        DriverIdentifierBase** entry = registry->findValue(name);
        // The getter's first call creates and registers the configuration class descriptor.
        if (entry && *entry && (*entry)->mConfigClassDescriptorGetter.isValid())
            (void)(*entry)->mConfigClassDescriptorGetter();
    }
    Log::debug("%0 library loaded", name);
    return STATUS_SUCCESS;
}

// The flag makes this a one-time scan. A library that fails doesn't stop the loop; it turns the
// result of this call into a failure, while calls after a completed scan return success at once.
Status DriverIdentification::loadAllDrivers() {
    if (mAllDriversLoaded) return STATUS_SUCCESS;
    Status result = STATUS_SUCCESS;
    String extension = Posix::getLibExtension();
    Path folder = driversFolder();
    Tavo::Folder::Iterator entries(folder, Tavo::Folder::Iterator::FILES);
    // Only a folder that was read is done with: a missing one is scanned when it appears, and one
    // that cannot be read is an error each time it is asked for.
    if (!entries.isOk()) {
        if (!folder.isFolder()) {
            Log::debug("No Drivers folder %0 (yet): no driver loaded", folder);
            return STATUS_SUCCESS;
        }
        Log::error("Cannot read the Drivers folder %0: no driver loaded from it", folder);
        return STATUS_FAILURE;
    }
    for (; !entries.isEnd(); entries.next()) {
        if (!entries.isFile()) continue;
        Path path = entries.getPath();
        if (!path.endsWith(extension)) continue;
        // For libFoo.so the stem is libFoo and the name Foo. A bare lib.so has a stem of three
        // characters and would give an empty name, so it is skipped.
        String stem = path.getFilenameWithoutExtension();
        // Only "lib<name>.so" names a driver; other libraries of the folder are not drivers.
        if (!stem.beginsWith(String("lib")) || stem.getCount() <= 3) {
            Log::debug("%0 is not a driver library (no \"lib\" prefix); skipped", path);
            continue;
        }
        String name = stem.mid(3);
        DriverRegistry* registry = driverRegistry();
        if (registry && registry->findValue(name)) {
            Log::debug("%0 library already loaded", name);
            continue;
        }
        if (loadDriver(name) != STATUS_SUCCESS) result = STATUS_FAILURE;
    }
    // Set even when some libraries failed; from here on findLoading answers an unregistered name
    // with null and doesn't touch the disk.
    mAllDriversLoaded = true;
    return result;
}

Status DriverIdentification::getLoadedDrivers(List<String>& names) {
    names.clear();
    if (DriverRegistry* registry = driverRegistry())
        for (auto const& entry : *registry) names.pushBackItem(entry.index);
    return STATUS_SUCCESS;
}

Status DriverIdentification::getDriversWithUI(ListMap<String, String, LessThan<String>>& drivers) {
    drivers.clear();
    if (DriverRegistry* registry = driverRegistry()) {
        for (auto const& entry : *registry) {
            DriverIdentifierBase* identifier = entry.value;
            if (identifier == nullptr || !identifier->isConfigurableWithUI()) continue;
            // A UI driver without a configuration class is listed with an empty class name.
            Descriptor const* config = identifier->mConfigClassDescriptorGetter.isValid()
                                           ? identifier->mConfigClassDescriptorGetter()
                                           : nullptr;
            String className = config ? config->getClassName() : String();
            if (String* value = drivers.findValue(entry.index))
                *value = className;
            else
                drivers.insertItem(entry.index, className);
        }
    }
    // Announces this object once the map is filled. An unnamed or quenched object stays silent,
    // and the announcement's result doesn't affect the returned status.
    if (!getName().isEmpty() && !notificationQuench()) (void)NotificationCenter::announce(this);
    return STATUS_SUCCESS;
}

// A registered name returns at once, even if its stored identifier is null, so callers treat null
// as not found whichever way it arose.
DriverIdentifierBase* DriverIdentification::findLoading(String const& name) {
    DriverRegistry* registry = driverRegistry();
    if (registry == nullptr) return nullptr;
    DriverIdentifierBase** entry = registry->findValue(name);
    if (entry) return *entry;
    if (mAllDriversLoaded) return nullptr;
    // With MAX_REGISTRATION_RETRIES at 1, attempts 0 and 1 give at most two loads. Only a library
    // that loads without registering the name is tried again; a failed load ends the search at
    // once.
    for (int attempt = 0; attempt <= MAX_REGISTRATION_RETRIES; ++attempt) {
        if (loadDriver(name) != STATUS_SUCCESS) return nullptr;
        entry = registry->findValue(name);
        if (entry) return *entry;
    }
    Log::error("Library of driver %0 loaded but registered no driver of that name", name);
    return nullptr;
}

Status DriverIdentification::getDriverConfigClassDescriptor(String const& name, ObjectPtr* out) {
    if (out == nullptr)
        return Log::report(STATUS_FAILURE,
                           String::format("The configuration class of driver %0 was asked for with nowhere to put it", name));
    DriverIdentifierBase* identifier = findLoading(name);
    if (identifier == nullptr) return STATUS_FAILURE;
    // A driver without a valid getter isn't a failure: out receives a null pointer and the status
    // is success, so a caller must check both.
    Descriptor const* config =
        identifier->mConfigClassDescriptorGetter.isValid() ? identifier->mConfigClassDescriptorGetter() : nullptr;
    *out = ObjectPtr(static_cast<Object const*>(config));
    return STATUS_SUCCESS;
}

Status DriverIdentification::getLocalDriverProperties(String const& name, String const& treeName,
                                                      Tavo::SyncExchangerConfig const& config, String* out) {
    if (out == nullptr)
        return Log::report(STATUS_FAILURE,
                           String::format("The properties of driver %0 were asked for with nowhere to put them", name));
    DriverIdentifierBase* identifier = findLoading(name);
    if (identifier == nullptr) return STATUS_FAILURE;
    Tavo::Memento* tree = new (std::nothrow) Tavo::Memento();
    if (tree == nullptr) return STATUS_FAILURE;
    tree->parent = static_cast<Object const*>(this);
    String treeTitle = treeName.isEmpty() ? name + String("_PropertyTree") : treeName;
    (void)tree->setName(Name(treeTitle));
    identifier->fillPropertyTree(config, *tree);

    String text;
    Status saved = STATUS_FAILURE;
    {
        // This scope ends the serializer, stream and context before the tree they worked on is
        // deleted and before text is read.
        Serializer serializer;
        serializer.setFormat(Serializer::Format::JSON);
        serializer.setIndentation(Serializer::Indentation::NONE);
        StringStream stream(&text, 1024);
        Context context(this);
        saved = serializer.save(Instance(tree, tree->getDescriptor()), &stream, &context);
    }
    safeDelete(tree);
    // A text the encoder refused is no property tree: the caller keeps what it had.
    if (saved != STATUS_SUCCESS) {
        Log::error("Driver %0: its property tree %1 could not be written as JSON", name, treeTitle);
        return STATUS_FAILURE;
    }
    *out = text;
    return STATUS_SUCCESS;
}

Status DriverIdentification::getRemoteDriverProperties(String const& name, String const& treeName,
                                                       String const& configText, String* out) {
    DriverRegistry* registry = driverRegistry();
    if (registry == nullptr) return STATUS_FAILURE;
    // Loading comes before decoding because loadDriver also calls the configuration getter, which
    // registers the class; the decoder may need that class to build the object the text describes.
    if (registry->findValue(name) == nullptr && loadDriver(name) != STATUS_SUCCESS) {
        Log::error("Impossible to load the library %0", name);
        return STATUS_FAILURE;
    }
    String source(configText);
    StringStream stream(&source, 1024);
    Context context(this);
    Object* decoded = InstanceLoader<Object>::loadWithDecoder(static_cast<StreamProvider*>(&stream), &context);
    if (decoded == nullptr) return STATUS_FAILURE;
    Status status = STATUS_FAILURE;
    // The decoded object may be of another class, so its view as a SyncExchangerConfig can be
    // null; in that case nothing is written to out.
    auto* config = dynamic_cast<Tavo::SyncExchangerConfig*>(
        decoded->editAsObject(Tavo::SyncExchangerConfig::getClassDescriptor()));
    if (config == nullptr)
        Log::error("Driver %0: the configuration text holds no exchanger configuration", name);
    else
        status = getLocalDriverProperties(name, treeName, *config, out);
    // The pointer config was obtained from decoded, so decoded is deleted only after the
    // properties have been written.
    safeDelete(decoded);
    return status;
}

Status DriverIdentification::C37118Master_retrievePMUConfiguration(String const& configName, String const& first,
                                                                   String const& second, String const& third,
                                                                   String* copyName, String* message) {
    if (copyName == nullptr || message == nullptr)
        return Log::report(STATUS_FAILURE, String::format("The PMU configuration of %0 was asked for with nowhere "
                                                          "to put the copy's name or the answer", configName));
    if (loadDriver(String("C37118Master")) != STATUS_SUCCESS) {
        *message = "Failed to load C37.118 Master library on the target.";
        return STATUS_FAILURE;
    }
    // The copy goes under the catalogue's root: the process's object root.
    Object* root = getRoot();
    Tavo::SyncExchangerConfig* copy = nullptr;
    // The order of the tests matters: without a root no copy is tried, and the pointer is checked
    // only after a reported success. A fresh GUID names each copy, so repeated calls don't collide
    // under the root.
    if (root == nullptr ||
        Tavo::getCopyFromRemoteAs(Name(configName), root, Guid::getNew().toString(), copy) != STATUS_SUCCESS ||
        copy == nullptr) {
        *message =
            "Failed to copy host configuration on target. Verify that the Quarn version set on the target as default "
            "is the same as the current Quarn version, and reboot it.";
        return STATUS_FAILURE;
    }
    // The method is found by its name at run time, so this text must match the one the
    // configuration's class registers; message is handed on to the call. The copy's name is stored
    // only after the call succeeds.
    if (copy->call("retrievePMUConfiguration", first, second, third, message) != STATUS_SUCCESS) return STATUS_FAILURE;
    *copyName = copy->getName().getFullName();
    return STATUS_SUCCESS;
}

}  // namespace Driver

// C linkage keeps the symbol unmangled, so it can be looked up by this plain name.
extern "C" int exportDriver() { return 0; }
