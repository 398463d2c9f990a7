// Method: one reflected method of a type, published by name in its descriptor's method table:
// the declaring type, the name, the argument signatures and the shared caller that runs it.
// MethodCaller: the base of the callers; the base refuses every call.
// MethodSignatureBuilder: the base of the objects that list a method's parameter signatures once
// (MethodCaller.h has the typed callers and builders).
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

class MethodSignatureBuilder : public Tavo::RefCounted {
public:
    ~MethodSignatureBuilder() override {}
    // Appends one signature per parameter, in parameter order.
    virtual void fillArguments(List<ArgumentSignature const*>& arguments) const = 0;
};

class Method {
public:
    Method() : parent(nullptr) {}
    Method(String const& methodName, Descriptor const* declaringType)
        : parent(declaringType), name(methodName) {}
    // Keeps the caller and fills `arguments` once from the builder, which is not kept (an empty
    // builder leaves the method without signatures).
    Method(String const& methodName, Tavo::SharedPtr<MethodSignatureBuilder> const& signatureBuilder,
           Tavo::SharedPtr<MethodCaller> const& caller, Descriptor const* declaringType);

    List<ArgumentSignature const*> const& getArguments() const { return arguments; }
    // The call from texts, as the console's "run" and the receiving side of remote calls make it:
    // one text per parameter, arguments built from the signatures (object names resolved with the
    // search mask, LOCAL by default), the call, then the reply of ArgumentTexts::writeReply
    // appended to output. A wrong count of texts or a text that does not convert appends a
    // message line to output and gives -1 without calling. Otherwise the call's status.
    Status callWithTexts(Object const* object, List<String> const& texts, String& output,
                         I32 searchMask = 1) const;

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
