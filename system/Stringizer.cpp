// The stringizers of the System library.
#include "system/Stringizer.h"

Stringizer::~Stringizer() {}

// The base class contributes no text, so a derived class that overrides nothing leaves out as it
// was.
void Stringizer::append(String&) const {}

int Stringizer::rtappend(char*, unsigned) const { return 0; }

void StringStringizer::append(String& out) const { out.append(item); }

int StringStringizer::rtappend(char* buffer, unsigned size) const {
    // The length 2 covers the two characters of "%s" without the literal's NUL.
    return RTvalueToString(item, size, buffer, String::view("%s", 2));
}

void BuiltInStringStringizer::append(String& out) const { out.append(item); }

int BuiltInStringStringizer::rtappend(char* buffer, unsigned size) const {
    return RTvalueToString(item, size, buffer, String::view("%s", 2));
}
