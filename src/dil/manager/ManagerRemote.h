// What the subsystem exchangers use to reach another process's manager: the parts of an
// exchanger id (type; target; subsystem[; guid; thread mode]), the object name of a peer's
// manager, and its step thread's mode.
// Thread-safety: no state of their own; the remote call runs on the caller's thread.
#pragma once

#include "dil/exchangers/ThreadModes.h"
#include "framework/reflection/ObjectRef.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/String.h"

// -1 (outputs unchanged) for fewer than three parts. With five or more the guid is upper-cased
// and the thread mode taken by exact name (UNKNOWN for any other text).
Status decodeExchangerId(List<String> const& id, String& type, String& target, String& subsystem, Guid& guid,
                         ThreadModes& threadMode);
// "<target>/resources/root/<subsystem>/sync_exchanger_manager" (no subsystem part when empty).
String getRemoteManagerName(String const& target, String const& subsystem);
ObjectPtr getRemoteManagerPtr(String const& target, String const& subsystem);
Status getRemoteThreadMode(ObjectRef manager, ThreadModes& mode);
