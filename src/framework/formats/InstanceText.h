// The generic text form of a value: instanceToString writes the value as one JSON document
// (the calling thread's JSON version, no indentation) into a String; instanceFromString decodes
// such a text into an existing value. These are the text hooks of the class descriptors.
// Thread-safety: any thread. Ownership: nothing is kept.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/String.h"

// Replaces out with the JSON text of the value (empty for a value without data). -1 when no JSON
// encoder is available or a write failed.
Status instanceToString(Instance const& value, String& out);
// The single-value JSON decode; an empty text leaves the value unchanged (0).
Status instanceFromString(String const& text, Instance const& value);
