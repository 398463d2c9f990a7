// Automatic names: the process-wide temporary-name counter and GUID-based permanent names.
#include "framework/reflection/AutoName.h"

#include "system/Guid.h"
#include "system/Stringizer.h"

Global<AutoName>& autoName()
{
    static Global<AutoName> handle("autoName");
    return handle;
}

String AutoName::getTemporaryName()
{
    AutoName* generator = autoName().get();
    // Without a generator (no memory) the counter of a local one still gives a well-formed name.
    U32 n = generator ? generator->getNext() : AutoName().getNext();
    return String::format("_%0_", n);
}

String AutoName::getPermanentName(String const& prefix)
{
    Guid guid = Guid::getNew();
    return String::format("%0%1", prefix, guid);
}
