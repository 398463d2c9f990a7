/*
 * Converts a call's arguments to request texts and its reply back into a status and outputs, and
 * opens push connections through a manager object. The argument list given to requestTexts goes to
 * readReply again, which fills its outputs. To open a connection, a caller resolves managerName to
 * a pointer and passes that to openThroughManager. No state is kept between calls.
 */
#include "system/Stringizer.h"
#include "network/RemotePointerCalls.h"

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "system/Name.h"
#include "system/Log.h"

namespace RemotePointerCalls {

namespace {
// Reply texts name objects of the server we called: those names may resolve over HTTP too (the
// registration returns a pointer to its record in the machine root).
constexpr I32 kReplySearchMask = ObjectPtrsManager::Protocol::LOCAL | ObjectPtrsManager::Protocol::REMOTE;
}  // namespace

List<String> requestTexts(List<Argument const*> const& arguments)
{
    List<String> texts;
    ArgumentTexts::writeRequest(arguments, texts);
    return texts;
}

Status readReply(String const& output, List<Argument const*> const& arguments)
{
    if (output.isEmpty()) return STATUS_FAILURE;
    Status status = STATUS_FAILURE;
    // Two results are kept apart: the return value says whether the text parsed, while status
    // receives what the remote method itself returned.
    if (ArgumentTexts::readReply(output, arguments, status, kReplySearchMask) != STATUS_SUCCESS) return STATUS_FAILURE;
    return status;
}

char const* const kManagerPath = "/resources/root/push_connections_manager";

Name managerName(Name const& fullName) { return Name(fullName.getOwnerName() + kManagerPath); }

bool openThroughManager(ObjectPtr const& managerPointer, Name const& fullName, String const& field,
                        Descriptor const* type, ObjectPtr& connection, unsigned int& id)
{
    ObjectRef manager(managerPointer);
    if (!manager) return false;
    id = 0;
    Link<Descriptor> typeLink(type);
    // A successful call that yields a null connection still counts as failure, so callers may use
    // the connection whenever this returns true.
    return manager.call(String("openConnection"), fullName, field, typeLink, &connection, &id) == STATUS_SUCCESS &&
           connection;
}

Status reportFailure(Status status, char const* what, Name const& object, String const& field)
{
    if (status == STATUS_SUCCESS) return STATUS_SUCCESS;
    // Every failing status is reported as STATUS_FAILURE; the original code is dropped.
    return Log::report(STATUS_FAILURE, String::format("%0 of %1 of %2 failed", what, field, object.getFullName()));
}

}  // namespace RemotePointerCalls
