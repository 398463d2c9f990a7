/*
 * Reads a stream of one-byte markers, most followed by strings with a 16-bit length, and passes
 * structures and values to the translator. A parse owns the reader from start to finish, and the
 * count of open structures lives in the object, so it carries over from one continueParse call to
 * the next. Each call stops after one structure end or at the end of the data.
 */
#include "framework/formats/TinyBinaryDecoder.h"

#include <new>

#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/String.h"
#include "system/Stringizer.h"

TinyBinaryDecoder::~TinyBinaryDecoder() { delete reader; }

Decoder* TinyBinaryDecoder::make(DecoderTranslator* t) { return new (std::nothrow) TinyBinaryDecoder(t); }

Status TinyBinaryDecoder::parseStream(StreamProvider* stream) {
    if (translator == nullptr || stream == nullptr) return STATUS_FAILURE;
    // Deleting null does nothing, so this matters only when a reader is still held.
    delete reader;
    reader = new (std::nothrow) Reader(stream);
    if (reader == nullptr) return STATUS_FAILURE;
    // The count outlives single calls, so each parse has to start it from zero.
    mOpen = 0;
    Status result = parseAll();
    delete reader;
    // With no reader, continueParse called outside a parse fails at its first check.
    reader = nullptr;
    return result;
}

Status TinyBinaryDecoder::readString(String& text) {
    unsigned short count = 0;
    if (reader->readItem(count) != STATUS_SUCCESS) return STATUS_FAILURE;
    // The count is at most 65535, so the text is sized before the bytes are known to exist
    // without risk; a short read fails below.
    if (!text.set(static_cast<int>(count))) return STATUS_FAILURE;
    // An empty string is complete here, and no read of zero bytes is made.
    if (count == 0) return STATUS_SUCCESS;
    return reader->readItems(text.getBegin(), static_cast<int>(count));
}

Status TinyBinaryDecoder::continueParse(DecoderContext& context, bool& finished) {
    finished = false;
    if (reader == nullptr) return STATUS_FAILURE;
    String name;
    String value;
    for (;;) {
        char marker = 0;
        // This break leaves the loop for the end-of-data check, while those inside the switch only
        // go on to the next marker.
        if (reader->readItem(marker) != STATUS_SUCCESS) break;
        switch (marker) {
            case '{':
                if (readString(name) != STATUS_SUCCESS) {
                    Log::error("Tiny binary: the data ends inside a structure name");
                    return STATUS_FAILURE;
                }
                // Tested before counting, so mOpen never passes maxNestingDepth: with that many
                // structures open, one more is refused.
                if (mOpen >= maxNestingDepth) {
                    Log::error("Tiny binary: structures nested deeper than %0 levels", maxNestingDepth);
                    return STATUS_FAILURE;
                }
                // Counted before the translator is told, so a continueParse entered from that call
                // would already find this structure open.
                ++mOpen;
                if (translator->onStructureBegin(context, name) != STATUS_SUCCESS)
                    return Log::report(STATUS_FAILURE, String::format("Tiny binary: the structure \"%0\" was not taken",
                                                                      excerptOf(name)));
                break;
            case '}':
                if (mOpen <= 0) {
                    Log::error("Tiny binary: end of a structure that was not begun");
                    return STATUS_FAILURE;
                }
                --mOpen;
                if (translator->onStructureEnd(context) != STATUS_SUCCESS)
                    return Log::report(STATUS_FAILURE, "Tiny binary: the end of a structure was not taken");
                // The structure ended: not the end of the source, even when no byte follows.
                return STATUS_SUCCESS;
            case 'N':
                // The name comes first in the data, and || keeps that order and skips the value if
                // the name fails.
                if (readString(name) != STATUS_SUCCESS || readString(value) != STATUS_SUCCESS) {
                    Log::error("Tiny binary: the data ends inside a named value");
                    return STATUS_FAILURE;
                }
                if (translator->onValue(context, name, value) != STATUS_SUCCESS)
                    return Log::report(STATUS_FAILURE, String::format("Tiny binary: the value \"%0\" of \"%1\" was not taken",
                                                                      excerptOf(value), excerptOf(name)));
                break;
            case 'U':
                if (readString(value) != STATUS_SUCCESS) {
                    Log::error("Tiny binary: the data ends inside a list value");
                    return STATUS_FAILURE;
                }
                if (translator->onValue(context, value) != STATUS_SUCCESS)
                    return Log::report(STATUS_FAILURE, String::format("Tiny binary: the list value \"%0\" was not taken",
                                                                      excerptOf(value)));
                break;
            default:
                break;
        }
    }
    // Data that stops inside a structure is an error. For "{", a name and "}", one call returns at
    // the brace with finished false, and the next finds no byte and mOpen 0, so it sets finished.
    if (mOpen > 0) {
        Log::error("Tiny binary: the data ends inside %0 open structures", mOpen);
        return STATUS_FAILURE;
    }
    finished = true;
    return STATUS_SUCCESS;
}
