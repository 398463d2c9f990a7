#include "framework/reflection/SystemInit.h"

#include <mutex>

#include "framework/formats/Decoder.h"
#include "framework/formats/FormatLimits.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/SingleValueTranslator.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Settings.h"
#include "system/File.h"
#include "system/List.h"
#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/Posix.h"

namespace {

// Start-up may be reached from several entry points; one lock keeps the record consistent.
std::recursive_mutex& startupLock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool isPort(I32 port) { return port > 0 && port <= 65535; }

// A path of the settings file made absolute: environment variables expanded, then resolved
// against the base. False when it stays relative.
bool resolvePath(Path& path, Path const& base)
{
    path.expandEnvVars();
    if (path.isAbsolute()) return true;
    return path.makeAbsolute(base);
}

// Decodes the settings file into one record, strictly: the document must hold a Settings object,
// and a value that its field's type refuses fails the file (the shared translator would skip it
// silently, and a mistyped port would then pass for the default). Unknown fields are named in a
// warning and ignored, so a newer file still loads.
class SettingsTranslator : public SingleValueTranslatorBase {
public:
    SettingsTranslator(Settings* record, Descriptor const* type)
        : SingleValueTranslatorBase(Instance(record, type)), mType(type), mSawRecord(false)
    {
    }

    bool checkTopInstanceType(Descriptor const* descriptor) override
    {
        bool accepted = SingleValueTranslatorBase::checkTopInstanceType(descriptor);
        if (accepted) mSawRecord = true;
        return accepted;
    }
    Status onValue(DecoderContext& context, String const& name, String const& value) override
    {
        if (!check(name, value)) return STATUS_FAILURE;
        return SingleValueTranslatorBase::onValue(context, name, value);
    }
    Status onValue(DecoderContext& context, String const& name, double value) override
    {
        if (!check(name, String::format("%0", value))) return STATUS_FAILURE;
        return SingleValueTranslatorBase::onValue(context, name, value);
    }
    // Continuous lists are no settings; nothing else reaches here.
    Status onValue(DecoderContext& context, String const& value) override
    {
        return SingleValueTranslatorBase::onValue(context, value);
    }
    Status onValue(DecoderContext& context, double value) override
    {
        return SingleValueTranslatorBase::onValue(context, value);
    }

    bool sawRecord() const { return mSawRecord; }
    String const& getProblem() const { return mProblem; }
    List<String> const& getUnknownFields() const { return mUnknown; }

private:
    bool check(String const& name, String const& text)
    {
        // A repeated key would be taken with the last value winning unseen.
        for (String const& seen : mSeen)
            if (seen == name) {
                mProblem = String::format("the key %0 is given twice", excerptOf(name));
                return false;
            }
        mSeen.pushBackItem(name);
        Field const* field = mType->getField(name);
        if (field == nullptr || field->getType() == nullptr) {
            mUnknown.pushBackItem(name);
            return true;
        }
        Descriptor const* type = field->getType();
        // An empty number would read as the type's default.
        bool emptyNumber = text.isEmpty() && type->isNative() && type->isNumeric();
        void* probe = emptyNumber ? nullptr : type->createInstance();
        if (emptyNumber) {
            mProblem = String::format("%0 \"\" is not a valid %1", name, type->getClassName());
            return false;
        }
        if (probe == nullptr) return true;
        Status converted = type->set(Instance(probe, type), Instance(&text, DescriptorHelper<String>::getDescriptor()));
        type->deleteInstance(probe);
        if (converted == STATUS_SUCCESS) return true;
        mProblem = String::format("%0 \"%1\" is not a valid %2", name, excerptOf(text), type->getClassName());
        return false;
    }

    Descriptor const* mType;
    bool mSawRecord;
    String mProblem;
    List<String> mUnknown;
    List<String> mSeen;
};

// Why the last settings file was refused, and why the start was: a process's entry says it where
// its user looks (its error output), beside the log.
String& lastFileProblem()
{
    static String problem;
    return problem;
}
String& startRefusal()
{
    static String refusal;
    return refusal;
}

Status refuseFile(Path const& file, String const& reason)
{
    if (!reason.isEmpty()) Log::error("Settings file %0: %1", file, reason);
    Log::error("Unable to read settings from %0", file);
    lastFileProblem() = reason.isEmpty() ? String("it cannot be read as a settings document") : reason;
    return STATUS_FAILURE;
}

Status refusedStart(Path const& file)
{
    Log::error("The process cannot start: the settings file %0 was refused", file);
    if (startRefusal().isEmpty()) startRefusal() = String::format("settings file %0: %1", file, lastFileProblem());
    return STATUS_FAILURE;
}

// The decoders' bounds from the environment, read once, at the first start-up; a refused one fails
// that start and every later one.
String const& refusedBound()
{
    static String const problem = FormatLimits::readEnvironment();
    return problem;
}

Status refusedBoundStart()
{
    Log::error("The process cannot start: %0", refusedBound());
    startRefusal() = refusedBound();
    return STATUS_FAILURE;
}

}  // namespace

String System::getStartRefusal()
{
    std::lock_guard<std::recursive_mutex> guard(startupLock());
    return startRefusal();
}

Path System::getSettingsFilePath(Path const& folder)
{
    Path file(folder);
    file.append(SETTINGS_FILE_NAME);
    return file;
}

Status System::initialize()
{
    std::lock_guard<std::recursive_mutex> guard(startupLock());
    Posix::initApplicationTime();
    Descriptors::registerBaseTypes();
    Settings* record = settings().get();
    if (record == nullptr) return Log::report(STATUS_FAILURE, "The process cannot start: its settings record cannot be made");
    if (!refusedBound().isEmpty()) return refusedBoundStart();

    if (!record->refusedFile.isEmpty()) return refusedStart(record->refusedFile);
    if (record->libraryPath.isEmpty()) {
        Path executableFolder;
        if (Posix::getProcessModulePath(executableFolder) != STATUS_SUCCESS || executableFolder.isEmpty()) {
            Log::error("The process cannot start: the folder of its executable cannot be determined");
            return STATUS_FAILURE;
        }
        return initializeFrom(executableFolder);
    }
    return publishFolders(record);
}

Status System::initializeFrom(Path const& executableFolder)
{
    std::lock_guard<std::recursive_mutex> guard(startupLock());
    Posix::initApplicationTime();
    Descriptors::registerBaseTypes();
    Settings* record = settings().get();
    if (record == nullptr) return Log::report(STATUS_FAILURE, "The process cannot start: its settings record cannot be made");
    if (!refusedBound().isEmpty()) return refusedBoundStart();
    if (!record->refusedFile.isEmpty()) return refusedStart(record->refusedFile);
    record->libraryPath = executableFolder;
    record->modulesPath = executableFolder;
    // A refused file ends the start: on the defaults the process would register with, and
    // contact, whatever listens on the default ports.
    if (readSettings(executableFolder, executableFolder) != STATUS_SUCCESS) {
        record->libraryPath.setEmpty();
        record->modulesPath.setEmpty();
        record->refusedFile = getSettingsFilePath(executableFolder);
        return refusedStart(record->refusedFile);
    }
    return publishFolders(record);
}

Status System::publishFolders(Settings* record)
{
    if (record->isInit) return STATUS_SUCCESS;

    // Checked before every publication, not only when the folder was first determined, so a
    // failed start-up is never followed by one that publishes an unchecked folder.
    if (!Posix::isFolder(record->libraryPath)) {
        Log::error("The process cannot start: installation folder not found: %0", record->libraryPath);
        return STATUS_FAILURE;
    }
    record->isInit = true;
    Path::setRootPath(record->libraryPath);
    Path::setModulePath(record->libraryPath);
    Path kernelModules(record->modulesPath);
    kernelModules.append("modules");
    Path::setKernelModulePath(kernelModules);
    Path::initializeCommonPaths();
    return STATUS_SUCCESS;
}

Status System::readSettings(Path const& folder, Path const& base)
{
    std::lock_guard<std::recursive_mutex> guard(startupLock());
    Path file = getSettingsFilePath(folder);
    if (!FileSystem::fileExists(file)) {
        Log::info("No settings file %0: the defaults are used", file);
        return STATUS_SUCCESS;
    }
    Settings* record = settings().get();
    Descriptor const* type = Settings::getClassDescriptor();
    if (record == nullptr || type == nullptr) return refuseFile(file, String("the settings class is not available"));

    // Decoded into a fresh record, so a field the file omits takes its default.
    Settings loaded;
    SettingsTranslator translator(&loaded, type);
    if (Decoder::parse(file, &translator, String("json")) != STATUS_SUCCESS) {
        translator.discardCreated();
        return refuseFile(file, translator.getProblem());
    }
    translator.keepCreated();
    if (!translator.sawRecord()) return refuseFile(file, String("the file holds no Settings object"));
    for (String const& unknown : translator.getUnknownFields())
        Log::warning("Settings file %0: unknown field %1 ignored", file, unknown);

    if (loaded.libraryPath.isEmpty()) {
        loaded.libraryPath = record->libraryPath;
    } else if (!resolvePath(loaded.libraryPath, base)) {
        return refuseFile(file, String::format("libraryPath \"%0\" cannot be made absolute", loaded.libraryPath));
    }
    if (!loaded.modulesPath.isEmpty() && !resolvePath(loaded.modulesPath, loaded.libraryPath))
        return refuseFile(file, String::format("modulesPath \"%0\" cannot be made absolute", loaded.modulesPath));
    if (!isPort(loaded.masterNodeHttpPort))
        return refuseFile(file, String::format("masterNodeHttpPort %0 is no port", loaded.masterNodeHttpPort));
    if (!isPort(loaded.sessionNodesHttpPortFirst))
        return refuseFile(file, String::format("sessionNodesHttpPortFirst %0 is no port", loaded.sessionNodesHttpPortFirst));

    record->modulesPath = loaded.modulesPath;
    record->masterNodeHttpPort = loaded.masterNodeHttpPort;
    record->sessionNodesHttpPortFirst = loaded.sessionNodesHttpPortFirst;
    record->libraryPath = loaded.libraryPath;
    return STATUS_SUCCESS;
}

Status System::writeSettings(Path const& folder, Settings const* record)
{
    if (record == nullptr) return Log::report(STATUS_FAILURE, "The settings cannot be written: no settings record was given");
    Descriptor const* type = Settings::getClassDescriptor();
    if (type == nullptr) return Log::report(STATUS_FAILURE, "The settings cannot be written: the settings class is not registered");
    TavoRegisterObjectFormats();
    Serializer serializer;
    // JSON becomes the version the calling thread forced, if any.
    serializer.setFormat(Serializer::Format::JSON);
    serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
    Path file = getSettingsFilePath(folder);
    Status result = serializer.save(Instance(record, type), file, nullptr);
    if (result != STATUS_SUCCESS) Log::error("Unable to write settings to %0", file);
    return result;
}

Status System::setSettings(Settings const& source)
{
    std::lock_guard<std::recursive_mutex> guard(startupLock());
    Settings* record = settings().get();
    if (record == nullptr) return Log::report(STATUS_FAILURE, "The settings cannot be changed: the settings record cannot be made");
    if (&source == record) return STATUS_SUCCESS;
    Status result = STATUS_SUCCESS;
    bool pathsDiffer = source.modulesPath != record->modulesPath || source.libraryPath != record->libraryPath;
    if (record->isInit && pathsDiffer) {
        // The published folders decide where plug-ins are loaded from: only the local settings
        // file and the start-up set them.
        Log::error("The settings change is refused: libraryPath and modulesPath cannot change after start-up");
        result = STATUS_FAILURE;
    } else {
        record->modulesPath = source.modulesPath;
        record->libraryPath = source.libraryPath;
    }
    record->masterNodeHttpPort = source.masterNodeHttpPort;
    record->sessionNodesHttpPortFirst = source.sessionNodesHttpPortFirst;
    return result;
}
