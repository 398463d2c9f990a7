// A capture sink for tests: registered once per process under "test.capture", it records every
// line it is given and the order of its callbacks. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "system/Log.h"

namespace LogTest {

// Set while a test sink runs, so that allocation counters can leave the sink's own work out.
inline thread_local bool tInSink = false;

struct Line {
    int level;
    unsigned category;
    std::string text;
};

class Capture {
public:
    // The capture sink, registered on first use.
    static Capture& instance() {
        static Capture* capture = [] {
            Capture* c = new Capture();
            Log::logDelegate sink;
            sink.write.bindTo(c, &Capture::write);
            sink.date.bindTo(c, &Capture::date);
            sink.flush.bindTo(c, &Capture::flush);
            Log::delegateRegister(String("test.capture"), sink);
            return c;
        }();
        return *capture;
    }

    void clear() {
        std::lock_guard<std::mutex> guard(mMutex);
        mLines.clear();
        mEvents.clear();
    }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mLines;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (Line const& line : lines()) out.push_back(line.text);
        return out;
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEvents;
    }

private:
    Status write(int level, unsigned category, String const& text) {
        tInSink = true;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mLines.push_back(Line{level, category, std::string(text.getBegin(), size_t(text.getCount()))});
            mEvents.push_back("write:" + std::to_string(level));
        }
        tInSink = false;
        return STATUS_SUCCESS;
    }
    Status date(int level, unsigned) {
        tInSink = true;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mEvents.push_back("date:" + std::to_string(level));
        }
        tInSink = false;
        return STATUS_SUCCESS;
    }
    Status flush() {
        tInSink = true;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mEvents.push_back("flush");
        }
        tInSink = false;
        return STATUS_SUCCESS;
    }

    mutable std::mutex mMutex;
    std::vector<Line> mLines;
    std::vector<std::string> mEvents;
};

constexpr unsigned category(char const (&c)[5]) {
    return (unsigned(U8(c[0])) << 24) | (unsigned(U8(c[1])) << 16) | (unsigned(U8(c[2])) << 8) |
           unsigned(U8(c[3]));
}

}  // namespace LogTest
