// Tavo::Alias: an object of the tree holding an alias name (independent of its object name), a
// memento of string properties sorted by key and a connected flag; its kind follows the memento's
// "aliasType" entry ("UserDefined", "TvInput", "TvOutput"), published as three read-only
// computed fields.
// Tavo::RemoteDelegate: a value record naming a method (mMethodName) of an object reached by name
// (mTargetName, possibly in another process), with an unreflected reference-counted pointer that
// is never copied. Resolving and calling the named method is left to the user of the record.
// Thread-safety: none; owners serialise. Ownership: the alias lives in the object tree; a remote
// delegate owns one reference to its target pointer, dropped on assignment and destruction.
#pragma once

#include "framework/reflection/Object.h"
#include "system/ListMap.h"
#include "system/Name.h"
#include "system/RefCounted.h"
#include "system/String.h"

namespace Tavo {

class Alias : public Object {
public:
    typedef ListMap<String, String, LessThan<String>> MementoType;

    Alias() : connected(false) {}
    Alias(Alias const& other) : Object(other), m_name(other.m_name), memento(other.memento), connected(other.connected) {}
    Alias& operator=(Alias const& other);
    ~Alias() override {}

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    String const& getAliasName() const { return m_name; }
    void setAliasName(String const& name) { m_name = name; }
    MementoType const& getMemento() const { return memento; }
    MementoType& getMemento() { return memento; }
    void setMemento(MementoType const& other)
    {
        if (&other != &memento) memento = other;
    }
    bool getConnected() const { return connected; }
    void setConnected(bool value) { connected = value; }

    // True when both aliases hold the tag with equal values.
    bool isEqualBasedOnTAG(Alias const& other, String const& tag) const;
    bool isUserDefined() const { return isOfType("UserDefined"); }
    bool isTvInput() const { return isOfType("TvInput"); }
    bool isTvOutput() const { return isOfType("TvOutput"); }
    Status isUserDefined_internal(bool& out) const;
    Status isTvInput_internal(bool& out) const;
    Status isTvOutput_internal(bool& out) const;

    static bool registrator;

private:
    bool isOfType(char const* type) const;

    String m_name;
    MementoType memento;
    bool connected;
};

class RemoteDelegate {
public:
    RemoteDelegate() {}
    // The pointer is never copied: a copy starts without one.
    RemoteDelegate(RemoteDelegate const& other) : mTargetName(other.mTargetName), mMethodName(other.mMethodName) {}
    RemoteDelegate& operator=(RemoteDelegate const& other);

    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    Name mTargetName;
    String mMethodName;
    Tavo::SharedPtr<Tavo::RefCounted> targetPointer;

    static bool registrator;
};

}  // namespace Tavo
