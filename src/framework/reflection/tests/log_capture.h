// Test helper: counts and keeps the log lines written while a LogCapture is alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "system/Log.h"

// Collects log text in static storage that a test can search by substring. The constructor hooks a
// sink into the log, empties the store and switches recording on; the destructor only switches it
// off. Since lines, flag and mutex are shared by all instances, keep one alive at a time: a second
// would clear the first's lines and end its recording.
class LogCapture {
public:
    LogCapture()
    {
        // Runs once per process, before the mutex is taken: a line logged during registration
        // would enter write(), which locks that same non-recursive mutex.
        static bool registered = [] {
            Log::logDelegate sink;
            sink.write.bindTo(&LogCapture::write);
            return Log::delegateRegister(String("test-capture"), sink) == STATUS_SUCCESS;
        }();
        (void)registered;
        std::lock_guard<std::mutex> g(mutex());
        lines().clear();
        active() = true;
    }
    ~LogCapture()
    {
        std::lock_guard<std::mutex> g(mutex());
        active() = false;
    }
    // Counts matching lines, not occurrences: "a a" adds 1 for "a".
    int count(char const* fragment) const
    {
        std::lock_guard<std::mutex> g(mutex());
        int n = 0;
        for (std::string const& l : lines())
            if (l.find(fragment) != std::string::npos) ++n;
        return n;
    }
    // The lines holding `fragment`, in the order they were written.
    std::vector<std::string> linesWith(char const* fragment) const
    {
        std::lock_guard<std::mutex> g(mutex());
        std::vector<std::string> found;
        for (std::string const& l : lines())
            if (l.find(fragment) != std::string::npos) found.push_back(l);
        return found;
    }
    int total() const
    {
        std::lock_guard<std::mutex> g(mutex());
        return static_cast<int>(lines().size());
    }

private:
    static Status write(int, unsigned, String const& text)
    {
        std::lock_guard<std::mutex> g(mutex());
        // The sink stays registered between captures, so this flag drops lines arriving then.
        if (active()) lines().emplace_back(text.getBegin(), text.getCount());
        return STATUS_SUCCESS;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static bool& active()
    {
        static bool a = false;
        return a;
    }
};
