// Contexts: completing names read in a stream and shortening names written to one.
#include "framework/reflection/Context.h"

Context::Context(Object const* parentObject) : callback(nullptr)
{
    set(parentObject, String());
}

Context::Context(Context const& other)
    : fileName(other.fileName), prefix(other.prefix), name(other.name), parent(other.parent),
      callback(other.callback), prefixText(other.prefixText)
{
}

Context& Context::operator=(Context const& other)
{
    if (&other == this) return *this;
    fileName = other.fileName;
    prefix = other.prefix;
    name = other.name;
    parent = other.parent;
    callback = other.callback;
    prefixText = other.prefixText;
    return *this;
}

void Context::set(Object const* parentObject, String const& subPath)
{
    parent = parentObject;
    String base;
    if (parentObject) {
        base = parentObject->name.toString();
        if (!base.isEmpty()) base.append('/');
    }
    name = subPath;
    if (!subPath.isEmpty()) {
        base.append(subPath);
        if (!base.endsWith('/')) base.append('/');
    }
    prefix = Name(base);
    prefixText = base;
}

Status Context::onMissingDescriptor(String const& typeName, Descriptor const*& descriptor) const
{
    if (callback == nullptr) return STATUS_FAILURE;
    return callback(typeName, descriptor);
}

Name Context::getObjectName(Name const& readName) const
{
    String text = readName.toString();
    int skip = 0;
    while (skip < text.getCount() && text[skip] == '/') ++skip;
    String stripped = text.mid(skip);
    if (stripped.isEmpty()) {
        Object const* p = getParent();
        return p ? p->name : Name();
    }
    // "host:port/path": the name carries its owner and is complete as it stands.
    int colon = stripped.findIndexOfFirst(':');
    int slash = stripped.findIndexOfFirst('/');
    if (colon > 0 && slash > 0 && colon < slash) return Name(text);
    if (!prefixText.isEmpty() && stripped.beginsWith(prefixText)) return Name(stripped);
    if (stripped.beginsWith('@')) return Name(stripped.mid(1));
    return Name(prefixText + stripped);
}

Object const* Context::getObject(Name const& readName) const
{
    Object const* p = getParent();
    if (p == nullptr) return nullptr;
    Name full = getObjectName(Name(readName.getFullName()));
    return p->getObject(full);
}

Name Context::getRelativeName(Name const& fullName) const
{
    String text = fullName.getFullName();
    if (prefixText == text + "/") return Name("/");
    if (!prefixText.isEmpty() && text.beginsWith(prefixText)) return Name(text.mid(prefixText.getCount()));
    return Name(text);
}
