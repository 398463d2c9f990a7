// Context: the place in the object tree against which names read from a stream are completed and
// names written to a stream are shortened (a parent object plus an optional sub-path, together the
// prefix), with the callback that resolves type names the registry does not know and the hooks
// for the end of a whole load and of a whole save.
// Thread-safety: a context belongs to the thread of the operation that uses it; not thread-safe.
// Ownership: the parent is held by a self-repairing link, not owned; a parent that dies reads null
// (the prefix stays as built).
#pragma once

#include "framework/reflection/Link.h"
#include "system/Name.h"
#include "system/Path.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;

class Context {
public:
    // `user` is what was registered with the callback (the resolver it belongs to).
    typedef Status (*missing_descriptor_cb)(void* user, String const& typeName, Descriptor const*& descriptor);

    Context() : callback(nullptr), callbackUser(nullptr) {}
    // An empty context anchored at the parent (may be null) with an empty sub-path.
    explicit Context(Object const* parentObject);
    Context(Context const& other);
    Context& operator=(Context const& other);
    virtual ~Context() {}

    // Anchors the context at the parent with the sub-path and rebuilds the prefix.
    void set(Object const* parentObject, String const& subPath);

    Path const& getFileName() const { return fileName; }
    void setFileName(Path const& file) { fileName = file; }
    String const& getName() const { return name; }
    // Sets the sub-path, keeping the parent.
    void setName(String const& subPath) { set(getParent(), subPath); }
    // Sets the parent; the sub-path becomes empty.
    void setParent(Object* parentObject) { set(parentObject, String()); }
    Object const* getParent() const { return parent.get(); }
    Object* editParent() { return parent.edit(); }
    Name const& getPrefix() const { return prefix; }

    // Stores the callback and what it is called with; null removes it.
    void register_descriptor_callback(missing_descriptor_cb cb, void* user = nullptr)
    {
        callback = cb;
        callbackUser = user;
    }
    // The callback's result; -1 without callback (descriptor untouched).
    Status onMissingDescriptor(String const& typeName, Descriptor const*& descriptor) const;

    // The full name that a name read in this context stands for.
    Name getObjectName(Name const& readName) const;
    // getObjectName(Name(readText)), without building the read name.
    Name getObjectNameOfText(String const& readText) const;
    // getObjectNameOfText, but a text that is complete already is viewed, not copied
    // (Name::viewOf): for a name used only while the text lives unchanged.
    Name viewObjectNameOfText(String const& readText) const;
    // The rule of getObjectName for a parent and the text of a prefix (its sub-path included),
    // for callers that have no context at hand.
    static Name resolveName(Object const* parent, String const& prefixText, String const& readText);
    // Whether resolveName gives Name(readText) itself: a text without owner, '@' or leading '/'
    // that already begins with the prefix (or any such text under an empty prefix).
    static bool isCompleteName(String const& prefixText, String const& readText);
    // Whether viewObjectNameOfText takes the text as the full name as it stands (a view of it).
    bool isCompleteText(String const& readText) const { return isCompleteName(prefixText, readText); }
    // The object that a name read in this context stands for; null without parent or object.
    Object const* getObject(Name const& readName) const;
    // A full name written relative to the prefix.
    Name getRelativeName(Name const& fullName) const;

    // Hooks for the end of a whole load and of a whole save; nothing here.
    virtual void onAllObjectsDeserialized() {}
    virtual void onAllObjectsSerialized() {}

    Path fileName;
    Name prefix;
    String name;
    Link<Object> parent;
    missing_descriptor_cb callback;
    void* callbackUser;

private:
    String prefixText;  // the base text the prefix was built from
};
