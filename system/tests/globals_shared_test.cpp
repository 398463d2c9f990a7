// One Globals, one Log and one command table per process: a library loaded with dlopen shares
// them with the executable.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "system/Commands.h"
#include "system/Globals.h"
#include "system/Log.h"
#include "system/tests/log_capture.h"

#ifndef TAVO_SHARED_PROBE_PATH
#error "TAVO_SHARED_PROBE_PATH must name the probe plug-in"
#endif

namespace {

TEST(GlobalsSharedTest, PlugInSharesGlobalsLogAndCommands) {
    LogTest::Capture& capture = LogTest::Capture::instance();
    capture.clear();
    int fromMain = 7;
    ASSERT_EQ(Globals::set("shared_probe.from_main", &fromMain), &fromMain);

    void* library = dlopen(TAVO_SHARED_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto probeGet = reinterpret_cast<void* (*)(char const*)>(dlsym(library, "tavoProbeGet"));
    auto probeObject = reinterpret_cast<void* (*)()>(dlsym(library, "tavoProbeObject"));
    ASSERT_NE(probeGet, nullptr) << dlerror();
    ASSERT_NE(probeObject, nullptr) << dlerror();

    // The key the plug-in published is visible here, and ours is visible there.
    EXPECT_EQ(Globals::get("shared_probe.object"), probeObject());
    EXPECT_EQ(probeGet("shared_probe.from_main"), &fromMain);

    // The plug-in's line reached the sink registered by the executable.
    bool seen = false;
    for (LogTest::Line const& line : capture.lines()) {
        if (line.text == "[PROB]probe loaded, main published 1\n") {
            seen = true;
            EXPECT_EQ(line.category, LogTest::category("PROB"));
            EXPECT_EQ(line.level, 2);
        }
    }
    EXPECT_TRUE(seen);

    // And its command is in the executable's table.
    List<String> words;
    words.pushBackItem(String("probe"));
    String output;
    EXPECT_EQ(int(Commands::run(words, output)), 0);
    EXPECT_EQ(std::string(output.get()), "probe answers\n");
    // The plug-in stays loaded: its command and its published object live until the process ends.
}

}  // namespace
