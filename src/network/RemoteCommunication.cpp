#include "network/RemoteCommunication.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "network/NetworkStream.h"
#include "network/PushIdClaims.h"
#include "system/Log.h"

namespace {

std::atomic<int>& sendTimeOut()
{
    static std::atomic<int> value(5000);
    return value;
}

Status writeHeader(Writer& writer, U32 type, U32 id, U32 size)
{
    PushHeader header{type, id, size};
    return writer.writeBytes(&header, sizeof header);
}

}  // namespace

RemotePushCommunication::RemotePushCommunication() : connected(false), mGeneration(0), mComm(HttpProtocol::V3) {}

void RemotePushCommunication::setSendTimeOut(int ms) { sendTimeOut().store(ms); }

int RemotePushCommunication::getSendTimeOut() { return sendTimeOut().load(); }

bool RemotePushCommunication::getIsConnected() { return connected && mComm.getStream()->isOpen(); }

RemotePushCommunication::~RemotePushCommunication() { disconnect(); }

void RemotePushCommunication::closeSocket()
{
    mDataWriter.setStreamSource(nullptr);
    if (mComm.isConnected()) mComm.disconnect();
}

Status RemotePushCommunication::connect(String const& host, int port)
{
    // Pushes of other threads wait while the channel changes under them.
    mSendLock.acquire();
    Status result = connectLocked(host, port);
    mSendLock.release();
    return result;
}

Status RemotePushCommunication::connectLocked(String const& host, int port)
{
    if (connected && mComm.getStream()->isOpen() && !mComm.peerHasClosed()) return STATUS_SUCCESS;
    if (connected) {
        // The socket failed under a send, or the server closed the upload: this channel is dead, a
        // new one takes its place.
        closeSocket();
        connected = false;
    }
    if (mComm.isConnected()) return STATUS_FAILURE;
    if (mComm.connect(host, port) != STATUS_SUCCESS) return STATUS_FAILURE;
    mServer = host;
    mPort = port;
    int resultCode = -1;
    String body;
    // The channel asks for its key: the push connections opened with it are fed by it alone.
    HttpHeaders askKey;
    askKey.insertItem(String(PushIdClaims::kKeyHeader), String("new"));
    if (mComm.sendCommand(String("PUT"), String("/push/"), 0, askKey, Serializer::LinkedObjects::DONT_EXPORT) !=
            STATUS_SUCCESS ||
        mComm.getContent(resultCode, body) != STATUS_SUCCESS || resultCode != 200) {
        // A failed handshake closes its socket so that the channel can connect again later.
        closeSocket();
        return STATUS_FAILURE;
    }
    // A server of the older protocol answers no key: its ids go to the first channel feeding them.
    mKey = body.getCount() == PushIdClaims::kKeyLength ? body : String();
    mComm.getStream()->getSocket().setSendTimeout(getSendTimeOut());
    mDataWriter.setStreamSource(mComm.getStream());
    connected = true;
    ++mGeneration;
    return STATUS_SUCCESS;
}

bool RemotePushCommunication::ended()
{
    // The server writes nothing on an upload after its answer: anything readable is its close.
    if (!connected || !mComm.getStream()->isOpen()) return true;
    if (!mComm.peerHasClosed()) return false;
    tellUnread();
    closeSocket();
    return true;
}

void RemotePushCommunication::tellUnread()
{
    // A server that closes with bytes unread resets the connection, and so does one that gets
    // bytes after its close: either way values this channel wrote were never read.
    int fd = mComm.getStream()->getSocket().getHandle();
    int error = 0;
    socklen_t length = sizeof error;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return;
    if (error != ECONNRESET && error != EPIPE) return;
    mLossesTold.fetch_add(1);
    Log::warning("Push upload to %0:%1 closed by the server with values unread (%2): the values pushed last on it are "
                 "lost",
                 mServer, mPort, String(std::strerror(error)));
}

String RemotePushCommunication::getKey()
{
    mSendLock.acquire();
    String key = mKey;
    mSendLock.release();
    return key;
}

void RemotePushCommunication::beginSend(PushHeader::Message::Type type, U32 id, U32 size, Writer*& writer)
{
    mDataWriter.flushBuffer();
    writeHeader(mDataWriter, type, id, size);
    writer = &mDataWriter;
}

Status RemotePushCommunication::endSend()
{
    mDataWriter.flushBuffer();
    return STATUS_SUCCESS;
}

void RemotePushCommunication::disconnect()
{
    if (!connected) return;
    mSendLock.acquire();
    if (mComm.getStream()->isOpen()) {
        if (mComm.peerHasClosed()) {
            tellUnread();
        } else {
            mDataWriter.flushBuffer();
            writeHeader(mDataWriter, PushHeader::Message::CLOSE_PUSH_MODE, 0, 0);
            mDataWriter.flushBuffer();
        }
    }
    closeSocket();
    connected = false;
    mSendLock.release();
}

RemoteCommunication::RemoteCommunication()
    : mPort(0), mHttpClient(HttpProtocol::getClientVersion())
{
}

RemoteCommunication::~RemoteCommunication()
{
    mPushClient.disconnect();
    mHttpClient.disconnect();
}

Status RemoteCommunication::connect(String const& host, int port)
{
    mServer = host;
    mPort = port;
    // connectWithResult logs the failure with its result once.
    return mHttpClient.connectWithResult(host, port) == HttpClient::ConnectionResult::CONNECTED ? STATUS_SUCCESS
                                                                                                  : STATUS_FAILURE;
}

Status RemoteCommunication::connectPushCommunication()
{
    // Connected already: at once; a channel the server closed is connected anew.
    return mPushClient.connect(mServer, mPort);
}
