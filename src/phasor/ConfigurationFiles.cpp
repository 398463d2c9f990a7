// The block's file set (see the header).
#include "phasor/ConfigurationFiles.h"

#include <sys/stat.h>

#include <cstring>

#include "system/File.h"
#include "system/Log.h"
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

namespace {

// One word that reads back unchanged from a blank-separated line and that no shell would expand,
// split, redirect or chain.
bool isPlainWord(String const& text) {
    int n = text.getCount();
    if (n == 0) return false;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == 0x7f || std::strchr("\"'`$&|;<>()*?[]{}~!#\\", c) != nullptr) return false;
    }
    return true;
}

// At most 40 characters of an outside text, control characters shown as '?', for a message.
String excerpt(String const& text) {
    String out;
    int n = text.getCount();
    for (int i = 0; i < n && i < 40; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c < ' ' || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    if (n > 40) out += "...";
    return out;
}

}  // namespace

Status writeArgs(ProcessStartArgs const& args, Writer& w) {
    if (!isPlainWord(args.executable)) return STATUS_FAILURE;
    for (int i = 0; i < args.arguments.getCount(); ++i)
        if (!isPlainWord(args.arguments[i])) return STATUS_FAILURE;
    Status status = w.writeItem(static_cast<String const&>(args.executable));
    for (int i = 0; i < args.arguments.getCount() && status == STATUS_SUCCESS; ++i) {
        status = w.writeItem(' ');
        if (status == STATUS_SUCCESS) status = w.writeItem(args.arguments[i]);
    }
    return status;
}

Status createPostload(Path const& folder, String const& name, ProcessStartArgs const& args, int id) {
    String file = PostLoadFilename(name, id);
    if (name.isEmpty() || name.findIndexOfFirst('/') >= 0 || name == "." || name == ".." || !isPlainWord(name)) {
        Log::error("[ORVO]post-load file not written: the name '%0' is not a plain file name", excerpt(name));
        return STATUS_FAILURE;
    }
    String base = folder;
    if (!base.isEmpty() && !base.endsWith('/')) base += '/';
    Path path(base + file);
    if (!folder.isEmpty() && !Posix::isFolder(folder)) {
        Log::error("[ORVO]post-load file %0 not written: the folder does not exist", path);
        return STATUS_FAILURE;
    }
    struct stat st;
    if (lstat(path.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        Log::error("[ORVO]post-load file %0 not written: an entry of that name is not a regular file", path);
        return STATUS_FAILURE;
    }
    if (!isPlainWord(args.executable)) {
        Log::error("[ORVO]post-load file %0 not written: the executable '%1' is not one plain word", path,
                   excerpt(args.executable));
        return STATUS_FAILURE;
    }
    for (int i = 0; i < args.arguments.getCount(); ++i) {
        if (!isPlainWord(args.arguments[i])) {
            Log::error("[ORVO]post-load file %0 not written: argument %1 '%2' is not one plain word", path, i + 1,
                       excerpt(args.arguments[i]));
            return STATUS_FAILURE;
        }
    }
    // Written beside it and renamed into place once on the disk: a disk that fills or refuses
    // leaves the earlier file whole.
    Path temporary;
    FileStream stream;
    if (FileSystem::makeTemporaryFor(path, temporary) != STATUS_SUCCESS ||
        stream.open(temporary, File::Mode::OVERWRITE) != STATUS_SUCCESS) {
        if (!temporary.isEmpty()) Posix::deleteFile(temporary);
        Log::error("[ORVO]post-load file %0 cannot be opened", path);
        return STATUS_FAILURE;
    }
    Status status = STATUS_SUCCESS;
    {
        Writer w(&stream);
        status = writeArgs(args, w);
        if (w.flushBuffer() != STATUS_SUCCESS) status = STATUS_FAILURE;
        w.setStreamSource(nullptr);
        if (w.getStatus() != STATUS_SUCCESS) status = STATUS_FAILURE;
    }
    stream.close();
    if (status != STATUS_SUCCESS) Posix::deleteFile(temporary);
    else status = FileSystem::replaceFile(temporary, path);
    if (status != STATUS_SUCCESS) Log::error("[ORVO]post-load file %0 could not be written", path);
    return status;
}

}  // namespace SFun
}  // namespace Orvo
