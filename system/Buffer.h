// Buffer<Type>: a list header with the element code of its type. CodeNative relocates items as raw
// bytes (scalars, pointers); CodeGeneric copy-constructs each item at its new place and destroys it
// at the old one. Code objects are built on the stack for one storage call and own nothing.
// Not thread-safe: the owner of the container guards it. Releasing a header is done by List.
#pragma once

#include <type_traits>

#include "system/Functionals.h"
#include "system/ListBase.h"
#include "system/ListCode.h"
#include "system/TypeTraits.h"

template <class Type>
class Buffer : public ListBase<Type> {
public:
    class CodeNative : public ListCode {
    public:
        explicit CodeNative(ListBase<Type>* header) : ListCode(header) {}
        ~CodeNative() override {}
    };

    class CodeGeneric : public ListCode {
    public:
        explicit CodeGeneric(ListBase<Type>* header) : ListCode(header) {}
        ~CodeGeneric() override {}

        void* move(void* first, void* last, void* target) override {
            if (first == last) return target;
            return moveConstructRangeHelper(static_cast<Type*>(first), static_cast<Type*>(last),
                                            static_cast<Type*>(target), Meta::ID<0>());
        }
        void* moveBackward(void* first, void* last, void* targetEnd) override {
            if (first == last) return targetEnd;
            return moveConstructRangeBackwardHelper(static_cast<Type*>(first),
                                                    static_cast<Type*>(last),
                                                    static_cast<Type*>(targetEnd), Meta::ID<0>());
        }
    };

    typedef std::conditional_t<TypeTraits<Type>::isNative, CodeNative, CodeGeneric> CodeType;

    // ListBase has already made the empty header: nothing is allocated for an empty list, so no
    // call into the storage engine is made (every String and list constructed passes here).
    Buffer() {}
    // The copy of a buffer is a fresh, empty header; List copies the items.
    Buffer(Buffer const&) : Buffer() {}
    Buffer& operator=(Buffer const&) = delete;
};
