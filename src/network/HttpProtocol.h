// HttpProtocol: the versions of the HTTP object protocol, the process-wide client version, and
// the fixed texts of the server's answers (one place for every byte the wire format fixes).
//
// Versions: 1, 2 or 3. On the server the version of a connection only changes what the format
// name "json" stands for (1 "json_noversion", 2 "json_v1", 3 "json"). The client version is kept
// in Globals under "RemoteCommunicationUsedProtocol" (3 when first made), shared by plug-ins.
// Thread-safety: the client version and the skip flag are atomics; everything else is constant.
#pragma once

#include "system/String.h"
#include "system/Types.h"

namespace HttpProtocol {

enum Version : I32 { UNKNOWN = 0, V1 = 1, V2 = 2, V3 = 3, CURRENT_VERSION = 3 };

struct ProtocolVersion {
    ProtocolVersion() : version(CURRENT_VERSION) {}
    Version version;
};

// The process-wide holder, made on first use with version 3.
ProtocolVersion* gClientProtocolVersion();
Version getClientVersion();
void forceClientVersion(Version version);
void setSkipProtocolCheck(bool skip);
bool getSkipProtocolCheck();

// The format name a request's "json" becomes on a connection of that version; other names pass.
String mapJsonFormat(String const& format, int version);

// Fixed answers.
extern char const* const kContinue;         // 100
extern char const* const kProtocolInfo;     // 200, %0 length, %1 text, then CR LF
extern char const* const kPushAccepted;     // 200, empty
extern char const* const kAccepted;         // 202
extern char const* const kFileNotFound;     // 404 of the folder "files"
extern char const* const kUpgradeRequired;  // 426
extern char const* const kNotImplemented;   // 501
// Handler answers: %0 status text, %1 body length in bytes, %2 content type.
extern char const* const kPlainHeader;
extern char const* const kNoCacheHeader;
extern char const* const kCachedHeader;
// Refusals of malformed or oversized requests; the connection closes after them.
extern char const* const kBadRequest;             // 400
extern char const* const kRequestTimeout;         // 408
extern char const* const kPayloadTooLarge;        // 413
extern char const* const kHeaderFieldsTooLarge;   // 431
extern char const* const kServiceUnavailable;     // 503
extern char const* const kVersionNotSupported;    // 505
// "Supported protocol versions\nminimum:%0\nmaximum:%1"
extern char const* const kProtocolInfoText;

}  // namespace HttpProtocol

namespace HttpProtocol {
// The content type of an answer serialized in the format ("json", "json_v1", "html", ...).
char const* contentTypeOf(String const& format);
extern char const* const kTextType;
// At most maxBytes of the text, every byte outside printable ASCII (line ends and tabs aside)
// written as \xNN, and a note of the length cut: what an error answer may quote of its input.
String excerpt(String const& text, int maxBytes);
}  // namespace HttpProtocol

// "minimum:1" -> 1: the text split at ':' must give exactly two parts; -1 otherwise.
int getVersionNumber(String const& text);
