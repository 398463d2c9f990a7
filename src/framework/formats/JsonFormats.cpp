/*
 * Enters the JSON makers in the Serializer and Decoder tables as function pointers, one encoder
 * maker for each of three formats and one decoder maker under "json".
 */
#include "framework/formats/JsonFormats.h"

#include "framework/formats/Decoder.h"
#include "framework/formats/JsonDecoder.h"
#include "framework/formats/JsonEncoder.h"
#include "framework/formats/JsonFileFormat.h"
#include "framework/formats/Serializer.h"

namespace {
bool threadJsonVersion(int& version) { return JsonFileFormat::getThreadEncoderVersion(version); }
}  // namespace

void TavoRegisterJsonFormats() {
    Serializer::registerEncoderMaker(Serializer::Format::JSON, &JsonEncoder::makeV2);
    Serializer::registerEncoderMaker(Serializer::Format::JSON_NOVERSION, &JsonEncoder::makeV0);
    Serializer::registerEncoderMaker(Serializer::Format::JSON_V1, &JsonEncoder::makeV1);
    // The query returns false, with version unchanged, on a thread that forced none.
    Serializer::registerJsonVersionQuery(&threadJsonVersion);
    Decoder::registerDecoderMaker(String("json"), &JsonDecoder::make);
}
