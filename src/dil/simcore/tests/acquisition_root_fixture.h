// Test helper: a process root whose only service is an acquisition service, kept apart from the
// exchanger headers (the acquisition layer names its own direction type).
#pragma once

#include "system/String.h"

namespace SimCoreTest {

// Installs (once per call pair) the fake root and service; removeAcquisitionRoot takes them away
// and deletes what the tree holds.
void installAcquisitionRoot();
void removeAcquisitionRoot();
// True when the service holds a source of that name.
bool hasSource(char const* name);

}  // namespace SimCoreTest
