// The block's file set (see the header).
#include "phasor/ConfigurationFiles.h"

#include "system/Posix.h"
#include "system/Stringizer.h"

namespace Orvo {
namespace SFun {

char const* const ConfigurationFiles::block_extn_ = "_block.tavo";
char const* const ConfigurationFiles::solver_extn_ = "_solver.tavo";
char const* const ConfigurationFiles::solver_powerflow_extn_ = "_solver_powerflow.tavo";
char const* const ConfigurationFiles::pinout_extn_ = "_pinout.tavo";
char const* const ConfigurationFiles::ecomp_pinout_extn_ = "_ExtPinout.tavo";
char const* const ConfigurationFiles::powerflow_config_extn_ = "_powerflow.state";
char const* const ConfigurationFiles::ports_widths_extn_ = ".portswidths";

void ConfigurationFiles::setPrefix(String const& p) {
    mPrefix = p;
    mPrefix.strip();
    mBlock = Path(p + block_extn_);
    mSolver = Path(p + solver_extn_);
    mSolverPowerflow = Path(p + solver_powerflow_extn_);
    mPinout = Path(p + pinout_extn_);
    mEcompPinout = Path(p + ecomp_pinout_extn_);
    mPowerflowConfig = Path(p + powerflow_config_extn_);
    mPortsWidths = Path(p + ports_widths_extn_);
}

void ConfigurationFiles::setPath(Path const& folder) {
    for (Path* p : {&mBlock, &mSolver, &mSolverPowerflow, &mPinout, &mEcompPinout, &mPowerflowConfig, &mPortsWidths})
        *p = Path(folder + *p);
}

void ConfigurationFiles::reset() {
    mPrefix.clear();
    for (Path* p : {&mBlock, &mSolver, &mSolverPowerflow, &mPinout, &mEcompPinout, &mPowerflowConfig, &mPortsWidths})
        p->clear();
}

List<Path> getAsList(ConfigurationFiles const& f) {
    List<Path> list;
    for (Path const* p :
         {&f.mBlock, &f.mSolver, &f.mSolverPowerflow, &f.mPinout, &f.mEcompPinout, &f.mPowerflowConfig, &f.mPortsWidths})
        list.pushBackItem(*p);
    return list;
}

void moveFilesToDir(ConfigurationFiles const& files, Path const& folder) {
    List<Path> paths = getAsList(files);
    bool any = false;
    for (int i = 0; i < paths.getCount(); ++i) any = any || Posix::fileExists(paths[i]);
    if (!any) return;
    Posix::deleteFolder(folder);
    Posix::createDirectory(folder);
    String base = folder;
    if (!base.endsWith('/')) base += '/';
    for (int i = 0; i < paths.getCount(); ++i)
        if (Posix::fileExists(paths[i])) Posix::moveFile(paths[i], Path(base + paths[i].getBasename()));
}

String networkName(ConfigurationFiles const& files) { return files.prefix(); }

Path getPowerflowDir(String const& prefix) { return Path(prefix + ".PowerFlow/"); }

String PostLoadFilename(String const& name, int id) { return String::format("%0_{%1}%2", name, id, ".postload"); }

String PostLoadFilenameId(String const& s) {
    List<String> parts;
    s.splitString('/', parts);
    String out;
    for (int i = 0; i < parts.getCount(); ++i) {
        if (i > 0) out += '_';
        out += String::format("{%0}", parts[i]);
    }
    return out;
}

}  // namespace SFun
}  // namespace Orvo
