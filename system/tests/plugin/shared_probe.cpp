// A plug-in for globals_shared_test: loaded with dlopen, it publishes a Globals key, logs a line
// and binds a console command, all through the process's one System library.
#include "system/Commands.h"
#include "system/Globals.h"
#include "system/Log.h"

namespace {

int gProbeObject = 42;

class ProbeCommand {
public:
    Status handle(List<String> const&, String& output) {
        output.append("probe answers\n");
        return Status(0);
    }
};

ProbeCommand gHandler;
Command gCommand;

// Runs when the library is loaded.
[[maybe_unused]] bool const gLoaded = [] {
    Globals::set("shared_probe.object", &gProbeObject);
    gCommand.set(String("probe"), &gHandler, &ProbeCommand::handle);
    Log::info("[PROB]probe loaded, main published %0", Globals::get("shared_probe.from_main") ? 1 : 0);
    return true;
}();

}  // namespace

extern "C" {

// What the plug-in itself sees for a key.
void* tavoProbeGet(char const* key) {
    return Globals::get(key);
}

void* tavoProbeObject() {
    return &gProbeObject;
}

}
