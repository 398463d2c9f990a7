// libFuzzer target: the "json" decoder over bytes from outside, with a nesting-only translator
// and with the object translator over a small reflected tree (decoder_fuzz_common.h); then the
// decoder against its token events alone (the runs switched off) on small pages: the same events
// at the same lines and the same result, or a trap.
#include "decoder_fuzz_common.h"

#include "framework/formats/JsonDecoder.h"
#include "framework/formats/tests/token_events_decoder.h"
#include "system/StringStream.h"

namespace {

// Nests like the real translators and writes every event, with the decoder's line, into one text.
class EventText : public DecoderTranslator {
public:
    void* getBeginContextUserData() override { return nullptr; }
    Status onStructureBegin(DecoderContext& context, String const& name) override {
        add(context, "B", name);
        if (context.decoder->beginNested() != STATUS_SUCCESS) return STATUS_FAILURE;
        DecoderContext nested(context, nullptr);
        bool finished = false;
        Status s = context.decoder->continueParse(nested, finished);
        context.decoder->endNested();
        return s == STATUS_SUCCESS && finished ? Status(STATUS_FAILURE) : s;
    }
    Status onStructureEnd(DecoderContext& context) override {
        add(context, "E", String());
        return STATUS_SUCCESS;
    }
    Status onValue(DecoderContext& context, String const& name, String const& value) override {
        add(context, "V", name);
        text.append(value);
        return STATUS_SUCCESS;
    }
    Status onValue(DecoderContext&, String const&, double) override { return STATUS_FAILURE; }
    Status onValue(DecoderContext& context, String const& value) override {
        add(context, "I", value);
        return STATUS_SUCCESS;
    }
    Status onValue(DecoderContext&, double) override { return STATUS_FAILURE; }
    void onCompleted() override { text.append("C"); }

    String text;

private:
    void add(DecoderContext& context, char const* what, String const& name) {
        text.append(String::format("|%0@%1:", what, static_cast<int>(context.decoder->currentLine)));
        text.append(name);
        text.append('\x01');
    }
};

String eventsOf(String& input, U32 pageSize, bool tokenEvents) {
    StringStream stream(&input, pageSize);
    EventText translator;
    Status s;
    if (tokenEvents) {
        TokenEventsDecoder decoder(&translator);
        s = decoder.parse(static_cast<StreamProvider*>(&stream));
    } else {
        JsonDecoder decoder(&translator);
        s = decoder.parse(static_cast<StreamProvider*>(&stream));
    }
    translator.text.append(s == STATUS_SUCCESS ? "ok" : "failed");
    return translator.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    int result = fuzz::runDecoder(data, size, "json");
    if (size == 0) return result;
    // The first byte picks the page size of the comparison.
    U32 pageSize = 1 + data[0] % 24;
    String input(reinterpret_cast<char const*>(data) + 1, static_cast<int>(size - 1));
    if (eventsOf(input, pageSize, false) != eventsOf(input, 1024, true)) __builtin_trap();
    return result;
}
