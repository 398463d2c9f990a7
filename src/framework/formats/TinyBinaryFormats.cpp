/*
 * Enters the two static make functions in the tables of Serializer and Decoder, one under an enum
 * value, the other under a text name.
 */
#include "framework/formats/TinyBinaryFormats.h"

#include "framework/formats/Decoder.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/TinyBinaryDecoder.h"
#include "framework/formats/TinyBinaryEncoder.h"

void TavoRegisterTinyBinaryFormat() {
    Serializer::registerEncoderMaker(Serializer::Format::TINY_BINARY, &TinyBinaryEncoder::make);
    Decoder::registerDecoderMaker(String("tiny_bin"), &TinyBinaryDecoder::make);
}
