// ArgumentSignature: the type of one parameter of a reflected method. It makes the argument that
// a call from text needs for that parameter (an owning argument holding a default value) and fills
// it from the parameter's text. Signatures are stateless and shared: one serves every call of
// every method with that parameter type; they live until the process ends.
// Thread-safety: const and stateless; any thread.
#pragma once

#include "framework/reflection/Argument.h"
#include "system/String.h"
#include "system/Types.h"

class ArgumentSignature {
public:
    virtual ~ArgumentSignature() {}
    // A new argument owning a default value of the parameter's type (the caller owns it); null
    // when memory runs out.
    virtual Argument* createInstance() const = 0;

    // createInstance, then unserialize of the text (object names resolved locally); the argument
    // or null. The conversion's verdict is dropped: see the checked form.
    Argument* createArgument(String const& text) const;
    // The checked form: out receives the filled argument (owned by the caller). -1 with out null
    // when no argument could be made or the text does not convert (the argument is deleted).
    Status createArgument(String const& text, I32 searchMask, Argument*& out) const;
};
