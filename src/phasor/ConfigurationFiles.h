// The file set of one phasor block, named from its network spreadsheet's name without folder and
// extension (the prefix): prefix + "_block.tavo", "_solver.tavo", "_solver_powerflow.tavo",
// "_pinout.tavo", "_ExtPinout.tavo", "_powerflow.state", ".portswidths", all relative to the
// current folder; and the backup of a failed initialisation (moveFilesToDir).
// Thread-safety: none; a plain value of the block's model thread.
#pragma once

#include "system/List.h"
#include "system/Path.h"
#include "system/Process.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/Types.h"

class Block;
class Pinout;
class ISolver;

namespace Orvo {
namespace SFun {

class ConfigurationFiles {
public:
    // The path of a file whose root object is a T.
    template <class T>
    struct FileInfo {
        explicit FileInfo(Path const& p) : path(p) {}
        Path path;
    };

    // prefix = p stripped; the paths are built from p itself.
    void setPrefix(String const& p);
    // Each path := folder text followed by the old path (plain concatenation).
    void setPath(Path const& folder);
    void reset();

    String prefix() const { return mPrefix; }
    FileInfo<Block> block() const { return FileInfo<Block>(mBlock); }
    FileInfo<ISolver> solver() const { return FileInfo<ISolver>(mSolver); }
    FileInfo<ISolver> solver_powerflow() const { return FileInfo<ISolver>(mSolverPowerflow); }
    FileInfo<Pinout> pinout() const { return FileInfo<Pinout>(mPinout); }
    Path ecomp_pinout() const { return mEcompPinout; }
    Path powerflow_config() const { return mPowerflowConfig; }
    Path ports_widths() const { return mPortsWidths; }

    static char const* const block_extn_;
    static char const* const solver_extn_;
    static char const* const solver_powerflow_extn_;
    static char const* const pinout_extn_;
    static char const* const ecomp_pinout_extn_;
    static char const* const powerflow_config_extn_;
    static char const* const ports_widths_extn_;

private:
    friend List<Path> getAsList(ConfigurationFiles const& files);
    String mPrefix;
    Path mBlock, mSolver, mSolverPowerflow, mPinout, mEcompPinout, mPowerflowConfig, mPortsWidths;
};

// The seven paths, in member order.
List<Path> getAsList(ConfigurationFiles const& files);
// When one of the seven files exists: the folder is emptied (deleted, made again) and every
// existing file moved into it under its base name; otherwise nothing.
void moveFilesToDir(ConfigurationFiles const& files, Path const& folder);
String networkName(ConfigurationFiles const& files);
// prefix + ".PowerFlow/"
Path getPowerflowDir(String const& prefix);
// "%0_{%1}.postload"
String PostLoadFilename(String const& name, int id);
// a/b/c -> {a}_{b}_{c}
String PostLoadFilenameId(String const& s);

// A post-load command file holds one command line: the executable, then a blank and each
// argument, with no line end and no quoting. Nothing here runs it, and the file gives no shell
// any say: a text that would not read back as the same single word (empty, or holding a blank,
// a control character or one a shell would act on) is refused before anything is written.
// writeArgs: STATUS_SUCCESS, or STATUS_FAILURE when a text is refused or a write fails.
Status writeArgs(ProcessStartArgs const& args, Writer& w);
// Writes folder/PostLoadFilename(name, id). The file stays inside the folder: the name must be
// one plain file-name part (no '/', not "." or ".."), the folder must exist, and an existing
// entry of that name that is not a regular file (a link, a folder, a FIFO) is refused. Every
// refusal and write failure is logged naming the file; STATUS_SUCCESS only once it is written.
Status createPostload(Path const& folder, String const& name, ProcessStartArgs const& args, int id);

}  // namespace SFun
}  // namespace Orvo
