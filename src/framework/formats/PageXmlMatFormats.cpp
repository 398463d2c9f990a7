/*
 * Hands the maker functions of the XML, HTML and MAT formats to Serializer and Decoder; no encoder
 * or decoder is built here.
 */
#include "framework/formats/PageXmlMatFormats.h"

#include "framework/formats/Decoder.h"
#include "framework/formats/HtmlEncoder.h"
#include "framework/formats/MatFileDecoder.h"
#include "framework/formats/MatFileEncoder.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/XmlEncoder.h"

void TavoRegisterPageXmlMatFormats() {
    Serializer::registerEncoderMaker(Serializer::Format::XML, &XmlEncoder::make);
    Serializer::registerEncoderMaker(Serializer::Format::HTML, &HtmlEncoder::make);
    // Passed without a format key, unlike the two makers above.
    Serializer::registerFileEncoderMaker(&MatFileEncoder::make);
    // Keyed by text: "mat" is the format name ObjectLoader's callers give.
    Decoder::registerDecoderMaker(String("mat"), &MatDecoder::make);
}
