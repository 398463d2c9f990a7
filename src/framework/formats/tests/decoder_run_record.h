// A decode written out as one text, to compare a decoder's fast paths with its slow ones: the
// translator's events with their lines, the log lines written meanwhile, and the result.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "system/Log.h"

namespace decoder_run_record {

// Records each event with the decoder's line, and a value's own line where it differs; a value
// "FAIL" fails; flat (nest false) leaves the nesting to the decoder.
class LineRecorder : public RecordingTranslator {
public:
    explicit LineRecorder(bool nest = true) : mNest(nest) {}
    Status onStructureBegin(DecoderContext& context, String const& name) override {
        line(context);
        if (mNest) return RecordingTranslator::onStructureBegin(context, name);
        events.pushBackItem(String("begin ") + name);
        return STATUS_SUCCESS;
    }
    Status onStructureEnd(DecoderContext& context) override {
        line(context);
        return RecordingTranslator::onStructureEnd(context);
    }
    Status onValue(DecoderContext& context, String const& name, String const& value) override {
        line(context);
        if (value == "FAIL") return STATUS_FAILURE;
        return RecordingTranslator::onValue(context, name, value);
    }
    Status onValue(DecoderContext& context, String const& value) override {
        line(context);
        if (value == "FAIL") return STATUS_FAILURE;
        return RecordingTranslator::onValue(context, value);
    }
    using RecordingTranslator::onValue;

private:
    void line(DecoderContext& context) {
        events.pushBackItem(String::format("@%0", static_cast<int>(context.decoder->currentLine)));
        U64 own = context.decoder->lineOfValue();
        if (own != context.decoder->currentLine) events.pushBackItem(String::format("<%0", static_cast<int>(own)));
    }
    bool mNest;
};

inline std::vector<std::string>*& logLinesTarget() {
    static std::vector<std::string>* target = nullptr;
    return target;
}

inline Status keepLogLine(int, unsigned, String const& text) {
    if (logLinesTarget() != nullptr) logLinesTarget()->emplace_back(text.getBegin(), text.getCount());
    return STATUS_SUCCESS;
}

// Every log line written while it lives.
class LogLines {
public:
    LogLines() {
        static bool registered = [] {
            Log::logDelegate sink;
            sink.write.bindTo(&keepLogLine);
            return Log::delegateRegister(String("decoder-run-record"), sink) == STATUS_SUCCESS;
        }();
        EXPECT_TRUE(registered);
        logLinesTarget() = &lines;
    }
    ~LogLines() { logLinesTarget() = nullptr; }
    LogLines(LogLines const&) = delete;
    LogLines& operator=(LogLines const&) = delete;
    std::vector<std::string> lines;
};

inline std::string describe(Status s, LineRecorder const& translator, U64 lastLine, LogLines const& log) {
    std::string out = s == STATUS_SUCCESS ? "ok" : "failed";
    out += translator.completed ? " completed" : "";
    out += " at line " + std::to_string(lastLine) + "\n";
    for (String const& e : translator.events) out += std::string(e.getBegin(), e.getCount()) + "|";
    out += "\n";
    for (std::string const& l : log.lines) out += l;
    return out;
}

}  // namespace decoder_run_record
