// The power-flow cache of the phasor block (see PowerFlowCache.h).
#include "phasor/PowerFlowCache.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "phasor/FileLoader.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/Posix.h"

namespace Orvo {
namespace SFun {

// Keeps the outcome of a power flow between runs in files whose paths come from
// mode.configFiles(), so the functions share no state in memory. savePowerFlowConfig writes the
// settings and the converged flag as five text lines, and hasExistingPowerFlowResults parses them
// back by position: the order of the lines in the writer must match the indices in the reader. A
// cache that cannot be used is answered with false and sets no block error, while a failed write
// or deletion does set one. removeExistingPowerFlowResults deletes the results folder and the
// solved solver but leaves the five-line file in place.
Path powerFlowResultsFolder(OperationModeBase& mode) { return getPowerflowDir(mode.configFiles().prefix()); }

namespace {

// The whole line is one base-10 integer that fits the 32 bits it is kept in.
bool lineToInt(String const& line, long& value) {
    if (line.isEmpty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow and does not clear it on success, so a value left by an
    // earlier call would make a good line fail.
    errno = 0;
    value = std::strtol(line.get(), &end, 10);
    // "12" passes. "12x" stops at the x and fails, and "3000000000" fits a 64-bit long but fails
    // the 32-bit range test.
    return end != line.get() && *end == '\0' && errno == 0 && value >= INT32_MIN && value <= INT32_MAX;
}

// Splits a small text file into lines (without their "\n").
bool readLines(Path const& path, List<String>& lines) {
    // The cache holds five short lines.
    String unreadable = unreadableFileReason(path, 4096);
    if (!unreadable.isEmpty()) {
        Log::warning("[ORVO]%0", unreadable);
        return false;
    }
    File f;
    if (f.open(path, File::Mode::READ) == STATUS_FAILURE) return false;
    String current;
    bool pending = false;
    char buffer[512];
    U32 got = 0;
    // current outlives one buffer, so a line cut at a 512-byte boundary is joined again by the
    // next read.
    while (f.read(buffer, sizeof buffer, got) != STATUS_FAILURE && got > 0) {
        for (U32 i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                lines.pushBackItem(current);
                current.setEmpty();
                pending = false;
            } else {
                current += buffer[i];
                pending = true;
            }
        }
    }
    f.close();
    // A last line without its newline still counts: "1\n0" gives two lines, and "1\n" gives one,
    // not an extra empty one.
    if (pending) lines.pushBackItem(current);
    return true;
}
}  // namespace

bool hasExistingPowerFlowResults(Phasor::PowerFlow::Setup& setup, bool& converged, bool& exported,
                                 OperationModeBase& mode) {
    // Set before the first return, so the caller gets a valid answer about the folder even when
    // the cache is refused.
    exported = Posix::isFolder(powerFlowResultsFolder(mode));
    Path cache = mode.configFiles().powerflow_config();
    if (!Posix::fileExists(cache)) {
        Log::warning("[ORVO]Powerflow config file %0 doesn't exist", cache);
        return false;
    }
    List<String> lines;
    readLines(cache, lines);
    static char const* const what[] = {"spec max iteration", "spec tolerance", "spec flat start", "spec smart start",
                                       "result converged"};
    for (int i = 0; i < 5; ++i) {
        if (i >= lines.getCount()) {
            Log::info("[ORVO]wrong format for %0: line %1 is missing", cache, i);
            return false;
        }
        String const& line = lines[i];
        bool ok;
        long v = 0;
        if (i == 1) {
            char* end = nullptr;
            double d = line.isEmpty() ? 0.0 : std::strtod(line.get(), &end);
            ok = !line.isEmpty() && end != line.get() && *end == '\0';
            if (ok) setup.tolerance = d;
        } else {
            ok = lineToInt(line, v);
            if (ok) {
                if (i == 0) setup.maxIteration = static_cast<I32>(v);
                if (i == 2) setup.flatStart = v != 0;
                if (i == 3) setup.smartStart = v != 0;
                if (i == 4) converged = v != 0;
            }
        }
        if (!ok) {
            Log::info(i == 1 ? "[ORVO]wrong format for %0: %1 (%2) is not a double"
                             : "[ORVO]wrong format for %0: %1 (%2) is not an integer",
                      cache, line, what[i]);
            return false;
        }
    }
    // A converged result is of use only with the solver it produced; a cache that says "not
    // converged" is accepted without that file.
    if (converged && !Posix::fileExists(mode.configFiles().solver_powerflow().path)) return false;
    return true;
}

// Writes the lines in the order the reader indexes them: 0 iterations, 1 tolerance, 2 flat start,
// 3 smart start, 4 converged. The flags are written as 1 or 0 because the reader parses them as
// integers.
SfunStatus savePowerFlowConfig(Phasor::PowerFlow::Setup const& setup, bool converged, OperationModeBase& mode) {
    // %.17g reads back exactly through strtod.
    char tolerance[64];
    std::snprintf(tolerance, sizeof tolerance, "%.17g", setup.tolerance);
    List<String> lines;
    lines.pushBackItem(String::format("%0", setup.maxIteration));
    lines.pushBackItem(String(tolerance));
    lines.pushBackItem(String(setup.flatStart ? "1" : "0"));
    lines.pushBackItem(String(setup.smartStart ? "1" : "0"));
    lines.pushBackItem(String(converged ? "1" : "0"));
    // Through a temporary beside it: a disk that fills or refuses leaves the earlier cache whole,
    // never a short one read as the settings of this run.
    if (File::writeLines(mode.configFiles().powerflow_config(), lines) == STATUS_FAILURE)
        return sfun_error(String("The power-flow cache cannot be saved: could not write file ") + mode.configFiles().powerflow_config(),
                          mode.sfun());
    return sfun_success(mode.sfun());
}

SfunStatus removeExistingPowerFlowResults(OperationModeBase& mode) {
    Path folder = powerFlowResultsFolder(mode);
    if (Posix::isFolder(folder)) {
        Posix::deleteFolder(folder);
        // Success is judged by whether the path is still there. An error here returns before the
        // solved solver is touched.
        if (Posix::fileExists(folder)) return sfun_error(String("could not delete folder ") + folder, mode.sfun());
    }
    Path solved = mode.configFiles().solver_powerflow().path;
    if (Posix::fileExists(solved) && Posix::deleteFile(solved) == STATUS_FAILURE)
        return sfun_error(String("could not delete file ") + solved, mode.sfun());
    return sfun_success(mode.sfun());
}

}  // namespace SFun
}  // namespace Orvo
