/*
 * Checks, builds and dispatches calls of reflected methods. A call by name looks the method up in
 * the object's descriptor and hands ready arguments to its caller; a call from texts first turns
 * each text into an argument through the method's signatures. The checks in MethodCallerStuff
 * compare arguments with the expected types and log a refusal with a readable label. Who deletes
 * the arguments differs: callWithTexts deletes those it built, callMethodInner those it was given,
 * and callMethod none.
 */
#include "framework/reflection/MethodCaller.h"

#include "framework/reflection/Argument.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ArgumentSignature.h"
#include "framework/reflection/Descriptor.h"
#include "system/Excerpt.h"
#include "system/Stringizer.h"

namespace {

// Gives "method Class::name", or "method name" without a declaring type. A null method is
// accepted, so error reports can use this without a check.
String methodLabel(Method const* method) {
    if (method == nullptr) return String("method");
    String label("method ");
    if (method->parent != nullptr) {
        label += method->parent->getClassName();
        label += "::";
    }
    label += method->name;
    return label;
}

String typeLabel(Descriptor const* type) { return type ? String(type->getClassName()) : String("(none)"); }

}  // namespace

namespace MethodCallerStuff {

// The expected array must hold at least count entries. The number of arguments is compared first,
// which keeps the indexing below within the list.
Status checkArguments(Method const* method, List<Argument const*> const& arguments,
                      Descriptor const* const* expected, int count) {
    if (arguments.getCount() != count)
        return Log::report(STATUS_FAILURE, String::format("%0: %1 arguments given, %2 expected", methodLabel(method),
                                                          arguments.getCount(), count));
    for (int i = 0; i < count; ++i) {
        Argument const* argument = arguments[i];
        if (argument == nullptr || argument->getData() == nullptr)
            return Log::report(STATUS_FAILURE, String::format("%0: argument %1 has no value", methodLabel(method), i));
        Descriptor const* given = argument->getType();
        // The same descriptor passes at once; otherwise the given type must be a kind of the
        // expected one, so a derived type is accepted where its base is expected, but not the
        // reverse.
        if (given == expected[i]) continue;
        if (given == nullptr || expected[i] == nullptr || !given->isADescriptor(expected[i]))
            return Log::report(STATUS_FAILURE, String::format("%0: argument %1 is a %2, expected a %3",
                                                              methodLabel(method), i, typeLabel(given),
                                                              typeLabel(expected[i])));
    }
    return STATUS_SUCCESS;
}

Status reportWrongTarget(Method const* method, Object const* object) {
    String what = object ? String::format("an object of class %0", typeLabel(object->getDescriptor()))
                         : String("no object");
    return Log::report(STATUS_FAILURE, String::format("%0 called on %1", methodLabel(method), what));
}

}  // namespace MethodCallerStuff

// --- Method ---

namespace {
// Whether the parameter's text is the name of an object (an object pointer or a link).
bool namesAnObject(ArgumentSignature const* signature)
{
    // A signature does not tell its type here, so a throwaway argument is created just to read it.
    // This runs only to choose the wording of an error, and a null signature gives false.
    Argument* probe = signature != nullptr ? signature->createInstance() : nullptr;
    Descriptor const* type = probe != nullptr ? probe->getType() : nullptr;
    bool named = type != nullptr &&
                 ((type->isPointer() && type->isADescriptor(DescriptorHelper<ObjectPtr>::getDescriptor())) || type->isLink());
    delete probe;
    return named;
}
}  // namespace

Method::Method(String const& methodName, Tavo::SharedPtr<MethodSignatureBuilder> const& signatureBuilder,
               Tavo::SharedPtr<MethodCaller> const& caller, Descriptor const* declaringType)
    : parent(declaringType), name(methodName), methodCall(caller) {
    if (signatureBuilder) signatureBuilder->fillArguments(arguments);
}

Status Method::callWithTexts(Object const* object, List<String> const& texts, String& output,
                             I32 searchMask) const {
    int count = arguments.getCount();
    if (texts.getCount() != count) {
        output += String::format("method not same amount of arguments, need: %0\n", count);
        return STATUS_FAILURE;
    }
    List<Argument const*> built;
    built.reserve(count);
    Status result = STATUS_SUCCESS;
    for (int i = 0; i < count; ++i) {
        Argument* argument = nullptr;
        ArgumentSignature const* signature = arguments[i];
        if (signature == nullptr || signature->createArgument(texts[i], searchMask, argument) == STATUS_FAILURE) {
            output += String::format(namesAnObject(signature) ? "argument %0 of %1 names no object it may take: %2\n"
                                                              : "argument %0 of %1 does not convert: %2\n",
                                     i, name, excerptOf(texts[i], 64));
            // Leaves the loop instead of returning, so that the arguments already built are still
            // deleted. If the second of three texts fails, one argument has been built, the call
            // is skipped and that one is freed.
            result = STATUS_FAILURE;
            break;
        }
        built.pushBackItem(argument);
    }
    if (result != STATUS_FAILURE) {
        result = call(object, built);
        // The reply is written from the built arguments, so it must come before they are deleted.
        // It is written for a failed call too.
        ArgumentTexts::writeReply(result, built, output);
    }
    for (Argument const* argument : built) delete argument;
    return result;
}

// --- Descriptor ---

Method* Descriptor::addMethod(String const& methodName, MethodBuilder const& builder) {
    // A present name keeps its method, and its caller and signatures are not even made.
    if (Method* present = methods.findValue(methodName)) return present;
    // The table stores its own Method, and the pointer returned is to that stored value, or null
    // if the insert failed.
    Pair<String, Method>* stored =
        methods.insertItem(methodName, Method(methodName, builder.signature, builder.caller, this));
    return stored ? &stored->value : nullptr;
}

// --- Object ---

Status Object::callMethod(String const& methodName, List<Argument const*> const& arguments) const {
    // getDescriptor is virtual, so the lookup starts from the object's actual class.
    Descriptor const* descriptor = getDescriptor();
    Method const* method = descriptor ? descriptor->getMethod(methodName) : nullptr;
    if (method == nullptr) return STATUS_FAILURE;
    return method->call(this, arguments);
}

// Takes ownership of the arguments whatever the result, even when no such method exists. Each must
// come from new and appear once in the list, which is left empty so that no deleted pointer
// remains in it.
Status Object::callMethodInner(String const& methodName, List<Argument const*>& arguments) const {
    Status result = callMethod(methodName, arguments);
    for (Argument const* argument : arguments) delete argument;
    arguments.clear();
    return result;
}
