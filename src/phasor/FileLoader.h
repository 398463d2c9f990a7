// FileLoader reads the phasor block's object files (the text object format) into the context of
// its simulation slot and checks each against what the mode has loaded already (a pinout and a
// solver need the block first; the solver must be the one the block names). Type names without
// a descriptor are asked of the solver service as external components (an FMU, then a C-API
// component). Only a regular file of at most MAX_FILE_BYTES is opened.
// A loader belongs to one load of one mode: made for it, it holds the mode, the context and the
// reason of its failure; its context's missing-type callback is called with the loader itself.
// Thread-safety: one loader, one thread.
#pragma once

#include "framework/reflection/Context.h"
#include "infrastructure/execution/ISolver.h"
#include "phasor/ConfigurationFiles.h"
#include "phasor/OrvoErrors.h"
#include "simulink/Block.h"
#include "simulink/Pinout.h"

namespace Orvo {
namespace SFun {

class OperationModeBase;

// Why `path` cannot be read as one of the block's files ("" when it can): not found, not a
// regular file (a folder, device or pipe), or more than `limit` bytes.
String unreadableFileReason(Path const& path, long long limit);

class FileLoader {
public:
    // The largest object file read: far above any network's, far below what would exhaust memory.
    static constexpr long long MAX_FILE_BYTES = 64LL << 20;

    FileLoader(Context const& context, OperationModeBase& mode);
    FileLoader(FileLoader const&) = delete;
    FileLoader& operator=(FileLoader const&) = delete;

    // The decoded root object of type T (Block, Pinout or ISolver); null with the reason in
    // getError().
    template <class T>
    T const* load(ConfigurationFiles::FileInfo<T> const& file);
    Error const& getError() const { return error; }

    // The file as found: itself when it exists, else joined to the executable's folder.
    static Path resolve(Path const& file);
    // "Gridlet::<slot>::<component>" for a component type name; the name itself without slot.
    String slotifyName(String const& typeName) const;

private:
    // The context's resolver of unknown type names: the loader's components (loader: the FileLoader).
    static Status onMissingDescriptor(void* loader, String const& typeName, Descriptor const*& descriptor);
    Status findComponent(String const& typeName, Descriptor const*& descriptor);
    Status loadComponent(bool fmu, String const& typeName, Descriptor const*& descriptor, String* errorText);

    OperationModeBase& mode;
    Context context;
    Error error;
};

// Loads the block file and makes the mode its owner.
SfunStatus loadBlockIntoMode(ConfigurationFiles::FileInfo<Block> const& file, Context const& context,
                             OperationModeBase& mode, Block const*& block);
// Loads a pinout or solver file; the failure is the block's error.
template <class T>
SfunStatus loadFile(ConfigurationFiles::FileInfo<T> const& file, Context const& context, OperationModeBase& mode,
                    T const*& item);

}  // namespace SFun
}  // namespace Orvo
