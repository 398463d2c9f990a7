// The registration of the object formats of this library with the Serializer and the Decoder
// maker tables, and the wiring of the descriptors' text hooks (JSON text of class values, the
// "type" command's printer, Object::clone).
//
// TavoRegisterObjectFormats runs once (later calls return at once); every maker lookup calls it,
// so no registration depends on static initialisation order. It registers the text format and
// then, when their units are part of the build, the JSON formats (JsonFormats.h, which declares
// `void TavoRegisterJsonFormats();`) and the tiny binary format (TinyBinaryFormats.h, which
// declares `void TavoRegisterTinyBinaryFormat();`) and the HTML, XML and MAT formats
// (PageXmlMatFormats.h, `void TavoRegisterPageXmlMatFormats();`).
// A registration function only registers (registerEncoderMaker, registerDecoderMaker,
// registerJsonVersionQuery): it must not look makers up or save/parse, which would re-enter.
// Thread-safety: safe from any thread (call_once).
#pragma once

void TavoRegisterObjectFormats();
