// HttpClient: the client side of the HTTP object protocol towards one server (host and port).
// connect opens the connection, probes it (GET "/" with "TavoRT-TryConnecting") and, when the
// server refuses the client's version (426), falls back to version 1 if the server's range is
// 1..1. sendCommand sends one synchronous request and reads its final answer; an accepted reply
// (202) hands the calling worker thread's queue to a hand-off thread and keeps waiting on the
// same connection. A GET is tried up to kAttempts times (each attempt after the first probes the
// connection and reopens the socket when the probe fails); a request that may change the tree
// (POST, PUT, PATCH, DELETE) is never sent again once written. Sends and accepted replies
// together are capped (kMaxExchanges) and the whole call ends within kAttempts command
// time-outs, or within its own bound when the caller gives one (RemoteCall).
//
// A command is refused on a thread that holds a Lock (use a CommLock). A caller that finds the
// connection busy gets a private, short-lived connection of its own. Every wait for an answer is
// bounded by the command time-out (getCommandTimeOut, 60 s unless set; -1 waits without limit).
// Thread-safety: any thread may send; one command at a time uses the client's own connection
// (an atomic busy flag decides). connect, disconnect and the time-out setter are the owner's.
// Ownership: reference counted (Tavo::RefCounted); owns its connection and per-thread slots.
#pragma once

#include "framework/reflection/AutoProcessedCircularProcessing.h"
#include "framework/reflection/HofProcessorManager.h"
#include "network/HttpClientCommunication.h"
#include "network/RemoteCall.h"
#include "system/ThreadStorage.h"
#include "system/Atomic.h"
#include "system/Delegate.h"
#include "system/Event.h"
#include "system/RefCounted.h"
#include "system/SharedPtr.h"
#include "system/StringStream.h"

class HttpClient : public Tavo::RefCounted {
public:
    struct ConnectionResult {
        enum Type : I32 { CONNECTED = 0, NO_HOST = -1, UNABLE_TO_COMMUNICATE = -2, WRONG_PROTOCOL_VERSION = -3 };
    };
    enum { VALID_RESULT_CODE = 200, ACCEPTED = 202, INVALID_PROTOCOL = 426 };
    static constexpr int kDefaultCommandTimeOutMs = 60000;
    static constexpr int kAttempts = 3;
    // Requests sent and accepted replies (202) read, in all, for one call.
    static constexpr int kMaxExchanges = 16;

    // The base of commands; a synchronous command marks one request's completion.
    class Command {
    public:
        explicit Command(HttpClient* parent) : _parent(parent), _status(STATUS_FAILURE), _resultCode(0), _output(nullptr) {}
        virtual ~Command() {}
        virtual Status exec(HttpClientCommunication& connection) = 0;
        virtual void cancel() {}
        bool isAutoDelete() const { return true; }
        Status sendAcceptedReply() { return STATUS_FAILURE; }
        Status getStatus() const { return _status; }
        int getResultCode() const { return _resultCode; }
        HttpClient* _parent;
        Status _status;
        int _resultCode;
        String* _output;
    };
    class SyncCommand : public Command {
    public:
        explicit SyncCommand(HttpClient* parent) : Command(parent), _begin(false, false), _done(false, false) {}
        // Signals _begin, then waits for _done.
        Status exec(HttpClientCommunication& connection) override;
        void cancel() override { _begin.setSignal(); }
        Event _begin;
        Event _done;
    };

    struct OutputBuffer {
        enum Type : I32 { SKIP = 0, RETREIVE = 1 };
    };
    typedef Delegate<void(Command const*)> CommandCompletedCallback;

    // A request run on a commands processor's thread. Two attempts at most: after a failed one the
    // parent's socket is reopened; a request that may change the tree, or that has a body, is
    // not written again. The callback hears the finished command (status, result code and, when
    // kept, the answer's body in _outputData) while its connection is open.
    class AsyncCommand : public Command {
    public:
        AsyncCommand(HttpClient* parent, String const& command, String const& url, StreamProvider* stream,
                     int contentSize, bool retreiveOutputBuffer, CommandCompletedCallback const& callback);
        ~AsyncCommand() override {}
        Status exec(HttpClientCommunication& connection) override;
        String _command;
        String _url;
        StreamProvider* _stream;
        int _contentSize;
        CommandCompletedCallback _callback;
        String _outputData;

    private:
        // One request and its answer; true when the answer was read whole.
        bool attempt(HttpClientCommunication& connection);
    };
    // An asynchronous command whose body is a copy of a text.
    class AsyncCommandString : public AsyncCommand {
    public:
        AsyncCommandString(HttpClient* parent, String const& command, String const& url, String const& content,
                           bool retreiveOutputBuffer, CommandCompletedCallback const& callback);
        ~AsyncCommandString() override {}
        String _data;
        StringStream _dataStream;
    };
    // A queue of commands run in order by one worker thread on the client's connection, which a
    // command holds as a synchronous call does (the busy flag). A command
    // taken while the connection is closed is not run (its callback is not called); every command
    // taken is deleted, and those still queued at destruction are cancelled and deleted.
    // Thread-safety: addItem from any thread; initialize and destruction are the owner's.
    class CommandsProcessor : public AutoProcessedCircularProcessing<Command> {
    public:
        CommandsProcessor() : _httpClient(nullptr) {}
        ~CommandsProcessor() override { stopAutoProcessing(); }
        // Keeps the client and starts the worker; -1 without a client or when it cannot start.
        Status initialize(HttpClient* client);
        void processItem(Command* command) override;
        HttpClient* _httpClient;
    };

    explicit HttpClient(HttpProtocol::Version version);
    ~HttpClient() override;
    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;

    // 0 exactly when connectWithResult gives CONNECTED.
    Status connect(String const& server, int port);
    // Opens, probes and negotiates; logs "Failed to connect to %0:%1 (status = %2)" (detail) once
    // for every result but CONNECTED. An open connection stays as it is (NO_HOST).
    ConnectionResult::Type connectWithResult(String const& server, int port);
    // The same with each answer of the probe and the negotiation awaited at most callTimeOutMs
    // (> 0; the client's time-out holds when shorter).
    ConnectionResult::Type connectWithResult(String const& server, int port, int callTimeOutMs);
    void disconnect();
    // Closes and opens the socket again to the last server (no probe).
    Status reconnect();

    // Synchronous commands; output holds the body of the last answer read. 0 when it was 200.
    Status sendCommand(String const& command, String const& url, String& output);
    Status sendCommand(String const& command, String const& url, Serializer::LinkedObjects::Type mode, String& output);
    Status sendCommand(String const& command, String const& url, String const& content, String& output);
    Status sendCommand(String const& command, String const& url, StreamProvider* stream, int contentSize,
                       String& output);
    // As above, under the call's own bound (for the whole call, not for each attempt) and naming
    // its push channel (the request's push-channel header) when it has one.
    Status sendCommand(String const& command, String const& url, Serializer::LinkedObjects::Type mode, String& output,
                       RemoteCall const& call);
    Status sendCommand(String const& command, String const& url, String const& content, String& output,
                       RemoteCall const& call);

    // The wait for each answer of a call that has no bound of its own (RemoteCall).
    int getCommandTimeOut() const { return commandTimeOut; }
    void setCommandTimeOut(int ms) { commandTimeOut = ms; }
    void invalidProtocol() { _connectedWithWrongProtocol = true; }
    bool isConnectedWithWrongProtocol() const { return _connectedWithWrongProtocol; }
    HttpClientCommunication& getCommunication() { return _comm; }
    String const& getServer() const { return _server; }
    int getPort() const { return _port; }

private:
    Status sendSyncCommand(SyncCommand& command, String const& method, String const& url,
                           Serializer::LinkedObjects::Type mode, StreamProvider* body, int contentSize, String& output);
    Status _sendSyncCommandToComm(SyncCommand& command, String const& method, String const& url,
                                  Serializer::LinkedObjects::Type mode, StreamProvider* body, int contentSize,
                                  String& output, HttpClientCommunication& connection);
    // The two above for one call (its bound and push channel).
    Status sendSyncCommand(SyncCommand& command, String const& method, String const& url,
                           Serializer::LinkedObjects::Type mode, StreamProvider* body, int contentSize, String& output,
                           RemoteCall const& call);
    Status _sendSyncCommandToComm(SyncCommand& command, String const& method, String const& url,
                                  Serializer::LinkedObjects::Type mode, StreamProvider* body, int contentSize,
                                  String& output, HttpClientCommunication& connection, RemoteCall const& call);
    Status tryConnection();
    bool tryOlderProtocol();
    bool tryProtocoleV1();
    void handOffProcessing();
    void reclaimProcessing();
    Status sendAcceptedReply();
    // Opens the socket of _comm to server:port and attaches it; -1 when it cannot be opened.
    Status open(String const& server, int port);

    Atomic _busy;
    ThreadLocalValue<Tavo::SharedPtr<HofProcessorManager>, false> _childProcessorMgr;
    int commandTimeOut;
    String _server;
    int _port;
    HttpClientCommunication _comm;
    bool _connectedWithWrongProtocol;
};
