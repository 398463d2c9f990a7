// How the phasor block reports: Expected (a status and a message), Error (a sticky text with the
// states clear 0, signaled 1, dismissed 3 = signaled and already reported), SimulinkError (an
// Error that can be shown through a block's Simulink interface), and the log shapes of the block:
// ScopedLog (the block's own log file "Gridlet.log", only its category), SectionLogging (a banner
// around a mode's run), ActionLogging (an indented trail of actions). Every line starts "[ORVO]".
// Thread-safety: none; one block's model thread.
#pragma once

#include "simulink/Simulink.h"
#include "system/Path.h"
#include "system/String.h"
#include "system/Types.h"

typedef int SfunStatus;

namespace Orvo {

class Expected {
public:
    Expected(Status s = 0, String const& m = String()) : status(s), message(m) {}
    Status get_status() const { return status; }
    String const& get_error_message() const { return message; }
    Status status;
    String message;
};
inline bool has_failed(Expected const& e) { return e.status == STATUS_FAILURE; }

namespace SFun {

class Error {
public:
    Error() : text(defaultText()), state(0) {}
    explicit Error(String const& message) : text(message), state(1) {}
    void setDefaultText() { text = defaultText(); }
    void signal() { if (state != 3) state = 1; }
    bool signaled() const { return (state & 1) != 0; }
    void dismiss() { state = 3; }
    bool dismissed() const { return state == 3; }
    void reset() { text = defaultText(); state = 0; }
    String const& getText() const { return text; }
    void setText(String const& t) { text = t; }
    int getState() const { return state; }
    // Log::error of the prefix followed by the text.
    void log(String const& prefix) const;
    void display() const {}

    // "An unspecified error occured"
    static String const& defaultText();

protected:
    String text;
    int state;
};

class SimulinkError : public Error {
public:
    SimulinkError() : bound(nullptr) {}
    void bindTo(Simulink::Function* f) { bound = f; }
    void unbind() { bound = nullptr; }
    void reset() { Error::reset(); }
    void reset(Error const& e) { text = e.getText(); state = e.getState(); }
    // Sets the model's error status through the bound block's interface; nothing when unbound.
    void display() const;

private:
    Simulink::Function* bound;
};

// The folder that keeps the files of a failed initialisation: prefix + ".InitError.bak/".
Path getInitErrorDir(String const& prefix);

class ScopedLog {
public:
    ~ScopedLog();
    // Registers the file (append) and lets only the category through to it, once; nothing for an
    // empty name or a category that is not exactly four characters.
    void initialize(Simulink* simulink, String const& name, String const& category);
    // Stops the category on the file (Log::disable, mask 15) when initialised.
    void disable();
    String const& getName() const { return name; }
    bool isInitialized() const { return initialized; }

private:
    String category;
    String name;
    bool initialized = false;
};

class SectionLogging {
public:
    static constexpr int widthLines = 80;
    void startSection(String const& title);
    void endSection();
    bool open() const { return inSection; }
    // The banner line after the prefix: dashes, the title, dashes.
    static String banner(String const& title);

private:
    bool inSection = false;
};

class ActionLogging {
public:
    static constexpr int widthLines = 80;
    void startAction(String const& action);
    void actionSuccessful() { --depth; }
    void actionSkipped(String const& action, String const& reason);
    int getDepth() const { return depth; }

private:
    void logAction(String const& text) const;
    int depth = 0;
};

// The message between two lines of '!' and two lines holding only the prefix.
void logUnmissableErrorMessage(String const& message);

}  // namespace SFun
}  // namespace Orvo
