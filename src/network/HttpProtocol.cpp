/*
 * Holds the process-wide client version, the byte-exact answer texts and the small text
 * conversions around them. Version reads and writes go through one shared holder, while the skip
 * flag is a separate atomic. A format name can pass first through the version mapping and then
 * through the content type lookup, which knows the mapped names too. The header templates are
 * filled by numbered placeholders, so a caller's arguments must follow those numbers.
 */
#include "system/Stringizer.h"
#include "network/HttpProtocol.h"

#include <atomic>

#include "system/Conversions.h"
#include "system/Global.h"
#include "system/List.h"

namespace HttpProtocol {

namespace {
// Unlike the client version, this is not kept in a Global: it belongs to the module this code is
// linked into.
std::atomic<bool> gSkipProtocolCheck{false};
}

ProtocolVersion* gClientProtocolVersion()
{
    // A function-local static is constructed on the first call, and C++ makes that safe between
    // threads, so callers do not depend on the order in which files initialize.
    static Global<ProtocolVersion> holder("RemoteCommunicationUsedProtocol");
    return holder.get();
}

Version getClientVersion()
{
    ProtocolVersion* holder = gClientProtocolVersion();
    if (holder == nullptr) return CURRENT_VERSION;
    // The field is a plain enum, so other code must use atomic access too; this acquire load pairs
    // with the release store in forceClientVersion.
    return static_cast<Version>(__atomic_load_n(&holder->version, __ATOMIC_ACQUIRE));
}

void forceClientVersion(Version version)
{
    ProtocolVersion* holder = gClientProtocolVersion();
    // Without a holder the request is dropped silently, and getClientVersion goes on reporting
    // CURRENT_VERSION.
    if (holder != nullptr) __atomic_store_n(&holder->version, version, __ATOMIC_RELEASE);
}

void setSkipProtocolCheck(bool skip) { gSkipProtocolCheck.store(skip); }
bool getSkipProtocolCheck() { return gSkipProtocolCheck.load(); }

// Only the exact name "json" depends on the version: with version 1 it becomes "json_noversion",
// but "json_v1" stays as it is. Version 3 and unknown numbers leave "json" unchanged.
String mapJsonFormat(String const& format, int version)
{
    if (format != "json") return format;
    if (version == V1) return String("json_noversion");
    if (version == V2) return String("json_v1");
    return format;
}

char const* const kContinue = "HTTP/1.1 100\r\nServer: TavoHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
char const* const kProtocolInfo =
    "HTTP/1.1 200 OK\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: %0\r\n\r\n%1";
char const* const kPushAccepted =
    "HTTP/1.1 200 OK\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
char const* const kAccepted =
    "HTTP/1.1 202 Accepted\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
char const* const kFileNotFound =
    "HTTP/1.1 404 Not Found\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
char const* const kUpgradeRequired =
    "HTTP/1.1 426 Upgrade Required\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
char const* const kNotImplemented =
    "HTTP/1.1 501 Method Not Implemented\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: "
    "0\r\n\r\n";
// Placeholders go by number, not position: the content type is %2 although it stands before the
// length, %1.
char const* const kPlainHeader =
    "HTTP/1.1 %0\r\nServer: TavoHttpServer/1.0\r\nContent-Type: %2\r\nContent-Length: %1\r\n\r\n";
char const* const kNoCacheHeader = "HTTP/1.1 %0\r\nServer: TavoHttpServer/1.0\r\nContent-Type: %2\r\nContent-Length: "
                                   "%1\r\nCache-Control:no-cache\r\n\r\n";
// max-age counts seconds, so 86400 lets a client reuse the answer for one day.
char const* const kCachedHeader = "HTTP/1.1 %0\r\nServer: TavoHttpServer/1.0\r\nContent-Type: %2\r\nContent-Length: "
                                  "%1\r\nCache-Control:max-age=86400\r\n\r\n";
char const* const kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
char const* const kRequestTimeout =
    "HTTP/1.1 408 Request Timeout\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: "
    "0\r\nConnection: close\r\n\r\n";
char const* const kVersionNotSupported =
    "HTTP/1.1 505 HTTP Version Not Supported\r\nServer: TavoHttpServer/1.0\r\nContent-Type: "
    "text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
char const* const kPayloadTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: "
    "0\r\n\r\n";
char const* const kHeaderFieldsTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nServer: TavoHttpServer/1.0\r\nContent-Type: "
    "text/html\r\nContent-Length: 0\r\n\r\n";
char const* const kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: "
    "0\r\n\r\n";
char const* const kProtocolInfoText = "Supported protocol versions\nminimum:%0\nmaximum:%1";
char const* const kTextType = "text/plain; charset=utf-8";

char const* contentTypeOf(String const& format)
{
    if (format == "json" || format == "json_v1" || format == "json_noversion") return "application/json";
    if (format == "html") return "text/html; charset=utf-8";
    // Every unlisted format name, an empty one included, is answered as plain text.
    return kTextType;
}

// The limit counts input bytes, not output: an escaped byte grows to four characters. A carriage
// return is escaped as \x0D, while a backslash in the text passes unchanged.
String excerpt(String const& text, int maxBytes)
{
    static char const kHex[] = "0123456789ABCDEF";
    String out;
    int n = text.getCount() < maxBytes ? text.getCount() : maxBytes;
    for (int i = 0; i < n; ++i) {
        // The shift and mask below need an unsigned value, since a negative char would index
        // outside kHex. Byte 0xE9 gives 14 and 9, hence \xE9.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // With 300 bytes and a limit of 200, the note gives 300, the full length.
    if (n < text.getCount()) out += String::format("... (%0 bytes in all)\n", text.getCount());
    return out;
}

}  // namespace HttpProtocol

// "maximum:3" gives 3, while "3" or "a:b:3" gives -1 because the part count is not two. The name
// before the colon is not checked.
int getVersionNumber(String const& text)
{
    List<String> parts;
    text.splitString(':', parts);
    if (parts.getCount() != 2) return -1;
    int value = -1;
    // The whole text after the colon: a peer's "1x" is no version 1.
    if (stringToValueWhole(parts[1], value) <= 0) return -1;
    return value;
}
