// Method: one reflected method of a type, published by name in its descriptor's method table:
// the declaring type, the name, the argument signatures and the shared caller that runs it.
// MethodCaller: the base of the callers; the base refuses every call.
// A Method is a value; its caller is shared between copies (reference counted, thread-safe
// counts). Tables of methods are built with their class descriptor and only read afterwards.
#pragma once

#include "system/List.h"
#include "system/SharedPtr.h"
#include "system/String.h"
#include "system/Types.h"

class Argument;
class ArgumentSignature;
class Descriptor;
class Method;
class Object;

class MethodCaller : public Tavo::RefCounted {
public:
    ~MethodCaller() override {}
    // Runs the method on the object with the arguments; the base gives -1.
    virtual Status call(Method const* method, Object const* object,
                        List<Argument const*> const& arguments) const;
};

class Method {
public:
    Method() : parent(nullptr) {}
    Method(String const& methodName, Descriptor const* declaringType)
        : parent(declaringType), name(methodName) {}

    // The class descriptor of Method ("Method").
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }

    String const& getName() const { return name; }
    Descriptor const* getParent() const { return parent; }
    // -1 without a caller; otherwise the caller's answer.
    Status call(Object const* object, List<Argument const*> const& arguments) const;

    Descriptor const* parent;
    String name;
    List<ArgumentSignature const*> arguments;
    Tavo::SharedPtr<MethodCaller> methodCall;

    static bool registrator;
};
