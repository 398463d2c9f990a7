/*
 * Each request to the remote object first checks the connection and then goes out on the HTTP
 * client of the shared communication. Values and items are addressed as path&name, method calls as
 * path!name. The public value and item operations wrap a twin with Remote in its name that does
 * the transfer, and pass its status through reportFailure with a verb and the names involved.
 * Method calls share doRemoteCall, which serializes the argument texts, while RemotePointerCalls
 * converts between arguments and text. Opening a push connection needs the push channel first,
 * because the open call carries that channel's key.
 */
#include "network/ObjectPtrRemote.h"

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/formats/JsonDecoder.h"
#include "framework/formats/JsonFileFormat.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/SingleValueTranslator.h"
#include "framework/reflection/Argument.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "network/RemoteObjectsManager.h"
#include "network/RemotePointerCalls.h"
#include "system/Conversions.h"
#include "system/Log.h"
#include "system/StringStream.h"

ObjectPtrRemote::ObjectPtrRemote(Tavo::SharedPtr<RemoteCommunication> const& comm, String const& objectPath,
                                 Name const& fullName)
    : mObjectPath(objectPath), mFullName(fullName), mRemoteComm(comm)
{
}

ObjectPtrRemote::ObjectPtrRemote(Tavo::SharedPtr<RemoteCommunication> const& comm, String const& objectPath,
                                 Name const& fullName, String const& pushKey)
    : mObjectPath(objectPath), mFullName(fullName), mRemoteComm(comm), mPushKey(pushKey)
{
}

bool ObjectPtrRemote::isConnected()
{
    // The null test comes first, so an object without a communication counts as not connected. The
    // request methods rely on this check before they dereference mRemoteComm.
    return mRemoteComm && mRemoteComm->getHttpClient().getCommunication().isConnected();
}

Status ObjectPtrRemote::decodeInto(String const& text, Instance const& value)
{
    // The stream is built over a local copy, so decoding leaves the caller's text alone.
    String input(text);
    StringStream stream(&input, 1024);
    SingleValueTranslatorBase translator(value);
    JsonDecoder decoder(&translator);
    return decoder.parse(static_cast<StreamProvider*>(&stream));
}

// Dereferences mRemoteComm without a check, so callers must have passed isConnected first. A value
// without a type fails before the thread's encoder setting is touched.
Status ObjectPtrRemote::valueText(Instance const& value, String& text)
{
    if (value.getType() == nullptr) return STATUS_FAILURE;
    // The encoder version is a per-thread setting, so it is saved, lowered for this one conversion
    // and put back. With protocol V1 the text is written as V0; afterwards a version forced
    // earlier is forced again, and otherwise the forcing is cleared. The conversion's status is
    // kept in s so that the restore also runs when it fails; an early return in between would
    // leave later encodings of this thread at V0.
    bool lowered = mRemoteComm->getHttpClient().getCommunication().getProtocolVersion() <= HttpProtocol::V1;
    int previous = 0;
    bool forced = JsonFileFormat::getThreadEncoderVersion(previous);
    if (lowered) JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V0);
    text.setEmpty();
    Status s = value.getType()->get(value, Instance(&text, DescriptorHelper<String>::getDescriptor()));
    if (lowered) {
        if (forced)
            JsonFileFormat::forceThreadEncoderVersion(static_cast<JsonFileFormat::Version>(previous));
        else
            JsonFileFormat::clearThreadEncoderVersion();
    }
    return s;
}

Status ObjectPtrRemote::getCopyFromRemote(ObjectPtr* copy)
{
    // The caller's pointer is assigned only after a successful decode, so each failure leaves it
    // as it was.
    if (copy == nullptr || !isConnected()) return STATUS_FAILURE;
    String text;
    if (mRemoteComm->getHttpClient().sendCommand(String("GET"), mObjectPath, Serializer::LinkedObjects::EXPORT_INLINE,
                                                 text) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    // The answer is this call's own: it is read where it lies.
    StringStream stream(static_cast<String const*>(&text), 65536, StringStream::IN_PLACE);
    Object* object = InstanceLoader<Object>::loadFromStream(&stream);
    // An answer that does not decode is a failure, not an empty copy.
    if (object == nullptr) return STATUS_FAILURE;
    *copy = ObjectPtr(object);
    return STATUS_SUCCESS;
}

Status ObjectPtrRemote::getRemoteValue(String const& name, Instance const& value)
{
    if (!isConnected()) return STATUS_FAILURE;
    String text;
    // For the path "/a/b" and the name "size" this asks for "/a/b&size". Linked objects are not
    // exported here, unlike the inline export of a full copy.
    if (mRemoteComm->getHttpClient().sendCommand(String("GET"), String::format("%0&%1", mObjectPath, name),
                                                 Serializer::LinkedObjects::DONT_EXPORT, text) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    return decodeInto(text, value);
}

Status ObjectPtrRemote::getValue(String const& name, Instance const& value)
{
    return RemotePointerCalls::reportFailure(getRemoteValue(name, value), "read", mFullName, name);
}

Status ObjectPtrRemote::setRemoteValue(String const& name, Instance const& value)
{
    if (!isConnected()) return STATUS_FAILURE;
    String text;
    // The text is made before anything is sent, so a value that cannot be converted causes no
    // request.
    if (valueText(value, text) != STATUS_SUCCESS) return STATUS_FAILURE;
    String output;
    return mRemoteComm->getHttpClient().sendCommand(String("PUT"), String::format("%0&%1", mObjectPath, name), text,
                                                    output);
}

Status ObjectPtrRemote::setValue(String const& name, Instance const& value)
{
    return RemotePointerCalls::reportFailure(setRemoteValue(name, value), "write", mFullName, name);
}

Status ObjectPtrRemote::insertRemoteItem(String const& name, Instance const& value)
{
    if (!isConnected()) return STATUS_FAILURE;
    String text;
    if (valueText(value, text) != STATUS_SUCCESS) return STATUS_FAILURE;
    // The prefix tells the server how to read the text: a native value with the text 7 goes out as
    // "native:7", others start with "json:". The type can be dereferenced here because valueText
    // has already failed for a null one.
    String body(value.getType()->isNative() ? "native:" : "json:");
    body += text;
    String output;
    return mRemoteComm->getHttpClient().sendCommand(String("POST"), String::format("%0&%1", mObjectPath, name), body,
                                                    output);
}

Status ObjectPtrRemote::insertItem(String const& name, Instance const& value)
{
    return RemotePointerCalls::reportFailure(insertRemoteItem(name, value), "insert", mFullName, name);
}

Status ObjectPtrRemote::removeRemoteItem(String const& name)
{
    if (!isConnected()) return STATUS_FAILURE;
    // The reply text is dropped; only the status of the request is returned.
    String output;
    return mRemoteComm->getHttpClient().sendCommand(String("DELETE"), String::format("%0&%1", mObjectPath, name),
                                                    Serializer::LinkedObjects::DONT_EXPORT, output);
}

Status ObjectPtrRemote::removeItem(String const& name)
{
    return RemotePointerCalls::reportFailure(removeRemoteItem(name), "remove", mFullName, name);
}

Status ObjectPtrRemote::doRemoteCall(String const& name, List<String> const& arguments, String& output)
{
    return doRemoteCall(name, arguments, output, 0);
}

Status ObjectPtrRemote::doRemoteCall(String const& name, List<String> const& arguments, String& output, int timeOutMs)
{
    if (!isConnected()) return STATUS_FAILURE;
    HttpProtocol::Version version = mRemoteComm->getHttpClient().getCommunication().getProtocolVersion();
    Serializer serializer;
    // The argument list is written in a format that matches the protocol version: V1 and below get
    // JSON without a version, V2 gets JSON_V1, and newer ones the current JSON.
    serializer.setFormat(version <= HttpProtocol::V1   ? Serializer::Format::JSON_NOVERSION
                         : version == HttpProtocol::V2 ? Serializer::Format::JSON_V1
                                                       : Serializer::Format::JSON);
    serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
    serializer.setNewLine(Serializer::NewLine::LINUX);
    serializer.setIndentation(Serializer::Indentation::NONE);
    String body;
    {
        // The inner scope ends the stream before body is read, so nothing is still writing to the
        // text when it is appended to full.
        StringStream stream(&body, 1024);
        if (serializer.save(&arguments, &stream, nullptr) != STATUS_SUCCESS) return STATUS_FAILURE;
    }
    String full("json:");
    full += body;
    // Emptied before sending, because callMethod inspects this text even after a failed call and
    // must not take the caller's old content for a reply.
    output.setEmpty();
    RemoteCall call;
    call.timeOutMs = timeOutMs;
    // Empty for an ordinary pointer; openPushConnection creates the one that carries a key.
    call.pushKey = mPushKey;
    return mRemoteComm->getHttpClient().sendCommand(String("PATCH"), String::format("%0!%1", mObjectPath, name), full,
                                                    output, call);
}

Status ObjectPtrRemote::callMethod(String const& name, List<Argument const*> const& arguments)
{
    return callMethod(name, arguments, 0);
}

Status ObjectPtrRemote::callMethod(String const& name, List<Argument const*> const& arguments, int timeOutMs)
{
    String output;
    if (doRemoteCall(name, RemotePointerCalls::requestTexts(arguments), output, timeOutMs) != STATUS_SUCCESS) {
        // A method that failed still answers its reply (its outputs may say why): read it when
        // the answer is one, from its status line on.
        int line = output.findIndexOfFirst('\n');
        // Accepts only a first line that is exactly a nonzero number. "-1" parses to -1 and
        // formats back to "-1", so the reply is read; "007" formats back as "7" and is refused, as
        // are "0", an empty first line and a text without a line break. This keeps an error
        // message of the transport from being read as output arguments.
        int code = 0;
        String first = line > 0 ? output.left(line) : String();
        if (line <= 0 || stringToValue(first, code) == 0 || first != String::format("%0", code) || code == 0)
            return STATUS_FAILURE;
        // The result of reading is ignored on purpose: the outputs may be filled in, but the call
        // still counts as failed.
        RemotePointerCalls::readReply(output, arguments);
        return STATUS_FAILURE;
    }
    return RemotePointerCalls::readReply(output, arguments);
}

Status ObjectPtrRemote::callMethodAsync(String const& name, List<Argument const*> const& arguments)
{
    // The reply is discarded, so output arguments are not copied back, unlike in callMethod.
    String output;
    // The outcome is told: a call that did not reach its method is not a success.
    return doRemoteCall(name, RemotePointerCalls::requestTexts(arguments), output);
}

PushConnection* ObjectPtrRemote::openPushConnection(String const& field, Descriptor const* type)
{
    // The channel comes first: the open then names it, and the server binds the id to it.
    RemotePushCommunication& channel = mRemoteComm->getPushClient();
    if (channel.connect(mRemoteComm->mServer, mRemoteComm->mPort) != STATUS_SUCCESS) return nullptr;
    ObjectPtr connection;
    unsigned int id = 0;
    // This temporary pointer addresses the manager object instead of mObjectPath and shares the
    // same communication. Its key is read after connect has succeeded, and doRemoteCall sends it
    // with the open call. The nothrow form makes a failed allocation a null result.
    ObjectPtrRemote* manager = new (std::nothrow) ObjectPtrRemote(mRemoteComm, String(RemotePointerCalls::kManagerPath),
                                                                  RemotePointerCalls::managerName(mFullName),
                                                                  channel.getKey());
    if (manager == nullptr) return nullptr;
    if (!RemotePointerCalls::openThroughManager(ObjectPtr(manager), mFullName, field, type, connection, id))
        return nullptr;
    // openThroughManager has filled connection and id; the other overload wraps them.
    return openPushConnection(connection, id, type);
}

PushConnection* ObjectPtrRemote::openPushConnection(ObjectPtr connection, unsigned int id, Descriptor const* type)
{
    // An empty connection is turned away before the push channel is touched.
    if (!connection.ptrInterface || !connection) return nullptr;
    // This overload can be called directly, so it connects the channel itself and does not rely on
    // the one above.
    if (mRemoteComm->getPushClient().connect(mRemoteComm->mServer, mRemoteComm->mPort) != STATUS_SUCCESS) return nullptr;
    return new (std::nothrow) PushConnectionRemote(connection, id, mRemoteComm, type);
}

void ObjectPtrRemote::selectInterface(ObjectPtr::SelectorInterface* selector)
{
    // Double dispatch: the selector learns the kind of pointer from which of its methods is
    // called. A null selector is ignored.
    if (selector) selector->onHttp();
}
