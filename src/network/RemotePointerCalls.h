// RemotePointerCalls: the steps the remote object pointers (HTTP and shared memory) share: how a
// call's reply becomes its status and output arguments, how a push connection is opened through
// the owner's push connections manager, and how a failed read or write is reported.
// Thread-safety: stateless; runs on the caller's thread.
#pragma once

#include "framework/reflection/Argument.h"
#include "framework/reflection/ObjectPtr.h"
#include "system/List.h"
#include "system/String.h"

class Descriptor;
class Name;

namespace RemotePointerCalls {

// The request texts of a call's arguments.
List<String> requestTexts(List<Argument const*> const& arguments);
// The status the remote method returned with its output arguments copied back; -1 for an empty
// or malformed reply.
Status readReply(String const& output, List<Argument const*> const& arguments);
// The path and the full name of the push connections manager of the object's owner.
extern char const* const kManagerPath;
Name managerName(Name const& fullName);
// Asks that manager (reached as the caller chose: over the transport of its push channel, so
// that the open can name the channel) for a connection to one of the object's fields: true with
// the connection and its push id.
bool openThroughManager(ObjectPtr const& manager, Name const& fullName, String const& field, Descriptor const* type,
                        ObjectPtr& connection, unsigned int& id);
// The outcome of a read or write, reported when it failed ("<what> of <field> failed").
Status reportFailure(Status status, char const* what, Name const& object, String const& field);

}  // namespace RemotePointerCalls
