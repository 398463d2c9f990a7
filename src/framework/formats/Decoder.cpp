/*
 * Finds and runs decoders: a table maps format names to maker functions, and the static parse
 * calls make a decoder, run it once and delete it. For stream decoders a path is opened as a file
 * and ends in the same parseStream as a stream source. parseAll drives continueParse over one
 * context until the source is finished. The table is shared under its mutex, while line and depth
 * belong to a single decoder.
 */
#include "framework/formats/Decoder.h"

#include <mutex>

#include "framework/formats/FormatRegistry.h"
#include "system/File.h"
#include "system/ListMap.h"
#include "system/Log.h"
#include "system/StringStream.h"

namespace {
struct DecoderMakers {
    std::mutex mutex;
    ListMap<String, Decoder::DecoderMaker> items;
};
// A function-local static exists from its first use, so makers can be registered even while other
// static objects are being initialised.
DecoderMakers& decoderMakers() {
    static DecoderMakers makers;
    return makers;
}
}  // namespace

bool DecoderTranslator::getDirectDoubles(DecoderContext&, DirectDoubles&) { return false; }

Decoder::Decoder(DecoderTranslator* t) : translator(t), currentLine(0), valueLine(0), mDepth(0) {}

Decoder::~Decoder() {}

Status Decoder::parse(Path const& path) {
    if (translator == nullptr) return STATUS_FAILURE;
    if (!FileSystem::fileExists(path)) {
        Log::error("File not found: %0", path);
        return STATUS_FAILURE;
    }
    return parsePath(path);
}

Status Decoder::parse(StreamProvider* stream) {
    if (translator == nullptr) return STATUS_FAILURE;
    currentLine = 1;
    valueLine = 0;
    if (stream == nullptr) return STATUS_FAILURE;
    return parseStream(stream);
}

Status Decoder::parse(DecoderContext& context) {
    if (context.decoder != this) return STATUS_FAILURE;
    bool finished = false;
    return continueParse(context, finished);
}

Status Decoder::parseAll() {
    DecoderContext context(this, translator->getBeginContextUserData());
    bool finished = false;
    // A success with finished still false only means that a structure ended, so the same context
    // is continued.
    while (!finished) {
        // The last line of the chain: the format's reader has said where and why it stopped.
        if (continueParse(context, finished) != STATUS_SUCCESS)
            return Log::report(STATUS_FAILURE, "continueParse(context, finished)", "Status Decoder::parseAll()",
                               "Decoder", 40);
    }
    translator->onCompleted();
    return STATUS_SUCCESS;
}

Status Decoder::beginNested() {
    // Levels 1 to 40 pass; the next call finds mDepth at 40 and fails. A failed call does not
    // raise the depth, so it needs no endNested.
    if (mDepth >= maxNestingDepth) {
        Log::error("Decoder: nesting deeper than %0 levels at line %1", maxNestingDepth, currentLine);
        return STATUS_FAILURE;
    }
    ++mDepth;
    return STATUS_SUCCESS;
}

Decoder* Decoder::makeDecoder(String const& format, DecoderTranslator* t) {
    // Must stay outside the lock below: registerDecoderMaker takes the same mutex, which one
    // thread cannot lock twice.
    TavoRegisterObjectFormats();
    DecoderMaker maker = nullptr;
    {
        DecoderMakers& makers = decoderMakers();
        std::lock_guard<std::mutex> guard(makers.mutex);
        // The maker is copied out under the lock, because found points into the table and another
        // thread may replace the entry. It is called after the lock is released.
        if (DecoderMaker* found = makers.items.findValue(format)) maker = *found;
    }
    return maker ? maker(t) : nullptr;
}

void Decoder::registerDecoderMaker(String const& format, DecoderMaker maker) {
    DecoderMakers& makers = decoderMakers();
    std::lock_guard<std::mutex> guard(makers.mutex);
    // Removing first lets a second maker replace the first, and a null maker just leaves the name
    // without an entry.
    makers.items.removeValue(format);
    if (maker) makers.items.insertItem(format, maker);
}

Status Decoder::parse(Path const& path, DecoderTranslator* t, String const& format) {
    Decoder* decoder = makeDecoder(format, t);
    if (decoder == nullptr) return STATUS_FAILURE;
    Status result = decoder->parse(path);
    delete decoder;
    return result;
}

Status Decoder::parse(StreamProvider* stream, DecoderTranslator* t, String const& format) {
    Decoder* decoder = makeDecoder(format, t);
    if (decoder == nullptr) return STATUS_FAILURE;
    Status result = decoder->parse(stream);
    delete decoder;
    return result;
}

Status Decoder::parse(StringStream* stream, DecoderTranslator* t, String const& format) {
    return parse(static_cast<StreamProvider*>(stream), t, format);
}

Status StreamBasedDecoder::parsePath(Path const& path) {
    // A FIFO, a device or a folder in place of the file would hang or feed the decoder for ever.
    FileStream stream(Path(), File::Mode::READ, 0x80000);
    if (translator == nullptr || stream.openStartup(path) != STATUS_SUCCESS) return STATUS_FAILURE;
    currentLine = 1;
    valueLine = 0;
    // Points at the caller's path, so it is cleared as soon as parseStream returns.
    sourcePath = &path;
    Status result = parseStream(&stream);
    sourcePath = nullptr;
    // A read that failed ends the stream as the file's end would: what came before it may parse.
    bool readFailed = stream.getReadStatus() != STATUS_SUCCESS;
    stream.close();
    // Fails the load even when the part that was read did parse. Returning before the message
    // below keeps a read failure from also being logged as an error at a line.
    if (readFailed) {
        Log::error("Cannot load %0: the file could not be read to its end", path);
        return STATUS_FAILURE;
    }
    // The translator names the line; the file is named here.
    if (result != STATUS_SUCCESS) Log::error("Cannot load %0: error at line %1", path, lineOfValue());
    return result;
}

Status FileBasedDecoder::parseStream(StreamProvider*) { return STATUS_FAILURE; }
