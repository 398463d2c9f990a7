// The phasor block's root seam bound to the process root: attach joins or creates the root
// through GlobalRoot::attach and keeps one strong reference on the holder per attach, release
// drops one (the last one lets the holder go, which shuts the root down unless the partition
// holds it too), get is GlobalRoot's root. A partition's start-up calls
// installProcessRootHooks() once, before the model's blocks are registered.
// Thread-safety: the references are counted under a mutex; install runs once at start-up.
#pragma once

namespace Orvo {
namespace SFun {

// Installs the hooks (idempotent).
void installProcessRootHooks();
// Strong references the hooks hold now (tests).
int processRootReferences();

}  // namespace SFun
}  // namespace Orvo
