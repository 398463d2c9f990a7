// The placeholder of the reflected text conversions, written without allocating.
#include "framework/descriptors/ReflectedConversions.h"

int ReflectedConversions::writePlaceholder(Descriptor const* descriptor, unsigned size, char* buffer)
{
    if (buffer == nullptr || size == 0) return 0;
    char const* name = "?";
    unsigned nameLength = 1;
    if (descriptor != nullptr) {
        String const& baseName = descriptor->name.getBaseName();
        name = baseName.getBegin() != nullptr ? baseName.getBegin() : "";
        nameLength = static_cast<unsigned>(baseName.getCount());
    }
    // "[" name "]" cut to what fits before the NUL; the count returned is what was written.
    unsigned room = size - 1;
    unsigned written = 0;
    if (written < room) buffer[written++] = '[';
    for (unsigned i = 0; i < nameLength && written < room; ++i) buffer[written++] = name[i];
    if (written < room) buffer[written++] = ']';
    buffer[written] = '\0';
    return static_cast<int>(written);
}
