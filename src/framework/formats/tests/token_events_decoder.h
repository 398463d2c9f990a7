// The JSON decoder with its token runs switched off: every token goes through its event. The
// reference that the runs' test and the JSON fuzzer compare the decoder with.
#pragma once

#include "framework/formats/JsonDecoder.h"

class TokenEventsDecoder : public JsonDecoder {
public:
    using JsonDecoder::JsonDecoder;

protected:
    Status takeTokenRun(DecoderContext&, bool&) override { return STATUS_SUCCESS; }
};
