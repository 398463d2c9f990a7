// Errors and log shapes of the phasor block (see the header).
#include "phasor/OrvoErrors.h"

#include "system/File.h"
#include "system/Log.h"
#include "system/LogFile.h"
#include "system/Stringizer.h"

namespace Orvo {
namespace SFun {

String const& Error::defaultText() {
    static String const text("An unspecified error occured");
    return text;
}

void Error::log(String const& prefix) const { Log::error("%0%1", prefix, text); }

void SimulinkError::display() const {
    if (bound != nullptr && bound->simulink != nullptr) bound->simulink->setErrorStatus(String(text));
}

Path getInitErrorDir(String const& prefix) { return Path(prefix + ".InitError.bak/"); }

ScopedLog::~ScopedLog() { disable(); }

void ScopedLog::initialize(Simulink*, String const& fileName, String const& cat) {
    if (initialized || fileName.isEmpty() || cat.getCount() != 4) return;
    // Without its file the block's lines would vanish unseen: say so, and let a later call try again.
    if (LogFile::registerFile(Path(fileName), File::Mode::APPEND).isFailure()) {
        Log::error("[ORVO]Could not open the log file %0; the block's lines are not kept", fileName);
        return;
    }
    category = cat;
    name = fileName;
    Log::disable(name, "*", 15);
    Log::enable(name, category, 15);
    initialized = true;
}

void ScopedLog::disable() {
    if (!initialized) return;
    Log::disable(name, category, 15);
    initialized = false;
}

String SectionLogging::banner(String const& title) {
    int c = widthLines - title.getCount();
    if (c < 10) c = 10;
    int left = c / 2 - 1;
    if (left < 0) left = 0;
    int right = left + c % 2;
    String out;
    for (int i = 0; i < left; ++i) out += '-';
    out += ' ';
    out += title;
    out += ' ';
    for (int i = 0; i < right; ++i) out += '-';
    return out;
}

void SectionLogging::startSection(String const& title) {
    inSection = true;
    Log::info("[ORVO]%0", banner(title));
}

void SectionLogging::endSection() {
    if (!inSection) return;
    inSection = false;
    String dashes;
    for (int i = 0; i < widthLines; ++i) dashes += '-';
    Log::info("[ORVO]%0\n", dashes);
}

void ActionLogging::logAction(String const& text) const {
    if (depth <= 0) {
        Log::info("[ORVO]--> %0", text);
        return;
    }
    String spaces;
    for (int i = 0; i < 2 * depth; ++i) spaces += ' ';
    Log::info("[ORVO]%0--> %1", spaces, text);
}

void ActionLogging::startAction(String const& action) {
    logAction(action);
    ++depth;
}

void ActionLogging::actionSkipped(String const& action, String const& reason) {
    logAction(String::format("[Skipped] %0\n       reason: %1", action, reason));
}

void logUnmissableErrorMessage(String const& message) {
    String bar;
    for (int i = 0; i < message.getCount(); ++i) bar += '!';
    Log::info("[ORVO]");
    Log::error("[ORVO]%0", bar);
    Log::error("[ORVO]%0", message);
    Log::error("[ORVO]%0", bar);
    Log::info("[ORVO]");
}

}  // namespace SFun
}  // namespace Orvo
