// Field operations of the console's "get" and "set": the steps that turn command words into a
// field instance and a read operation (a functor of Functor.h) whose value lands in a managed
// holder. RootObjects' handlers and builders use them; the network object server reaches them
// through RootObjects::makeFunctorForGetCommand and makeFunctorForSetCommand.
// Thread-safety: none of their own; the caller holds the root lock as RootObjects.h says.
// Ownership: the functor put in f belongs to the caller; it points into the tree it was built
// on and must run before that tree changes.
#pragma once

#include "framework/reflection/FieldPath.h"
#include "framework/reflection/Functor.h"
#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"
#include "system/UniquePtr.h"

namespace Tavo {
class DynamicallyManagedInstance;
class StaticallyManagedInstance;
}

// The marker of a validation request inside a "get" path ("limits/max/_validate_/12" asks
// whether 12 would be accepted for limits/max).
extern char const* const validCommandRegex;

// Moves data along the third word. Without one, or with "/", data stays on the object. A path
// that holds the marker after its first character is a validation request: the flag is set, the
// candidate is the text one character after the marker, and the path is cut before it.
// -1 with "object field not found: <path>" appended when the walk fails.
Status do_toField(List<String> const& args, FieldInstance& data, bool& isValidationCommand,
                  String& validationCommandValue, String& result);

// Builds the read of the value data addresses into f (emptied first); the value lands in the
// holder when f runs. -1 (reported) when the value must be read through its field and cannot be
// held. Instances for Tavo::DynamicallyManagedInstance and Tavo::StaticallyManagedInstance.
template <class ManagedInstanceType>
Status do_getInstance(List<String> const& args, FieldInstance const& data, ManagedInstanceType& managedInstance,
                      UniquePtr<Functors::FunctorBase, UniquePtrStuff::DefaultDeleter>& f);

extern template Status do_getInstance<Tavo::DynamicallyManagedInstance>(
    List<String> const&, FieldInstance const&, Tavo::DynamicallyManagedInstance&,
    UniquePtr<Functors::FunctorBase, UniquePtrStuff::DefaultDeleter>&);
extern template Status do_getInstance<Tavo::StaticallyManagedInstance>(
    List<String> const&, FieldInstance const&, Tavo::StaticallyManagedInstance&,
    UniquePtr<Functors::FunctorBase, UniquePtrStuff::DefaultDeleter>&);
