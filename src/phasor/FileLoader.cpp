// The phasor block's file loader (see FileLoader.h).
#include "phasor/FileLoader.h"

#include <sys/stat.h>

#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/TextDecoder.h"
#include "framework/reflection/Descriptors.h"
#include "phasor/GridletApi.h"
#include "phasor/OperationMode.h"
#include "phasor/Parameters.h"
#include "system/Log.h"
#include "system/Posix.h"

namespace Orvo {
namespace SFun {

namespace {

template <class T>
struct Traits;

template <>
struct Traits<Block> {
    static Error const& error() {
        static Error const e(String("Cannot load block"));
        return e;
    }
    static Status preload(OperationModeBase&) { return STATUS_SUCCESS; }
    static Status postload(OperationModeBase&, Block const*) { return STATUS_SUCCESS; }
};

template <>
struct Traits<Pinout> {
    static Error const& error() {
        static Error const e(String("Cannot load pinout"));
        return e;
    }
    static Status preload(OperationModeBase& mode) {
        if (mode.block() == nullptr)
            return Log::report(STATUS_FAILURE, "[ORVO]Cannot load the pinout: no block was loaded before it");
        return STATUS_SUCCESS;
    }
    static Status postload(OperationModeBase&, Pinout const*) { return STATUS_SUCCESS; }
};

template <>
struct Traits<ISolver> {
    static Error const& error() {
        static Error const e(String("Cannot load solver and powersystem. This is likely caused by an incorrect "
                                    "parameter in the network file."));
        return e;
    }
    static Status preload(OperationModeBase& mode) {
        Block* block = mode.block();
        if (block == nullptr)
            return Log::report(STATUS_FAILURE, "[ORVO]Cannot load the solver: no block was loaded before it");
        if (block->solver.get() != nullptr)
            return Log::report(STATUS_FAILURE, "[ORVO]Cannot load the solver: the block already holds one");
        return STATUS_SUCCESS;
    }
    static Status postload(OperationModeBase& mode, ISolver const* item) {
        Block* block = mode.block();
        if (block == nullptr)
            return Log::report(STATUS_FAILURE, "[ORVO]Cannot load the solver: no block was loaded before it");
        if (item != block->solver.get())
            return Log::report(STATUS_FAILURE,
                               "[ORVO]Cannot load the solver: the solver file's object is not the one the block names");
        return STATUS_SUCCESS;
    }
};

void deleteObject(Object const* o) {
    if (o != nullptr) o->getDescriptor()->deleteInstance(const_cast<Object*>(o));
}

}  // namespace

// Why a file the block reads cannot be read as one ("" when it can): only a regular file of at
// most `limit` bytes is opened, so that a FIFO, a device such as /dev/zero, a folder or a huge
// file fails at once instead of blocking, never ending or exhausting memory.
String unreadableFileReason(Path const& path, long long limit) {
    struct stat st;
    if (::stat(path.get(), &st) != 0) return String::format("%0 cannot be read", path);
    if (!S_ISREG(st.st_mode))
        return String::format("%0 is not a regular file (a folder, device or pipe)", path);
    if (static_cast<long long>(st.st_size) > limit)
        return String::format("%0 holds %1 bytes, more than the %2 such a file may hold", path,
                              static_cast<long long>(st.st_size), limit);
    return String();
}

FileLoader::FileLoader(Context const& c, OperationModeBase& m) : mode(m), context(c) {
    context.register_descriptor_callback(&onMissingDescriptor, this);
}

Path FileLoader::resolve(Path const& file) {
    if (Posix::fileExists(file)) return file;
    Path folder;
    Posix::getProcessModulePath(folder);
    String joined = folder;
    if (joined.isEmpty() || file.beginsWith('/')) {
        while (joined.endsWith('/')) joined = joined.left(joined.getCount() - 1);
    } else if (!joined.endsWith('/')) {
        joined += '/';
    }
    return Path(joined + file);
}

template <class T>
T const* FileLoader::load(ConfigurationFiles::FileInfo<T> const& file) {
    error.reset();
    Path candidate = resolve(file.path);
    if (!Posix::fileExists(candidate)) {
        error.setText(String::format(
            "%0 was not found : check messages in the console to see why the file was not generated", candidate));
        error.signal();
        return nullptr;
    }
    if (Traits<T>::preload(mode) == STATUS_FAILURE) {
        error.setText(String::format("Pre-load check failed for %0", candidate));
        error.signal();
        return nullptr;
    }
    String unreadable = unreadableFileReason(candidate, MAX_FILE_BYTES);
    if (!unreadable.isEmpty()) {
        error.setText(unreadable);
        error.signal();
        return nullptr;
    }
    context.setFileName(candidate);
    InstanceTranslator<Object> translator(&context);
    TextDecoder decoder(&translator);
    Status parsed = decoder.parse(candidate);
    // A failed decode leaves nothing behind: the half-read network and the objects made for its links.
    if (parsed == STATUS_FAILURE) translator.discardCreated();
    Object* top = parsed == STATUS_FAILURE ? nullptr : translator.created;
    T const* item = top ? static_cast<T const*>(top->getAsObject(T::getClassDescriptor())) : nullptr;
    if (item == nullptr) {
        error = Traits<T>::error();
        // Which file and where, so a bad file is found without reading the whole log.
        if (parsed == STATUS_FAILURE)
            error.setText(String::format("%0\n%1: decoding failed at line %2", error.getText(), candidate,
                                         static_cast<unsigned long long>(decoder.currentLine)));
        else
            error.setText(String::format("%0\n%1: the top-level object is not a %2", error.getText(), candidate,
                                         T::getClassDescriptor()->getClassName()));
        if (top != nullptr) deleteObject(top);  // a root of the wrong type is not left in the slot
        return nullptr;
    }
    if (Traits<T>::postload(mode, item) == STATUS_FAILURE) {
        error.setText(String("Post-load check failed for ") + candidate);
        error.signal();
        deleteObject(item);
        return nullptr;
    }
    return item;
}

template <class T>
SfunStatus loadFile(ConfigurationFiles::FileInfo<T> const& file, Context const& context, OperationModeBase& mode,
                    T const*& item) {
    item = nullptr;
    FileLoader loader(context, mode);
    T const* loaded = loader.template load<T>(file);
    if (loaded == nullptr) return sfun_error(loader.getError().getText(), mode.sfun());
    item = loaded;
    return sfun_success(mode.sfun());
}

template SfunStatus loadFile<Pinout>(ConfigurationFiles::FileInfo<Pinout> const&, Context const&, OperationModeBase&,
                                     Pinout const*&);
template SfunStatus loadFile<ISolver>(ConfigurationFiles::FileInfo<ISolver> const&, Context const&,
                                      OperationModeBase&, ISolver const*&);

SfunStatus loadBlockIntoMode(ConfigurationFiles::FileInfo<Block> const& file, Context const& context,
                             OperationModeBase& mode, Block const*& block) {
    block = nullptr;
    FileLoader loader(context, mode);
    Block const* loaded = loader.load<Block>(file);
    SfunStatus status =
        loaded == nullptr ? sfun_error(loader.getError().getText(), mode.sfun()) : sfun_success(mode.sfun());
    if (status == STATUS_FAILURE) {
        deleteObject(loaded);
        return STATUS_FAILURE;
    }
    Block* editable = static_cast<Block*>(loaded->edit()->editAsObject(Block::getClassDescriptor()));
    if (editable == nullptr) {
        deleteObject(loaded);
        return sfun_error("Unable to transfer block ownership", mode.sfun());
    }
    mode.replaceBlock(editable);
    block = editable;
    return sfun_success(mode.sfun());
}

// ---------------------------------------------------------------------------------------------
// External components

String FileLoader::slotifyName(String const& typeName) const {
    Object const* s = mode.slot().get().get();
    if (s == nullptr) return typeName;
    int cut = typeName.findIndexOfLast(String("::"));
    String component = cut >= 0 ? typeName.mid(cut + 2) : typeName;
    return String::format("Gridlet::%0::%1", s->getName().getShortName(), component);
}

Status FileLoader::loadComponent(bool fmu, String const& typeName, Descriptor const*& descriptor, String* errorText) {
    char const* kind = fmu ? "FMU" : "C-API";
    descriptor = nullptr;
    if (mode.sfun().parameters() == nullptr)
        return Log::report(STATUS_FAILURE, String::format("[ORVO]Cannot load the %0 component '%1': the block has no "
                                                          "parameters to say where it is",
                                                          kind, typeName));
    Path folder;
    Posix::getCurrentFolder(folder);
    if (!Posix::isFolder(folder)) {
        error.setText(String::format(fmu ? "While searching for component '%0':\nFMU path is not a folder : %1"
                                                     : "While searching for component '%0':\nCAPI path is not a folder : %1",
                                                 typeName, folder));
        error.signal();
        return STATUS_FAILURE;
    }
    int cut = typeName.findIndexOfLast(String("::"));
    String component = cut >= 0 ? typeName.mid(cut + 2) : typeName;
    String qualified = slotifyName(typeName);
    if (Descriptor const* known = Descriptors::get(qualified)) {
        descriptor = known;
        return STATUS_SUCCESS;
    }
    Service* service = getServiceFromRoot(Gridlet::kServiceName);
    if (service == nullptr) {
        error.setText(
            String::format("While searching for component '%0':\nUnable to find ORVO Solver service", typeName));
        error.signal();
        return STATUS_FAILURE;
    }
    Path extPinout = mode.configFiles().ecomp_pinout();
    String compname;
    Status s;
    if (fmu) {
        s = Gridlet::loadFMUComponent(service, folder, component, extPinout, mode.slot().get(), &compname, errorText);
    } else {
        String prefix;
        bool found = false;
        Error e = CommonParameterValidator(*mode.sfun().parameters()).getCommon(Parameters::CAPI_PREFIX, prefix, found);
        if (e.signaled()) {
            error = e;
            return STATUS_FAILURE;
        }
        s = Gridlet::loadCAPIComponent(service, folder, component, prefix, extPinout, mode.slot().get(), &compname,
                                       errorText);
    }
    if (s == STATUS_FAILURE) return STATUS_FAILURE;
    if (compname.isEmpty())
        return Log::report(STATUS_FAILURE, String::format("[ORVO]Cannot load the %0 component '%1': the solver "
                                                          "service loaded it but registered no class for it",
                                                          kind, typeName));
    descriptor = Descriptors::get(compname);
    if (descriptor == nullptr)
        return Log::report(STATUS_FAILURE, String::format("[ORVO]Cannot load the %0 component '%1': its class %2 "
                                                          "is not known after loading",
                                                          kind, typeName, compname));
    mode.ecomps().append(compname);
    return STATUS_SUCCESS;
}

Status FileLoader::onMissingDescriptor(void* loader, String const& typeName, Descriptor const*& descriptor) {
    descriptor = nullptr;
    return static_cast<FileLoader*>(loader)->findComponent(typeName, descriptor);
}

Status FileLoader::findComponent(String const& typeName, Descriptor const*& descriptor) {
    if (mode.sfun().parameters() == nullptr)
        return Log::report(STATUS_FAILURE, String::format("[ORVO]Unknown type '%0' in a network file, and no block "
                                                          "parameters to look for it as a component",
                                                          typeName));
    String fmuError, capiError;
    Status s = loadComponent(true, typeName, descriptor, &fmuError);
    if (s == STATUS_FAILURE) s = loadComponent(false, typeName, descriptor, &capiError);
    if (s == STATUS_FAILURE) {
        Log::error("[ORVO]%0", fmuError);
        Log::error("[ORVO]%0", capiError);
        return STATUS_SUCCESS;
    }
    if (descriptor == nullptr)
        return Log::report(STATUS_FAILURE,
                           String::format("[ORVO]Unknown type '%0': it was loaded as a component but gave no class", typeName));
    return STATUS_SUCCESS;
}


}  // namespace SFun
}  // namespace Orvo
