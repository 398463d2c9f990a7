// RemoteObjectsHook: the seam through which the network layer makes remote objects reachable.
// The shared debugger asks for the remote-object search (protocol 2 of the object pointer
// manager) before it resolves the shared-values server; the network layer installs its
// registration here at start-up (RemoteObjectsManager::registerSearch). Without one installed,
// registerSearch does nothing and names of other processes resolve only through searches
// registered by other means.
// Thread-safety: install before the first use; the pointer is read atomically.
#pragma once

namespace RemoteObjectsHook {

typedef void (*RegisterSearch)();

// Installs the registration (null removes it).
void install(RegisterSearch registerSearch);
// Runs the installed registration, if any.
void registerSearch();

}  // namespace RemoteObjectsHook
