/*
 * Runs HTTP requests over one kept connection and turns each outcome into a status.
 * connectWithResult opens the connection, probes it with a GET and may fall back to the older
 * protocol. A synchronous request passes from sendCommand to sendSyncCommand, which claims _busy
 * or opens a temporary client, and then to _sendSyncCommandToComm, which writes, reads and repeats
 * within an attempt count and a deadline. Queued commands run in processItem, which claims the
 * same flag before it uses the connection. Reopening relies on the server and port stored by the
 * last successful connect.
 */
#include "network/HttpClient.h"

#include "framework/reflection/CircularProcessor.h"
#include "network/PushIdClaims.h"
#include "system/Excerpt.h"
#include "system/Lock.h"
#include "system/Log.h"
#include "system/StringStream.h"
#include "system/Stringizer.h"

namespace {

// Null both for a thread that has no Thread object and for one that is not a circular processor;
// callers take null as having no queue to hand off.
BaseCircularProcessor* currentProcessor()
{
    Thread* current = Thread::getCurrentThread();
    return current ? current->getAsCircularProcessor() : nullptr;
}

// Bounds the connection's waits by one call's own time-out (ms > 0) while the call holds it.
class CallBound {
public:
    CallBound(HttpClientCommunication& connection, int ms)
        : mConnection(connection), mPrevious(connection.getCallTimeOut())
    {
        // Zero or a negative value keeps the bound already in force, so nested calls without a
        // time-out of their own inherit the outer one. The destructor restores the previous value
        // in either case.
        if (ms > 0) connection.setCallTimeOut(ms);
    }
    ~CallBound() { mConnection.setCallTimeOut(mPrevious); }
    CallBound(CallBound const&) = delete;
    CallBound& operator=(CallBound const&) = delete;

private:
    HttpClientCommunication& mConnection;
    int mPrevious;
};

}  // namespace

// Only marks the command's turn: it signals _begin and then blocks, without a time-out, until
// _sendSyncCommandToComm sets _done. A path that skipped that signal would hold the executing
// thread here.
Status HttpClient::SyncCommand::exec(HttpClientCommunication&)
{
    _begin.setSignal();
    return _done.waitForSignal(-1);
}

HttpClient::HttpClient(HttpProtocol::Version version)
    : commandTimeOut(kDefaultCommandTimeOutMs), _port(0), _comm(version), _connectedWithWrongProtocol(false)
{
}

HttpClient::~HttpClient()
{
    _comm.disconnect();
}

Status HttpClient::open(String const& server, int port)
{
    return _comm.connect(server, port);
}

Status HttpClient::connect(String const& server, int port)
{
    return connectWithResult(server, port) == ConnectionResult::CONNECTED ? Status(STATUS_SUCCESS)
                                                                           : Status(STATUS_FAILURE);
}

HttpClient::ConnectionResult::Type HttpClient::connectWithResult(String const& server, int port)
{
    return connectWithResult(server, port, 0);
}

// The steps depend on each other: the probe needs an open connection, and the older protocol is
// tried only after the probe was answered with INVALID_PROTOCOL. The call's bound covers all of
// them and is lifted on return.
HttpClient::ConnectionResult::Type HttpClient::connectWithResult(String const& server, int port, int callTimeOutMs)
{
    _comm.client = this;
    CallBound bound(_comm, callTimeOutMs);
    _connectedWithWrongProtocol = false;
    ConnectionResult::Type result = ConnectionResult::CONNECTED;
    if (open(server, port) != STATUS_SUCCESS) {
        result = ConnectionResult::NO_HOST;
    } else if (tryConnection() != STATUS_SUCCESS) {
        result = _connectedWithWrongProtocol && tryOlderProtocol() ? ConnectionResult::CONNECTED
                 : _connectedWithWrongProtocol                      ? ConnectionResult::WRONG_PROTOCOL_VERSION
                                                                    : ConnectionResult::UNABLE_TO_COMMUNICATE;
        // The connection may be open although the probe failed; closing it makes isConnected()
        // refuse later commands instead of letting them run on an unproven connection.
        if (result != ConnectionResult::CONNECTED) _comm.disconnect();
    }
    if (result == ConnectionResult::CONNECTED) {
        // Stored only on success, so reconnect, the retries and the temporary clients go to the
        // last server that passed the probe.
        _server = server;
        _port = port;
        _comm.client = this;
    } else {
        Log::debug("Failed to connect to %0:%1 (status = %2)", server, port, static_cast<short>(result));
    }
    return result;
}

void HttpClient::disconnect()
{
    _comm.disconnect();
}

// Opens the connection without the probe, so success here says nothing about the protocol version.
// It needs an earlier successful connect for _server and _port.
Status HttpClient::reconnect()
{
    _comm.disconnect();
    return open(_server, _port);
}

Status HttpClient::sendCommand(String const& command, String const& url, String& output)
{
    return sendCommand(command, url, Serializer::LinkedObjects::DONT_EXPORT, output);
}

Status HttpClient::sendCommand(String const& command, String const& url, Serializer::LinkedObjects::Type mode,
                               String& output)
{
    return sendCommand(command, url, mode, output, RemoteCall());
}

Status HttpClient::sendCommand(String const& command, String const& url, Serializer::LinkedObjects::Type mode,
                               String& output, RemoteCall const& call)
{
    if (!_comm.isConnected()) return STATUS_FAILURE;
    SyncCommand sync(this);
    return sendSyncCommand(sync, command, url, mode, nullptr, 0, output, call);
}

Status HttpClient::sendCommand(String const& command, String const& url, String const& content, String& output)
{
    return sendCommand(command, url, content, output, RemoteCall());
}

Status HttpClient::sendCommand(String const& command, String const& url, String const& content, String& output,
                               RemoteCall const& call)
{
    if (!_comm.isConnected()) return STATUS_FAILURE;
    // The stream works on a pointer to a String, so it gets a local copy. Both live until the
    // synchronous call returns, which is as long as the body is read.
    String data = content;
    StringStream stream(&data, 1024);
    SyncCommand sync(this);
    return sendSyncCommand(sync, command, url, Serializer::LinkedObjects::DONT_EXPORT, &stream, data.getCount(), output,
                           call);
}

Status HttpClient::sendCommand(String const& command, String const& url, StreamProvider* stream, int contentSize,
                               String& output)
{
    if (!_comm.isConnected()) return STATUS_FAILURE;
    SyncCommand sync(this);
    return sendSyncCommand(sync, command, url, Serializer::LinkedObjects::DONT_EXPORT, stream, contentSize, output);
}

// Succeeds for any complete answer except INVALID_PROTOCOL: an error code for "/" still proves
// that the server speaks this protocol. The flag set below is what separates a version mismatch
// from a server that gave no usable answer.
Status HttpClient::tryConnection()
{
    HttpHeaders headers;
    headers.insertItem(String("TavoRT-TryConnecting"), String());
    if (_comm.sendCommand(String("GET"), String("/"), 0, headers, Serializer::LinkedObjects::DONT_EXPORT) !=
        STATUS_SUCCESS)
        return STATUS_FAILURE;
    int code = -1;
    String scratch;
    // The body is read though nobody uses it, since bytes left unread would be taken for the start
    // of the next answer.
    if (_comm.getContent(code, scratch) != STATUS_SUCCESS) return STATUS_FAILURE;
    if (code == INVALID_PROTOCOL) {
        _connectedWithWrongProtocol = true;
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// Asks the server for its version range. The answer must split into exactly three lines, the
// second holding the minimum and the third the maximum.
bool HttpClient::tryOlderProtocol()
{
    HttpHeaders none;
    if (_comm.sendCommand(String("GET"), String("/protocol"), 0, none, Serializer::LinkedObjects::DONT_EXPORT) !=
        STATUS_SUCCESS)
        return false;
    int code = -1;
    String body;
    if (_comm.getContent(code, body) != STATUS_SUCCESS || code != VALID_RESULT_CODE) return false;
    List<String> lines;
    body.splitString('\n', lines);
    if (lines.getCount() != 3) return false;
    int minimum = getVersionNumber(lines[1]);
    int maximum = getVersionNumber(lines[2]);
    // Only a range of exactly 1 to 1 passes in practice: 1 to 3 fails on the maximum and 0 to 1 on
    // the minimum, and both end in the log line below.
    if (minimum >= 1 && maximum <= 1 && tryProtocoleV1()) return true;
    Log::debug("HTTP server doesn't recognize your protocol version ! Supported version: %0 to %1", minimum, maximum);
    return false;
}

bool HttpClient::tryProtocoleV1()
{
    // Must precede the request, which is the first one sent in the older form. Unlike
    // tryConnection, this check accepts nothing but VALID_RESULT_CODE.
    _comm.setProtocolVersion(HttpProtocol::V1);
    HttpHeaders none;
    if (_comm.sendCommand(String("GET"), String("/resources/root&name"), 0, none,
                          Serializer::LinkedObjects::DONT_EXPORT) != STATUS_SUCCESS)
        return false;
    int code = -1;
    String body;
    return _comm.getContent(code, body) == STATUS_SUCCESS && code == VALID_RESULT_CODE;
}

// A thread that is not a worker has no request of its own to acknowledge, so for it this succeeds
// without doing anything.
Status HttpClient::sendAcceptedReply()
{
    BaseCircularProcessor* processor = currentProcessor();
    return processor ? processor->sendAcceptedReply() : Status(STATUS_SUCCESS);
}

void HttpClient::handOffProcessing()
{
    BaseCircularProcessor* processor = currentProcessor();
    if (processor == nullptr) return;
    Tavo::SharedPtr<HofProcessorManager> manager = processor->getChildManager();
    // The handle is kept in the thread's slot because the hand-off lasts as long as a reference to
    // it does. When handOff() returns false the slot stays as it was, so an earlier hand-off of
    // the same call is not lost.
    if (manager && manager->handOff()) {
        _childProcessorMgr.getValue() = manager;
    }
}

void HttpClient::reclaimProcessing()
{
    if (currentProcessor() == nullptr) return;
    // Dropping the last reference gives the queue back to this worker.
    _childProcessorMgr.getValue().clear();
}

Status HttpClient::sendSyncCommand(SyncCommand& command, String const& method, String const& url,
                                   Serializer::LinkedObjects::Type mode, StreamProvider* body, int contentSize,
                                   String& output)
{
    return sendSyncCommand(command, method, url, mode, body, contentSize, output, RemoteCall());
}

// Checks for held locks first, then claims the connection, and only then acknowledges the worker's
// own request and waits for the answer. The lock check returns before _busy is claimed, so it has
// nothing to undo.
Status HttpClient::sendSyncCommand(SyncCommand& command, String const& method, String const& url,
                                   Serializer::LinkedObjects::Type mode, StreamProvider* body, int contentSize,
                                   String& output, RemoteCall const& call)
{
    if (Lock::ThreadHasLock()) {
        Thread* current = Thread::getCurrentThread();
        long long id = current ? static_cast<long long>(Thread::getCurrentThreadId()) : -1;
        // A thread that waits for an answer while holding a lock may hold up the very peer it asks.
        Log::error("Error during sending command (%0) from thread (%1) to (%2)", method, id, url);
        Log::error("Use of HttpClient is forbidden when a Lock is owned by the current thread. Consider using a "
                   "CommLock instead (this will allow parallel execution of code)");
        return Log::report(STATUS_FAILURE, "Status::getFAILURE()", __PRETTY_FUNCTION__, __FILE__, __LINE__,
                           String::format("the request %0 %1 was not sent: its thread (%2) holds a lock, and no "
                                          "request may wait for an answer while holding one",
                                          method, excerptOf(url, 96), id));
    }
    // The exchange returns the previous value: 0 means this call now owns the connection and must
    // clear the flag, 1 means another command owns it and the flag must be left alone.
    if (_busy.exchange(1) == 1) {
        // Another thread's command holds the connection: this one gets a connection of its own.
        HttpClient temporary(HttpProtocol::V3);
        temporary.setCommandTimeOut(commandTimeOut);
        if (temporary.connectWithResult(_server, _port, call.timeOutMs) != ConnectionResult::CONNECTED)
            return Log::report(STATUS_FAILURE, "temporary_client.connect( _server, _port )", __PRETTY_FUNCTION__,
                               __FILE__, __LINE__,
                               String::format("the request %0 %1 was not sent: the connection is busy and no other to "
                                              "%2 port %3 could be opened",
                                              method, excerptOf(url, 96), _server, _port));
        // The command belongs to the temporary client, whose _busy is still 0, so the nested call
        // takes the direct path and the recursion ends after one level. The temporary connection
        // closes with its client on return.
        SyncCommand own(&temporary);
        return temporary.sendSyncCommand(own, method, url, mode, body, contentSize, output, call);
    }
    // Sent before the exchange, so whoever waits on this worker's own request hears from it before
    // the worker blocks on a remote answer.
    sendAcceptedReply();
    Status result = _sendSyncCommandToComm(command, method, url, mode, body, contentSize, output, _comm, call);
    reclaimProcessing();
    // Reached after success and failure alike. An early return added between the claim and this
    // line would leave the flag at 1: later calls would open a connection each and processItem
    // would wait forever.
    _busy.exchange(0);
    return result;
}

namespace {
// A request that may change the server's tree: once written it is never sent again, since the
// server may have run it even when its answer was lost.
bool isIdempotent(String const& method) { return method == "GET" || method == "HEAD"; }

S64 steadyMs() { return NetworkStream::nowMs(); }
}  // namespace

Status HttpClient::_sendSyncCommandToComm(SyncCommand& command, String const& method, String const& url,
                                          Serializer::LinkedObjects::Type mode, StreamProvider* body, int contentSize,
                                          String& output, HttpClientCommunication& connection)
{
    return _sendSyncCommandToComm(command, method, url, mode, body, contentSize, output, connection, RemoteCall());
}

Status HttpClient::_sendSyncCommandToComm(SyncCommand& command, String const& method, String const& url,
                                          Serializer::LinkedObjects::Type mode, StreamProvider* body, int contentSize,
                                          String& output, HttpClientCommunication& connection, RemoteCall const& call)
{
    if (!connection.isConnected()) return STATUS_FAILURE;
    // Every exchange counts, accepted replies (202) included, and the whole call has a deadline:
    // a server that keeps answering 202 or failing cannot hold the caller without end.
    // A call's own bound holds for the whole call, not for each attempt.
    CallBound bound(connection, call.timeOutMs);
    int timeOut = RemoteCall::bounded(commandTimeOut, call.timeOutMs);
    // With a timeOut of 5000 and no bound from the call, the span is 5000 times kAttempts; with a
    // call bound that makes timeOut 2000, it is 2000 for all attempts together. The cast comes
    // first so that the product is formed in 64 bits.
    S64 span = static_cast<S64>(timeOut) * (call.timeOutMs > 0 ? 1 : kAttempts);
    // A negative timeOut means no deadline, marked by -1; the loop is then limited by the two
    // counters alone.
    S64 deadline = timeOut < 0 ? -1 : steadyMs() + span;
    // A body stream is read once: a request with a body is never sent twice either.
    bool retryable = isIdempotent(method) && (body == nullptr || contentSize <= 0);
    int attempts = 0;
    int exchanges = 0;
    bool reconnect = false;
    bool disconnectAtEnd = false;
    int code = -1;
    HttpHeaders none;
    // A call that opens push connections names the push channel they are bound to.
    if (!call.pushKey.isEmpty()) none.insertItem(String(PushIdClaims::kKeyHeader), call.pushKey);
    // attempts counts the times the request is started, exchanges also counts the 202 answers. One
    // request answered by two 202s and then its result uses one attempt and three exchanges.
    while (attempts < kAttempts && exchanges < kMaxExchanges) {
        if (deadline >= 0 && steadyMs() >= deadline) break;
        if (reconnect) {
            code = 0;
            // After a failed attempt the connection is probed first and reopened only when the
            // probe fails.
            if (tryConnection() != STATUS_SUCCESS) {
                _comm.disconnect();
                if (open(_server, _port) != STATUS_SUCCESS) {
                    // The server could not be reached again, so the end of the method must not try
                    // another reconnect and closes the connection instead.
                    disconnectAtEnd = true;
                    break;
                }
            }
        } else if (!retryable && connection.peerHasClosed()) {
            // A kept connection the server has closed since (its idle time-out) is opened again
            // before a request that must not be sent twice is written on it.
            connection.disconnect();
            if (connection.connect(_server, _port) != STATUS_SUCCESS) break;
        }
        // Reset for each attempt, so a failure before an answer arrives cannot pass off the code
        // of an earlier one as its own.
        code = -1;
        ++attempts;
        ++exchanges;
        if (connection.sendCommand(method, url, contentSize, none, mode) != STATUS_SUCCESS) {
            reconnect = true;
            // Part of the request may have reached the server, so one that must not run twice ends
            // here with code -1 and is reported as failed.
            if (!retryable) break;
            continue;
        }
        bool written = true;
        if (body != nullptr && contentSize > 0) {
            Reader reader(body);
            connection.getWriter().writeStream(reader, static_cast<U64>(contentSize));
            // Without the flush, buffered body bytes could stay here while the loop below waits
            // for an answer to an incomplete request.
            written = connection.getWriter().flushBuffer() == STATUS_SUCCESS;
        }
        bool retry = !written;
        while (written) {
            // Emptied before each read, so the body of a 202 or of a broken answer does not mix
            // with the final one.
            output.setEmpty();
            if (connection.getContent(code, output) != STATUS_SUCCESS) {
                code = -1;
                retry = true;
                break;
            }
            if (code != ACCEPTED) break;
            // The server took the request and answers later on this connection.
            handOffProcessing();
            // Leaving here keeps code at ACCEPTED, which makes the steps after the loop replace
            // the connection and report the request as aborted.
            if (++exchanges >= kMaxExchanges || (deadline >= 0 && steadyMs() >= deadline)) break;
        }
        // Any complete answer ends the loop, whatever its code; only a failed write or read of a
        // repeatable request leads to another attempt.
        if (!retry || !retryable) break;
        reconnect = true;
    }
    if (!disconnectAtEnd && (code == ACCEPTED || code < 0) && connection.isConnected()) {
        // An answer may still come on this connection: a fresh one keeps the next call framed.
        connection.disconnect();
        connection.connect(_server, _port);
    }
    command._done.setSignal();
    if (disconnectAtEnd) _comm.disconnect();
    command._resultCode = code;
    if (code == INVALID_PROTOCOL) {
        invalidProtocol();
        return STATUS_FAILURE;
    }
    if (code == ACCEPTED) {
        Log::dev("Request aborted due to 202!");
        return STATUS_FAILURE;
    }
    // Every code but VALID_RESULT_CODE is a failure for the caller, who can still read the code
    // from the command.
    return code == VALID_RESULT_CODE ? Status(STATUS_SUCCESS) : Status(STATUS_FAILURE);
}

HttpClient::AsyncCommand::AsyncCommand(HttpClient* parent, String const& command, String const& url,
                                       StreamProvider* stream, int contentSize, bool retreiveOutputBuffer,
                                       CommandCompletedCallback const& callback)
    : Command(parent), _command(command), _url(url), _stream(stream), _contentSize(contentSize), _callback(callback)
{
    // Points into this object. attempt() uses the pointer to choose between collecting the
    // answer's body and skipping it.
    if (retreiveOutputBuffer) _output = &_outputData;
}

// Returns whether the exchange ran to its end, not whether the server agreed: an error code with a
// complete answer is true, and exec judges the code.
bool HttpClient::AsyncCommand::attempt(HttpClientCommunication& connection)
{
    _resultCode = -1;
    HttpHeaders none;
    if (connection.sendCommand(_command, _url, _contentSize, none, Serializer::LinkedObjects::DONT_EXPORT) !=
        STATUS_SUCCESS)
        return false;
    if (_stream != nullptr && _contentSize > 0) {
        Reader reader(_stream);
        connection.getWriter().writeStream(reader, static_cast<U64>(_contentSize));
        if (connection.getWriter().flushBuffer() != STATUS_SUCCESS) return false;
    }
    if (_output != nullptr) {
        if (connection.getContent(_resultCode, *_output) == STATUS_SUCCESS) return true;
        _resultCode = 0;
        return false;
    }
    int size = 0;
    if (connection.getResponse(_resultCode, size) != STATUS_SUCCESS) return false;
    // A body nobody asked for is still taken off the connection, as the next command would
    // otherwise read it as its answer. A size of zero or less leaves nothing to skip.
    return size <= 0 || connection.getReader().skip(static_cast<U64>(size)) == STATUS_SUCCESS;
}

Status HttpClient::AsyncCommand::exec(HttpClientCommunication& connection)
{
    // A body stream is read once and a changing request must not run twice: only a bodiless GET
    // or HEAD gets its second attempt.
    bool retryable = isIdempotent(_command) && (_stream == nullptr || _contentSize <= 0);
    bool done = attempt(connection);
    if (!done) {
        // The connection's framing is lost after a failed attempt: the next command needs a fresh one.
        _parent->_comm.disconnect();
        // The reopen comes first in the condition, so it happens for a request that is not
        // repeated too; the commands queued after it need the connection.
        if (_parent->open(_parent->_server, _parent->_port) == STATUS_SUCCESS && retryable) done = attempt(connection);
        // The second attempt failed as well and spoiled the new connection. Without a second
        // attempt, the one just opened is still unused and is kept.
        if (!done && connection.isConnected() && retryable) {
            connection.disconnect();
            _parent->open(_parent->_server, _parent->_port);
        }
    }
    if (_resultCode == INVALID_PROTOCOL) _parent->invalidProtocol();
    _status = done && _resultCode == VALID_RESULT_CODE ? Status(STATUS_SUCCESS) : Status(STATUS_FAILURE);
    // Runs on the executing thread, for failed commands too, provided the connection is up at this
    // point. The status is set before it, so the callback can read the outcome.
    if (_callback.isValid() && connection.isConnected()) _callback(this);
    return _status;
}

// The base is built before _data and _dataStream exist, so it gets no stream and size 0, and the
// body fills both in. The content is copied because the command may run after the caller's string
// is gone.
HttpClient::AsyncCommandString::AsyncCommandString(HttpClient* parent, String const& command, String const& url,
                                                   String const& content, bool retreiveOutputBuffer,
                                                   CommandCompletedCallback const& callback)
    : AsyncCommand(parent, command, url, nullptr, 0, retreiveOutputBuffer, callback), _data(content),
      _dataStream(&_data, 1024)
{
    _stream = &_dataStream;
    _contentSize = _data.getCount();
}

Status HttpClient::CommandsProcessor::initialize(HttpClient* client)
{
    if (client == nullptr) return STATUS_FAILURE;
    // Set before processing starts, since processItem drops every command while the client is
    // null.
    _httpClient = client;
    return startAutoProcessing();
}

void HttpClient::CommandsProcessor::processItem(Command* command)
{
    if (command == nullptr || _httpClient == nullptr) return;
    HttpClientCommunication& connection = _httpClient->getCommunication();
    // The connection is one command's at a time: a synchronous call of another thread keeps it
    // until that call ends (within its time-out); calls meanwhile get connections of their own.
    while (_httpClient->_busy.exchange(1) == 1) Thread::sleep(1);
    // Checked only once the flag is held, because the call that held it before may have closed the
    // connection. A command that finds it closed is not executed, so its callback does not run.
    if (connection.isConnected()) command->exec(connection);
    _httpClient->_busy.exchange(0);
}
