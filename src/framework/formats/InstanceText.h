// The generic text form of a value: instanceToString writes the value as one JSON document
// (the calling thread's JSON version, no indentation, linked objects by name only) into a String;
// instanceFromString decodes such a text into an existing value, so the two round-trip. These are
// the text hooks of the class descriptors. stringToInstance reads a wrapped object back.
// Thread-safety: any thread. Ownership: nothing is kept.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/String.h"

class SerializableInstance;

// Replaces out with the JSON text of the value (empty for a value without data); a
// SerializableInstance is written as the object it holds. -1 when no JSON
// encoder is available or a write failed.
Status instanceToString(Instance const& value, String& out);
// The single-value JSON decode; an empty text leaves the value unchanged (0).
Status instanceFromString(String const& text, Instance const& value);
// The object of a JSON text (from instanceToString of a holder) into the holder, which owns it;
// an empty text or a text that does not load leaves the holder empty.
void stringToInstance(String const& text, SerializableInstance& out);
