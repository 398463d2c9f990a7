// PushIdClaims: which push channel may write into which push connection. The first channel that
// sends a data message for an open push id claims it; another channel naming that id is refused
// until the claiming channel ends, so a peer cannot write into a push connection another sender
// opened and is feeding. Shared by the HTTP and shared-memory push readers.
// Thread-safety: all members may be called from any thread (one internal mutex).
#pragma once

#include "system/Types.h"

namespace PushIdClaims {

// True when the id is free (it is then claimed by the owner) or already the owner's.
bool claim(U32 id, void const* owner);
// Gives back every id the owner claimed.
void releaseAll(void const* owner);

// Gives back the owner's claims at the end of the scope.
class Scope {
public:
    explicit Scope(void const* owner) : mOwner(owner) {}
    ~Scope() { releaseAll(mOwner); }
    Scope(Scope const&) = delete;
    Scope& operator=(Scope const&) = delete;

private:
    void const* mOwner;
};

}  // namespace PushIdClaims
