#include "network/HttpProtocol.h"

#include <atomic>

#include "system/Conversions.h"
#include "system/Global.h"
#include "system/List.h"

namespace HttpProtocol {

namespace {
std::atomic<bool> gSkipProtocolCheck{false};
}

ProtocolVersion* gClientProtocolVersion()
{
    static Global<ProtocolVersion> holder("RemoteCommunicationUsedProtocol");
    return holder.get();
}

Version getClientVersion()
{
    ProtocolVersion* holder = gClientProtocolVersion();
    if (holder == nullptr) return CURRENT_VERSION;
    return static_cast<Version>(__atomic_load_n(&holder->version, __ATOMIC_ACQUIRE));
}

void forceClientVersion(Version version)
{
    ProtocolVersion* holder = gClientProtocolVersion();
    if (holder != nullptr) __atomic_store_n(&holder->version, version, __ATOMIC_RELEASE);
}

void setSkipProtocolCheck(bool skip) { gSkipProtocolCheck.store(skip); }
bool getSkipProtocolCheck() { return gSkipProtocolCheck.load(); }

String mapJsonFormat(String const& format, int version)
{
    if (format != "json") return format;
    if (version == V1) return String("json_noversion");
    if (version == V2) return String("json_v1");
    return format;
}

char const* const kContinue = "HTTP/1.1 100\r\nServer: TavoHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
char const* const kProtocolInfo =
    "HTTP/1.1 200 OK\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: %0\r\n\r\n%1\r\n";
char const* const kPushAccepted = "HTTP/1.1 200 OK\r\nServer: TavoHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
char const* const kAccepted = "HTTP/1.1 202 Accepted\r\nServer: TavoHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
char const* const kFileNotFound =
    "HTTP/1.1 404 Not Found\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
char const* const kUpgradeRequired =
    "HTTP/1.1 426 Upgrade Required\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
char const* const kNotImplemented =
    "HTTP/1.1 501 Method Not Implemented\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: "
    "0\r\n\r\n";
char const* const kPlainHeader = "HTTP/1.1 %0\r\nServer: TavoHttpServer/1.0\r\nContent-Length: %1\r\n\r\n";
char const* const kNoCacheHeader =
    "HTTP/1.1 %0\r\nServer: TavoHttpServer/1.0\r\nContent-Length: %1\r\nCache-Control:no-cache\r\n\r\n";
char const* const kCachedHeader =
    "HTTP/1.1 %0\r\nServer: TavoHttpServer/1.0\r\nContent-Length: %1\r\nCache-Control:max-age=86400\r\n\r\n";
char const* const kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nServer: TavoHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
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

}  // namespace HttpProtocol

int getVersionNumber(String const& text)
{
    List<String> parts;
    text.splitString(':', parts);
    if (parts.getCount() != 2) return -1;
    int value = -1;
    if (stringToValue(parts[1], value) <= 0) return -1;
    return value;
}
