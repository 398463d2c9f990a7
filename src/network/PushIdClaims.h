// PushIdClaims: which push channel may write into which push connection.
//
// A channel that asks for a key when it switches into push mode gets one (a random 128-bit
// text, handed out on that channel only). The sender then opens its push connections with that
// key beside the open call (the call's RemoteCall carries it to the transport); the server binds
// each id the open returns to the key's channel before the reply leaves, so only that channel can
// feed the id: another channel naming it is refused, and so is every channel once the key's
// channel has ended.
// An id opened without a key (a sender of the older protocol) belongs to the first channel that
// feeds it, until that channel ends.
// Ids are told apart per push connections manager (a process may serve several).
// Shared by the HTTP and shared-memory push readers and by the transports' open handling.
// Thread-safety: every function may be called from any thread (one internal mutex).
#pragma once

#include <functional>

#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

namespace PushIdClaims {

// The header (HTTP) that asks for a key on "PUT /push/" ("new") and carries it with an open call.
extern char const* const kKeyHeader;
constexpr int kKeyLength = 32;

// A new key for the channel owner; the owner's key until closeChannel.
String openChannel(void const* owner);
// Forgets the owner's key and its first-feeder claims; ids bound to its key stay refused.
void closeChannel(void const* owner);
// Whether the text is the key of a channel that still runs.
bool isLiveKey(String const& key);

// True when the channel owner may feed the id of the manager: the id is bound to the owner's key,
// or unbound and free (the owner then claims it) or already the owner's.
bool claim(void const* manager, U32 id, void const* owner);
// Binds the ids that a console call (words as run: "run" <object> <method> ...) returned in its
// reply, when it opened push connections ("openConnection" / "openAllConnections" on a push
// connections manager), to the key's channel.
void bindOpened(void const* manager, List<String> const& words, String const& reply, String const& key);
// Drops the bindings of the manager's ids that are no longer open and whose channel ended.
void forgetClosed(void const* manager, std::function<bool(U32)> const& isOpen);
// Bindings held (tests and bounds).
int getBindingCount();

// Ends the owner's channel at the end of the scope.
class ChannelScope {
public:
    explicit ChannelScope(void const* owner) : mOwner(owner) {}
    ~ChannelScope() { closeChannel(mOwner); }
    ChannelScope(ChannelScope const&) = delete;
    ChannelScope& operator=(ChannelScope const&) = delete;

private:
    void const* mOwner;
};

}  // namespace PushIdClaims
