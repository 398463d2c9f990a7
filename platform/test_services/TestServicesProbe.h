// Counters shared between the test plug-in libraries and the tests that load them, kept in the
// System library's Globals under "TestServicesProbe" so that every copy of a library and the
// executable see one record.
#pragma once

#include <atomic>
#include <new>

#include "system/Globals.h"

struct TestServicesProbe {
    std::atomic<int> pluginInits{0};
    std::atomic<int> creates{0};
    std::atomic<int> initializes{0};
    std::atomic<int> uninitializes{0};
    std::atomic<int> updates{0};

    void reset()
    {
        pluginInits = 0;
        creates = 0;
        initializes = 0;
        uninitializes = 0;
        updates = 0;
    }

    static TestServicesProbe& get()
    {
        void* p = Globals::getOrCreate("TestServicesProbe", []() -> void* { return new (std::nothrow) TestServicesProbe(); });
        return *static_cast<TestServicesProbe*>(p);
    }
};
