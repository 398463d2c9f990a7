// Test helper: keeps the log lines (with their level) written while a LevelLog is alive.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "system/Log.h"

// The captured lines, their mutex and the active flag are static, so all LevelLog objects share
// one buffer: creating one clears what an earlier one collected, and destroying one stops the
// capture for the others too.
class LevelLog {
public:
    LevelLog() {
        // The function-local static makes the registration run once per process. The sink is not
        // unregistered by the destructor; write drops whatever arrives while active is false.
        static bool registered = [] {
            Log::logDelegate sink;
            sink.write.bindTo(&LevelLog::write);
            return Log::delegateRegister(String("test-levels"), sink) == STATUS_SUCCESS;
        }();
        (void)registered;
        std::lock_guard<std::mutex> g(mutex());
        lines().clear();
        active() = true;
    }
    ~LevelLog() {
        std::lock_guard<std::mutex> g(mutex());
        active() = false;
    }
    // Lines containing the fragment, at that level (0: any level).
    int count(char const* fragment, int level = 0) const {
        std::lock_guard<std::mutex> g(mutex());
        int n = 0;
        for (auto const& [l, text] : lines())
            if ((level == 0 || l == level) && text.find(fragment) != std::string::npos) ++n;
        return n;
    }
    // Every line's text, without its final line feed, in order.
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> g(mutex());
        std::vector<std::string> out;
        for (auto const& entry : lines()) {
            std::string t = entry.second;
            // Takes off one line feed only: a line feed inside the text stays, as in "|\n|-- c".
            if (!t.empty() && t.back() == '\n') t.pop_back();
            out.push_back(t);
        }
        return out;
    }

private:
    static Status write(int level, unsigned, String const& text) {
        std::lock_guard<std::mutex> g(mutex());
        // Copies the text by its count, so the entry stays valid after the logger's String is
        // gone.
        if (active()) lines().emplace_back(level, std::string(text.getBegin(), text.getCount()));
        return STATUS_SUCCESS;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<int, std::string>>& lines() {
        static std::vector<std::pair<int, std::string>> l;
        return l;
    }
    static bool& active() {
        static bool a = false;
        return a;
    }
};
