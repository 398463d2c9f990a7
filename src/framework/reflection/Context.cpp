// Contexts: completing names read in a stream and shortening names written to one.
#include "framework/reflection/Context.h"

Context::Context(Object const* parentObject) : callback(nullptr), callbackUser(nullptr)
{
    set(parentObject, String());
}

Context::Context(Context const& other)
    : fileName(other.fileName), prefix(other.prefix), name(other.name), parent(other.parent),
      callback(other.callback), callbackUser(other.callbackUser), prefixText(other.prefixText)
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
    callbackUser = other.callbackUser;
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
    return callback(callbackUser, typeName, descriptor);
}

Name Context::getObjectName(Name const& readName) const
{
    // Without owners the text form is the path itself.
    if (!readName.hasOwner()) return resolveName(getParent(), prefixText, readName.getObjectFullPath());
    return resolveName(getParent(), prefixText, readName.toString());
}

Name Context::getObjectNameOfText(String const& readText) const
{
    // A text without ':' has no owners: it is the read name's path and text form as it stands.
    if (Name::holdsColon(readText)) return getObjectName(Name(readText));
    if (isCompleteName(prefixText, readText)) return Name(readText);
    return resolveName(getParent(), prefixText, readText);
}

Name Context::viewObjectNameOfText(String const& readText) const
{
    // A complete text holds no ':'.
    if (isCompleteName(prefixText, readText)) return Name::viewOfPath(readText);
    return getObjectNameOfText(readText);
}

Name Context::resolveName(Object const* parent, String const& prefixText, String const& text)
{
    int skip = 0;
    while (skip < text.getCount() && text[skip] == '/') ++skip;
    // A view of the text after the leading slashes: nothing is copied until the result is made.
    String stripped = String::view(text.getBegin() + skip, text.getCount() - skip);
    if (stripped.isEmpty()) return parent ? parent->name : Name();
    // "host:port/path": the name carries its owner and is complete as it stands.
    int colon = stripped.findIndexOfFirst(':');
    if (colon > 0) {
        int slash = stripped.findIndexOfFirst('/');
        if (slash > 0 && colon < slash) return Name(text);
    }
    if (!prefixText.isEmpty() && stripped.beginsWith(prefixText)) return Name(stripped);
    if (stripped.beginsWith('@')) return Name(String::view(stripped.getBegin() + 1, stripped.getCount() - 1));
    String full;
    full.reserve(prefixText.getCount() + stripped.getCount() + 1);
    full.append(prefixText);
    full.append(stripped);
    return Name(full);
}

bool Context::isCompleteName(String const& prefixText, String const& text)
{
    if (text.isEmpty() || text[0] == '/' || text[0] == '@' || Name::holdsColon(text)) return false;
    return prefixText.isEmpty() || text.beginsWith(prefixText);
}

Object const* Context::getObject(Name const& readName) const
{
    Object const* p = getParent();
    if (p == nullptr) return nullptr;
    // A name that is complete already is looked up as it is (a parsed name: path and base alike).
    if (!readName.hasOwner() && readName.getBaseName() == readName.getObjectFullPath() &&
        isCompleteName(prefixText, readName.getObjectFullPath()))
        return p->getObject(readName);
    // The read name goes through its text form, as a name read from a stream would.
    Name full = readName.hasOwner() ? getObjectNameOfText(readName.toString())
                                    : getObjectNameOfText(readName.getObjectFullPath());
    return p->getObject(full);
}

Name Context::getRelativeName(Name const& fullName) const
{
    String text = fullName.getFullName();
    if (prefixText == text + "/") return Name("/");
    if (!prefixText.isEmpty() && text.beginsWith(prefixText)) return Name(text.mid(prefixText.getCount()));
    return Name(text);
}
