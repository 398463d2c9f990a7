// RemoteCommunication: this process's link to the object server of one other process (host and
// port): the command connection (an HttpClient) for object requests, and the push channel
// (RemotePushCommunication), a second connection switched into push mode by "PUT /push/" that
// then carries the push stream of every push connection opened through this communication.
//
// Ownership: reference counted; the remote-object search caches it weakly, object pointers and
// push connections hold it strongly. Destruction sends the closing message on a connected push
// channel, then closes both connections.
// Thread-safety: the command connection may be used by any thread (HttpClient serialises or
// opens private connections); the push channel writes whole messages under its send lock (held
// by the remote push connections), so pushes from several threads never interleave.
// A send that makes no progress for the send time-out (a stalled or vanished receiver) fails and
// closes the push channel: no sender is held longer than that, and SIGPIPE is never raised.
#pragma once

#include <atomic>

#include "framework/reflection/PushConnection.h"
#include "network/HttpClient.h"
#include "network/HttpClientCommunication.h"
#include "system/Mutex.h"
#include "system/RefCounted.h"
#include "system/Stream.h"
#include "system/String.h"

class RemotePushCommunication {
public:
    RemotePushCommunication();
    ~RemotePushCommunication();
    RemotePushCommunication(RemotePushCommunication const&) = delete;
    RemotePushCommunication& operator=(RemotePushCommunication const&) = delete;

    // Opens the socket, sends "PUT /push/" (protocol 3) and waits for its 200. 0 when connected
    // (also at once when already connected); -1 otherwise, the socket then closed again so that
    // a later attempt can connect. A channel whose socket failed is connected anew (a new
    // generation).
    Status connect(String const& host, int port);
    // Writes the header of one message and hands out the writer for its payload.
    void beginSend(PushHeader::Message::Type type, U32 id, U32 size, Writer*& writer);
    // Flushes the message; 0.
    Status endSend();
    // Sends the closing message {3, 0, 0} and closes the connection; nothing when not connected.
    void disconnect();
    // Connected and the socket still open (a failed send closes it).
    bool getIsConnected();
    // Under the send lock: true when the channel is gone, the server having closed the upload
    // (its idle limit, a frame it refused) included; the socket is then closed. A value written
    // on such a channel would be taken by the kernel and lost. A server that closed the upload with
    // values written to it unread (its reset says so) is logged: those values are lost.
    bool ended();
    // The closes logged for values the server never read.
    U64 getLossesTold() const { return mLossesTold.load(); }
    Writer& getDataWriter() { return mDataWriter; }
    // Held while one whole message is written.
    Mutex& getSendLock() { return mSendLock; }
    // Counts the connections made; a push connection opened on one generation refuses to write
    // into a later one (the receiver's ids belong to the upload they were opened for).
    U64 getGeneration() const { return mGeneration.load(); }
    // The key the server gave this channel (empty from a server that gives none).
    String getKey();

    // The bound of one send without progress for channels connected from now on (default 5000 ms).
    static void setSendTimeOut(int ms);
    static int getSendTimeOut();

private:
    void closeSocket();
    Status connectLocked(String const& host, int port);
    // Before the socket goes: logs the loss when the server reset the connection (its close met
    // values it had not read).
    void tellUnread();

    std::atomic<bool> connected;
    std::atomic<U64> mGeneration;
    std::atomic<U64> mLossesTold{0};
    String mServer;
    int mPort = 0;
    Mutex mSendLock;
    String mKey;
    HttpClientCommunication mComm;
    Writer mDataWriter;
};

class RemoteCommunication : public Tavo::RefCounted {
public:
    // Unconnected; the command connection uses the process's client protocol version.
    RemoteCommunication();
    ~RemoteCommunication() override;
    RemoteCommunication(RemoteCommunication const&) = delete;
    RemoteCommunication& operator=(RemoteCommunication const&) = delete;

    // Stores host and port and connects the command connection; -1 (the client has logged the
    // failure) when it does not connect.
    Status connect(String const& host, int port);
    // Connects the push channel to the stored host and port; 0 when already connected.
    Status connectPushCommunication();

    HttpClient& getHttpClient() { return mHttpClient; }
    RemotePushCommunication& getPushClient() { return mPushClient; }

    String mServer;
    int mPort;

private:
    HttpClient mHttpClient;
    RemotePushCommunication mPushClient;
};
